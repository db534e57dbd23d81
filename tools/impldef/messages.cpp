// Numbered messages, line input, the report of repository exceptions, host
// pseudo-names and the end of the administration programs.
#include "impldef.h"

#include "veqras.h"
#include "vequdbcs.h"

#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace impldef {
namespace {

// trimEnd compares the last character against this value. Like any value above 0xFF, it is taken
// as two bytes wide, so removing it shortens the string by two.
constexpr unsigned int kDoubleByteBlank = 0x8140;

// Formats in two passes. A vsnprintf call on a copy of args with a null buffer only measures the
// length, then a buffer of that length plus the terminator receives the text. The second call
// consumes args, which is why the measuring pass needs va_copy. A format error or an empty result
// gives an empty string.
std::string formatted(const char *text, va_list args) {
    va_list measure;
    va_copy(measure, args);
    int size = std::vsnprintf(nullptr, 0, text, measure);
    va_end(measure);
    if (size <= 0)
        return {};
    std::string out(size_t(size) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), text, args);
    // Drops the terminator that vsnprintf wrote into the extra byte, so size() equals the
    // formatted length.
    out.resize(size_t(size));
    return out;
}

// Removes trailing blanks, tabs and double-byte blanks.
void trimEnd(std::string &text) {
    while (!text.empty()) {
        unsigned int last = vequdbcsLastChar(text.c_str());
        if (last != ' ' && last != '\t' && last != kDoubleByteBlank)
            return;
        // A last character above 0xFF occupies two bytes. For example, "ab" followed by the
        // double-byte blank shrinks from 4 to 2 bytes in one step.
        text.resize(text.size() - (last > 0xFF ? 2 : 1));
    }
}

// One line of standard input without its line end; false at the end.
bool readLine(std::string &line) {
    // Pending prompt text is flushed so it shows before the program waits for input.
    std::fflush(stdout);
    if (!std::getline(std::cin, line))
        return false;
    trimEnd(line);
    return true;
}

} // namespace

// There is one Program per process, created on first use. Every helper here reads the Environment,
// the registration flag and the yes and no texts from it.
Program &program() {
    static Program state;
    return state;
}

std::string messageText(long number) {
    char buffer[VEQD_MSG_BUFSIZE];
    return veqdMsg(number, buffer);
}

// The text fetched for number is itself the printf format, and the variadic arguments are applied
// to it here. The finished line then goes through "%s", so characters in it are not interpreted a
// second time.
void say(long number, ...) {
    std::string text = messageText(number);
    va_list args;
    va_start(args, number);
    std::string line = formatted(text.c_str(), args);
    va_end(args);
    veqdPrintMsg(number, "%s", line.c_str());
}

void sayText(long number, const char *text, ...) {
    va_list args;
    va_start(args, text);
    std::string line = formatted(text, args);
    va_end(args);
    veqdPrintMsg(number, "%s", line.c_str());
}

void sayTooLong(const char *value, size_t limit) { say(kMsgTooLong, value, long(limit)); }

void fetchAnswerTexts() {
    veqdMsg(kMsgNo, program().noText);
    veqdMsg(kMsgYes, program().yesText);
}

// Accepts one character, or one character followed by a carriage return (e.g. "y\r" from a line
// ended by CRLF), when it matches the first letter of the yes or the no text in either case.
// Longer answers such as "yes" are refused.
bool validYesNo(const char *answer) {
    size_t length = std::strlen(answer);
    if (length == 0 || length > 2 || (length == 2 && answer[1] != '\r'))
        return false;
    int upper = std::toupper(static_cast<unsigned char>(answer[0]));
    return upper == std::toupper(static_cast<unsigned char>(program().yesText[0])) ||
           upper == std::toupper(static_cast<unsigned char>(program().noText[0]));
}

// Only the first character is compared, so any answer starting with the yes letter counts.
// askYesNo calls validYesNo first.
bool isYes(const char *answer) {
    return answer[0] != '\0' && std::toupper(static_cast<unsigned char>(answer[0])) ==
                                    std::toupper(static_cast<unsigned char>(program().yesText[0]));
}

// Prompts again until a line of at most limit characters is read. End of input ends the program
// with status 1, so a return always carries a line. A null insert reaches the message as an empty
// string.
size_t read_answer(long number, const char *insert, std::string &answer, size_t limit) {
    for (;;) {
        say(number, insert != nullptr ? insert : "");
        if (!readLine(answer))
            finish_program(1);
        if (answer.size() <= limit)
            return answer.size();
        sayTooLong(answer.c_str(), limit);
    }
}

size_t read_answer_text(const char *prompt, std::string &answer, size_t limit) {
    for (;;) {
        veqPrintf("%s", prompt);
        if (!readLine(answer))
            finish_program(1);
        if (answer.size() <= limit)
            return answer.size();
        sayTooLong(answer.c_str(), limit);
    }
}

