// Reading a file list into an INI object: the grammar's actions (keys,
// values of at most 4095 bytes, storage under the INI flags) and the driver
// that runs one parse with a fresh scanner.
#include "iniparse.h"
#include "configmsg.h"
#include "inigram.h"
#include "iniobject.h"

#include "veq.h"

#include <cassert>
#include <clocale>
#include <cstring>

namespace vequt {

namespace {

// The scanner's first use in a process sets the locale from the environment.
bool g_localeSet = false;

// The flag is set before setlocale(LC_ALL, "") is called, and the call is made once per process,
// on the first parse.
void setLocaleOnce() {
    if (!g_localeSet) {
        g_localeSet = true;
        std::setlocale(LC_ALL, "");
    }
}

} // namespace

// Token texts are not NUL-terminated, so length + 1 bytes are allocated. For example, {"abc=", 3}
// gives "abc".
char *copyText(IniText text) {
    auto *copy = static_cast<char *>(VEQMalloc(text.length + 1));
    if (copy != nullptr) {
        std::memcpy(copy, text.text, text.length);
        copy[text.length] = '\0';
    }
    return copy;
}

// Any key not yet stored is freed. The counters are reset, so each key's value starts empty and an
// overflow is reported at most once per key.
bool startKey(IniParse *p, IniText key) {
    if (p->key != nullptr)
        VEQFree(p->key);
    p->key = copyText(key);
    p->valueLength = 0;
    p->valueTotal = 0;
    p->overflowReported = false;
    return p->key != nullptr;
}

void appendWord(IniParse *p, IniText word) {
    // valueTotal also counts dropped words and only grows. For example, with 4090 bytes held, a
    // 10-byte word brings the total to 4100, which is at least 4096, so that word and every later
    // one is dropped. The value therefore keeps at most 4095 bytes.
    p->valueTotal += word.length;
    if (p->valueTotal < kValueBuffer) {
        std::memcpy(p->value + p->valueLength, word.text, word.length);
        p->valueLength += word.length;
        return;
    }
    if (p->overflowReported)
        return;
    p->overflowReported = true;
    if (char *text = copyText(word)) {
        configMessage(kValueOverflow, text, p->line, p->path);
        VEQFree(text);
    }
}

bool storeValue(IniParse *p) {
    assert(p->current != nullptr && p->key != nullptr);
    char *value = copyText({p->value, p->valueLength});
    if (value == nullptr)
        return false;
    bool ok;
    // Texts the entry did not keep are freed here. p->key is cleared either way, so startKey and
    // parseFiles do not free it a second time.
    Kept kept = addSymbol(p->current, p->key, value, &ok);
    if (!kept.key)
        VEQFree(p->key);
    if (!kept.value)
        VEQFree(value);
    p->key = nullptr;
    return ok;
}

void syntaxError(IniParse *p, const char *message) {
    // lastText points to the ring slot of the latest token.
    if (char *token = copyText(*p->lastText)) {
        configMessage(kSyntaxError, message, p->path, p->line, token);
        VEQFree(token);
    }
}

int parseFiles(VequtStab *ini, const char *list, bool singleFile, const char *searchVariable) {
    setLocaleOnce();
    IniParse parse{};
    IniParse *p = &parse;
    p->ini = ini;
    p->list = list;
    p->singleFile = singleFile;
    p->searchVariable = searchVariable;
    // The result stays 1 when no file opens or when the grammar fails. The buffers, a pending
    // header and a pending key are freed on every path.
    int result = 1;
    if (openNextFile(p))
        result = runGrammar(p) == 0 ? 0 : 1;
    freeBuffers(p);
    if (p->header != nullptr)
        VEQFree(p->header);
    if (p->key != nullptr)
        VEQFree(p->key);
    return result;
}

} // namespace vequt

int vequtparseIni(VequtStab *ini, const char *fileList, const char *searchVariable) {
    // A null ini answers 0 without reading anything.
    if (ini == nullptr)
        return 0;
    return vequt::parseFiles(ini, fileList, false, searchVariable);
}
