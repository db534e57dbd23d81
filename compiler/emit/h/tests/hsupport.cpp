// h emitter test support: see hsupport.h.
#include "hsupport.h"

#include <unistd.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace htest {

namespace {

// Keeps the exit region of runList free of objects with destructors.
struct ListRun {
    const char *library;
    Entry **entries;
    size_t count;
    const char *base;
};

// sigsetjmp marks where an error exit of the compile returns. Such an exit skips the remaining
// entries but still reaches veqtendRun and the unload. Only the first and last entries carry their
// flags.
void runList(ListRun *run) {
    void *handle = nullptr;
    veqtbeginRun(&veqtipcbuf);
    if (sigsetjmp(veqtipcbuf.point, 1) == 0) {
        VEQTEmitFn emitter = veqtloadEmitter(run->library, &handle, 0);
        for (size_t i = 0; i < run->count; ++i) {
            int flags = (i == 0 ? VEQT_FIRST_ENTRY : 0) | (i + 1 == run->count ? VEQT_LAST_ENTRY : 0);
            // Each entry is given the same base path, so every class of the list is written into
            // the one file t.h that emit reads.
            std::snprintf(veqtoutPath, VEQT_PATH_SIZE, "%s", run->base);
            veqtdymain(veqtoutPath, run->entries[i], emitter, run->library, flags, "@(#) 1.0 t", veqtstab);
        }
    }
    veqtendRun(&veqtipcbuf);
    if (handle != nullptr)
        veqtunload(handle);
}

char *intern(const char *text) {
    return veqtuniqString(veqtstab->arena, text);
}

} // namespace

// Every test gets its own temporary directory for the binding, and TearDown removes it.
void HEmit::SetUp() {
    emittest::Compile::SetUp();
    veqtg_f.parseOptions |= VEQT_PARSE_IDLCALL;
    veqtsetext(0);
    char pattern[] = "/tmp/hemitXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
}

void HEmit::TearDown() {
    std::filesystem::remove_all(dir_);
    emittest::Compile::TearDown();
}

Entry *HEmit::cls(const char *name, std::initializer_list<Entry *> parents) {
    Entry *c = emittest::iface(name, parents);
    // The file stem "t" is why parent bindings are expected to be included as t.h.
    idlfix::modifier(c, "filestem", "t");
    return c;
}

Entry *HEmit::arg(const char *name, Entry *type, int direction, const char *stars) {
    Entry *a = idlfix::argument(name, type, stars, direction);
    veqtsetTypeDefn(type, a, stars, a);
    return a;
}

Entry *HEmit::arg(const char *name, const char *builtin, int direction) {
    return arg(name, idlfix::builtin(builtin), direction);
}

Entry *HEmit::vaArg(const char *name) {
    // The va_list typedef (void*, marked "impctx") is made once per fixture and reused by every
    // vaArg call.
    if (vaList_ == nullptr) {
        vaList_ = idlfix::typedefName("va_list", idlfix::scope({"va_list"}));
        Entry *statement = idlfix::typedefOf(idlfix::builtin("void*"), {vaList_});
        idlfix::modifier(statement, "impctx");
        idlfix::modifier(vaList_, "impctx");
    }
    Entry *a = arg(name, vaList_);
    a->u.decl.isVaList = 1;
    return a;
}

Entry *HEmit::op(Entry *owner, const char *name, Entry *result, std::initializer_list<Entry *> args) {
    Entry *m = idlfix::method(name, owner, result, args);
    char type[VEQT_TYPETEXT_SIZE];
    veqteptotype(result, nullptr, type);
    std::string parameters = "(";
    for (Entry *a = m->u.method.args; a != nullptr; a = a->u.decl.next) {
        if (a != m->u.method.args)
            parameters += ", ";
        parameters += a->u.decl.declText;
        // The loop overwrites this flag on each pass, so the method counts as a va_list method
        // only when its last argument is one.
        m->u.method.isVaList = a->u.decl.isVaList;
    }
    parameters += ")";
    m->u.method.returnText = intern(type);
    m->u.method.declText = veqtuniqFmt(veqtstab->arena, "%s %s%s", type, name, parameters.c_str());
    m->line = 7;
    std::string descriptor = "::" + std::string(owner->name) + "::" + name;
    idlfix::modifier(m, "descriptor", descriptor.c_str());
    return m;
}

Entry *HEmit::op(Entry *owner, const char *name, const char *builtinResult, std::initializer_list<Entry *> args) {
    return op(owner, name, idlfix::builtin(builtinResult), args);
}

Entry *HEmit::overrides(Entry *owner, Entry *introduced) {
    return emittest::overrideOf(owner, introduced, 9);
}

ReleaseOrderHead *HEmit::releaseOrder(Entry *owner,
                                      std::initializer_list<std::pair<const char *, Entry *>> nodes) {
    // The first pair fills the head itself. Every later pair becomes an AttNode whose value holds
    // the entry pointer, so a null entry gives a node with no entry.
    auto *head = static_cast<ReleaseOrderHead *>(veqtvqalloc(sizeof(ReleaseOrderHead), 1));
    AttNode **tail = &head->next;
    bool first = true;
    for (const auto &[name, entry] : nodes) {
        if (first) {
            head->name = name != nullptr ? intern(name) : nullptr;
            head->entry = entry;
            first = false;
            continue;
        }
        auto *node = static_cast<AttNode *>(veqtvqalloc(sizeof(AttNode), 1));
        node->name = name != nullptr ? intern(name) : nullptr;
        node->value = reinterpret_cast<char *>(entry);
        *tail = node;
        tail = &node->next;
    }
    owner->u.cls.releaseOrder = head;
    return head;
}

void HEmit::global(const char *text) {
    veqtaddGAtt(&veqtg_membuf, &veqtg_f.globalModifiers, text);
}

Output HEmit::emit(std::vector<Entry *> entries) {
    std::string base = dir_ + "/t.";
    // The old t.h is removed and the append option is cleared, so each call reads only the output
    // of this run.
    std::filesystem::remove(dir_ + "/t.h");
    veqtclassList = nullptr;
    for (Entry *e : entries)
        idlfix::append(&veqtclassList, e);
    veqtg_f.emitOptions &= static_cast<unsigned char>(~VEQT_EMIT_APPEND);
    ListRun run{HEMIT_PLUGIN, entries.data(), entries.size(), base.c_str()};
    testing::internal::CaptureStderr();
    runList(&run);
    Output out;
    // Messages are parsed from the captured stderr, so tests can compare kind, number and line.
    out.err = testing::internal::GetCapturedStderr();
    out.messages = messages(out.err);
    std::ifstream in(dir_ + "/t.h");
    std::stringstream text;
    text << in.rdbuf();
    out.text = text.str();
    return out;
}

// On failure, the message shows both the missing fragment and the full text, which makes order
// problems visible.
testing::AssertionResult holds(const std::string &text, const std::string &fragment) {
    if (text.find(fragment) != std::string::npos)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "missing:\n" << fragment << "\n--- in:\n" << text;
}

} // namespace htest