// An empty line picks defaultYes. An answer that validYesNo refuses prints kMsgAnswerYesNo and
// asks again.
bool askYesNo(long number, const char *insert, bool defaultYes) {
    for (;;) {
        std::string answer;
        if (read_answer(number, insert, answer) == 0)
            return defaultYes;
        if (validYesNo(answer.c_str()))
            return isYes(answer.c_str());
        say(kMsgAnswerYesNo);
    }
}

// The core is released only when startup stored an Environment. The failure message appears only
// for a non-zero status in the registration program, while kMsgDone is printed on every exit.
// Never returns.
void finish_program(int status) {
    Program &p = program();
    if (p.ev != nullptr)
        VEQD_Uninit(p.ev);
    if (status != 0 && p.registration)
        say(kMsgFailed);
    say(kMsgDone);
    std::fflush(stdout);
    std::exit(status);
}

// The minor code is read only from a system exception. No exception, a user exception or a missing
// value gives 0.
unsigned long minorOf(Environment *ev) {
    if (ev == nullptr || ev->_major != SYSTEM_EXCEPTION)
        return 0;
    auto *value = static_cast<veqdStExcep *>(veqExceptionValue(ev));
    return value != nullptr ? value->minor : 0;
}

// Turns the pending exception into a status and one message: 0 with no exception, 1 and 2 for the
// two naming-context user exceptions, 6, 3, 5 and 7 for particular minor codes, and 4 otherwise.
// The exception is freed before returning, so ev is clear for the next call.
int report_repository_error(Environment *ev) {
    if (ev == nullptr || ev->_major == NO_EXCEPTION)
        return 0;
    const char *id = veqExceptionId(ev);
    std::string name = id != nullptr ? id : "";
    unsigned long minor = minorOf(ev);
    int code = 4;
    if (ev->_major == USER_EXCEPTION && name == "::CosNaming::NamingContext::NotFound") {
        say(kMsgNotFound);
        code = 1;
    } else if (ev->_major == USER_EXCEPTION && name == "::CosNaming::NamingContext::AlreadyBound") {
        say(kMsgAlreadyBound);
        code = 2;
    } else if (minor == 30088) {
        say(kMsgExists);
        code = 6;
    } else if (minor == 30047) {
        say(kMsgUnusable);
        code = 3;
    } else if (minor == 30046) {
        say(kMsgNotRegistered, name.c_str());
        code = 5;
    } else if (minor == 30118) {
        say(kMsgNoPermission);
        code = 7;
    } else {
        say(kMsgOther);
    }
    veqExceptionFree(ev);
    return code;
}

int reportAssociation(const AssociationMessages &messages, const char *className, const char *name,
                      const char *existsName) {
    int code = report_repository_error(program().ev);
    if (code == 0)
        say(messages.done, className, name);
    else if (code == 6)
        say(messages.exists, className, existsName);
    else
        say(messages.other, long(code));
    return code;
}

// Only "_ANY" (1) and kLocal (2) are recognised, in any case. A recognised name is rewritten in
// upper case in place, so "_any" becomes "_ANY"; any other name returns 0 and stays as typed. The
// rewrite keeps the length, so the buffer holds it.
int classify_host_name(char *text) {
    std::string upper = text;
    for (char &c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    int kind = upper == "_ANY" ? 1 : upper == kLocal ? 2 : 0;
    if (kind != 0)
        std::strcpy(text, upper.c_str());
    return kind;
}

// Copies into a terminated buffer so the char* overload can rewrite it, then copies the result
// back.
int classify_host_name(std::string &text) {
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    int kind = classify_host_name(buffer.data());
    text = buffer.data();
    return kind;
}

std::string localPseudoName() {
    const char *host = veqdGetenv("HOSTNAME");
    return std::string(kLocal) + (host != nullptr ? host : "");
}

// A name without a slash is not checked. A slash at the front checks the root, e.g. "/x" tests
// "/".
void warn_if_directory_missing(const char *name, long number) {
    const char *slash = vequdbcsStrrchr(name, '/');
    if (slash == nullptr)
        return;
    std::string dir(name, size_t(slash - name));
    if (access(dir.empty() ? "/" : dir.c_str(), F_OK) != 0)
        say(number, name);
}

// gethostname gets one byte less than the buffer, so the zeroed last byte always terminates. The
// name is then cut to kHostLength characters.
std::string defaultHostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return "localhost";
    name[kHostLength] = '\0';
    return name;
}

// The log's console output is blocked around the lookup. The exception it leaves stays in ev for
// the caller.
ImplementationDef *findQuietly(ImplRepository *repository, Environment *ev, const char *alias) {
    veqras_EL_block_stdout(1);
    ImplementationDef *found = repository->find_impldef_by_alias(ev, const_cast<char *>(alias));
    veqras_EL_block_stdout(0);
    return found;
}

} // namespace impldef
