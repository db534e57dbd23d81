// sectool: the security service's process-side pieces from the command
// line: which login source answers, the account check (the password read
// from standard input, never the command line), the configuration lock,
// the servers of the Security Registry, and the authentication of a client
// to a server through the key distribution centre, all in one process.
#include "objects.h"
#include "veqbt.h"
#include "veqd.h"
#include "veqoscb.h"
#include "veqsec.h"
#include "veqsecau.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Prints to standard error and answers 2, the exit status for a misused command line; main falls
// back to it for any argument shape it does not recognise.
int usage() {
    std::fputs("usage: sectool COMMAND\n"
               "  login             the login source and user that answer\n"
               "  check USER        check USER's password, read from standard input\n"
               "  config begin      mark a configuration in progress until standard input closes\n"
               "  config status     whether a configuration is in progress\n"
               "  registry          the servers that have a key in the Security Registry\n"
               "  road SERVER       a client persona from the login sources authenticates, through\n"
               "                    the centre of this process, to the secure server SERVER of\n"
               "                    this process\n"
               "  parse SERVER HEX  the authentication data HEX, received by the registered server\n"
               "                    SERVER\n",
               stderr);
    return 2;
}

// The minor code of the standard exception left in ev.
unsigned long minorOf(Environment *ev) {
    // Reads the minor code from the exception value in ev, and answers 0 when ev carries no value.
    auto *value = static_cast<veqsec_stexcept_value *>(veqExceptionValue(ev));
    return value != nullptr ? value->minor : 0;
}

// What a minor code means, on one line.
std::string meaning(unsigned long minor) {
    char text[VEQSEC_MSG_BUFSIZE];
    // The catalog is indexed from VEQSEC_ERRCODE_FIRST, so a minor of VEQSEC_ERRCODE_FIRST + 3
    // reads entry 3.
    veqsec_get_msg_from_cat(int(minor - VEQSEC_ERRCODE_FIRST), text, VEQSEC_CATALOG_TEXT);
    // Cuts the text at its first newline so the meaning stays on one line; with no newline,
    // strcspn answers the length and only the existing terminator is rewritten.
    text[std::strcspn(text, "\n")] = '\0';
    return text;
}

// The exception left in ev, with what its minor code means; 1 for the exit.
int failed(Environment *ev, unsigned long minor) {
    // Prints the exception's id, the minor code, its symbolic name and its meaning, then frees the
    // exception, so ev is empty when the exit status is returned.
    std::printf("failed: %s minor %lu %s: %s\n", veqExceptionId(ev), minor, veqsec_errcode_name(minor),
                meaning(minor).c_str());
    veqExceptionFree(ev);
    return 1;
}

int login() {
    Environment ev{};
    char *user = nullptr, *password = nullptr;
    // On success the source's name is answered, and user and password are filled in memory that
    // this code frees with VEQFree below.
    const char *source = veqsec_get_login_info(&ev, &user, &password);
    if (ev._major != NO_EXCEPTION)
        return failed(&ev, minorOf(&ev));
    // A null source without an exception means that no login source answered.
    if (source == nullptr) {
        std::printf("no login information\n");
        return 1;
    }
    std::printf("%s %s\n", source, user);
    // The password is wiped before its memory is freed, so it does not linger in freed memory;
    // explicit_bzero is not dropped as a dead store.
    explicit_bzero(password, std::strlen(password));
    VEQFree(password);
    VEQFree(user);
    return 0;
}

// One line of standard input, without echo when it is a terminal.
bool readPassword(std::string &password) {
    termios saved{};
    // Echo is turned off only when standard input is a terminal whose attributes could be read;
    // the saved attributes are restored after the line is read.
    bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        // TCSAFLUSH discards input typed before the prompt; the prompt goes to standard error so
        // that standard output carries only results.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        std::fputs("Password: ", stderr);
    }
    int c;
    bool any = false;
    // Reads up to a newline or EOF; the newline is not stored.
    while ((c = std::getchar()) != EOF && c != '\n') {
        password += char(c);
        any = true;
    }
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fputs("\n", stderr);
    }
    // False only when EOF came before any character: an empty line ended by a newline still counts
    // and gives an empty password.
    return any || c == '\n';
}

int check(const char *user) {
    std::string password;
    if (!readPassword(password)) {
        std::fputs("sectool: no password on standard input\n", stderr);
        return 2;
    }
    Environment ev{};
    // Answers 0 for a passed check, otherwise the minor code, which is passed to failed directly
    // rather than read back from the exception value.
    unsigned long minor = veqsec_check_account(&ev, user, password.c_str());
    // The copy is wiped before the outcome is branched on, so it is cleared whether the check
    // passes or fails.
    explicit_bzero(password.data(), password.size());
    if (minor == 0) {
        std::printf("passed\n");
        return 0;
    }
    return failed(&ev, minor);
}

int configBegin() {
    // Answers an OS error code, not an exception, so the minor is mapped with veqsec_map_os_error
    // and printed here rather than through failed.
    int error = veqsec_config_set_in_progress(nullptr);
    if (error != 0) {
        unsigned long minor = veqsec_map_os_error(error);
        std::printf("failed: minor %lu %s: %s\n", minor, veqsec_errcode_name(minor), meaning(minor).c_str());
        return 1;
    }
    std::printf("configuration in progress\n");
    // Flushed so that a caller reading through a pipe sees the line before the tool blocks on
    // standard input.
    std::fflush(stdout);
    char buffer[256];
    // The input is discarded; the lock is held until read answers EOF or an error.
    while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    error = veqsec_config_set_complete();
    std::printf(error == 0 ? "configuration complete\n" : "configuration lock not released\n");
    return error == 0 ? 0 : 1;
}

// The servers of the registry: the objects' names, which are the keys
// that end at their first NUL. Keys of servers are never shown.
int registry() {
    Environment ev{};
    char *path = getQualifiedVEQPath(&ev, "veqauthn.db");
    if (path == nullptr)
        return failed(&ev, minorOf(&ev));
    int code = 0;
    // Opened read-only and private; code receives the error that bdbstrerr explains when the open
    // fails.
    bdb_handle *handle = bdb_open(path, 0, BDB_READONLY, BDB_PRIVATE, nullptr, 0, &code);
    VEQFree(path);
    if (handle == nullptr) {
        std::printf("no Security Registry: %s\n", bdbstrerr(code));
        return 1;
    }
    char key[BDB_KEYBUF];
    bdb_datum k{key, 0}, value{nullptr, 0};
    // Each record's key is filled into key; the walk stops at the first non-zero answer of
    // bdb_first or bdb_next.
    for (int at = bdb_first(handle, &k, &value); at == 0; at = bdb_next(handle, &k, &value)) {
        // Each record's value is freed at once, since only keys are shown, and value is reset
        // before the next call.
        VEQFree(value.data);
        value = {nullptr, 0};
        // Prints a key only when its first NUL is its last byte: the key "srv\0" of length 4 has
        // its NUL at index 3 and is shown, while a key with no NUL or with an inner NUL is
        // skipped.
        if (k.length > 0 && std::memchr(key, 0, size_t(k.length)) == key + k.length - 1)
            std::printf("%s\n", key);
    }
    bdb_close(handle);
    return 0;
}

std::string hexOf(const _IDL_SEQUENCE_octet &octets) {
    std::string text;
    char pair[3];
    for (unsigned long i = 0; i < octets._length; ++i) {
        // Appends two lowercase digits per octet, so 0x0a becomes "0a"; pair holds the terminating
        // NUL as well.
        std::snprintf(pair, sizeof pair, "%02x", octets._buffer[i]);
        text += pair;
    }
    return text;
}

// Bytes from hex digits; false for anything else.
bool bytesOf(const char *hex, std::string &bytes) {
    size_t length = std::strlen(hex);
    // An odd count of digits is refused; an empty string answers true with no bytes.
    if (length % 2 != 0)
        return false;
    for (size_t i = 0; i < length; i += 2) {
        unsigned value = 0;
        // The isxdigit checks refuse what %2x alone would accept, such as leading whitespace or a
        // sign.
        if (std::sscanf(hex + i, "%2x", &value) != 1 || !isxdigit(hex[i]) || !isxdigit(hex[i + 1]))
            return false;
        bytes += char(value);
    }
    return true;
}

// A copy of octets in the kernel's memory, as a connection receives them.
_IDL_SEQUENCE_octet received(const void *data, size_t length) {
    // Allocates at least one byte so that empty data still gets a buffer; verify_session takes
    // this buffer and frees it.
    auto *buffer = static_cast<octet *>(VEQMalloc(length > 0 ? length : 1));
    if (buffer != nullptr && length > 0)
        std::memcpy(buffer, data, length);
    return {length, length, buffer};
}

ImplementationDef *implementation(const char *id, unsigned long flags, const char *serverClass) {
    // The object belongs to the caller; Process frees it with veqFree. Each setter's exception is
    // left in a local ev and not looked at.
    auto *impl = new ImplementationDef;
    Environment ev{};
    impl->_set_impl_id(&ev, const_cast<char *>(id));
    impl->_set_impl_flags(&ev, flags);
    impl->_set_impl_server_class(&ev, const_cast<char *>(serverClass));
    return impl;
}

void printPrincipal(const char *what, veqObjectRef object) {
    Environment ev{};
    // verify_session hands over a new principal, so it is freed here after printing; a null user
    // or host is printed as empty.
    auto *principal = reinterpret_cast<Principal *>(object);
    const char *user = principal->_get_userName(&ev);
    const char *host = principal->_get_hostName(&ev);
    std::printf("%s: user %s host %s\n", what, user != nullptr ? user : "", host != nullptr ? host : "");
    principal->veqFree();
}

// What a run of the core and the services would do around the road: the
// core's objects, and the end of the services and of the library.
struct Process {
    // The constructor starts the core and makes this process the holder of the centre. The
    // destructor runs the exit callbacks that end the services and then ends the vault. It clears
    // VEQD_ImplDefObject before freeing the implementation objects, so the core keeps no pointer
    // to a freed one, and ends the core last.
    ImplementationDef *security = nullptr, *server = nullptr;
    Process() {
        Environment ev{};
        VEQD_Init(&ev);
        // The process holds the centre, as the security server's core does.
        veqsec_ravo_server = 1;
    }
    ~Process() {
        Environment ev{};
        veqos_run_exit_callbacks();
        veqsec_uninit(&ev);
        veqExceptionFree(&ev);
        VEQD_ImplDefObject = nullptr;
        // Either pointer may still be null, because road can return early and parse never sets
        // them.
        for (ImplementationDef *impl : {security, server})
            if (impl != nullptr)
                impl->veqFree();
        VEQD_Uninit(&ev);
    }
};

int road(const char *server) {
    // Declared before everything else, so its destructor runs on every return path.
    Process process;
    Environment ev{};
    // The core sees the security server's implementation, so veqinit_security_before makes the
    // centre with the Security Registry.
    process.security = implementation("veqsecurity", 0, "veqSecurityServer");
    VEQD_ImplDefObject = process.security;
    veqdSECInit(&ev);
    if (ev._major != NO_EXCEPTION)
        return failed(&ev, minorOf(&ev));
    // Without a default principal that has a user name, there is no persona for the client to
    // authenticate with; the copy is freed either way.
    veqObjectRef user = get_default_principal(&ev);
    bool loggedIn = false;
    if (user != nullptr) {
        loggedIn = reinterpret_cast<Principal *>(user)->_get_userName(&ev) != nullptr;
        reinterpret_cast<VEQObject *>(user)->veqFree();
    }
    if (!loggedIn) {
        std::printf("no login information\n");
        return 1;
    }
    if (veqinit_security_before(&ev) != 0)
        return failed(&ev, minorOf(&ev));

    // Switches the core to a secure application server; init_server registers a new key for it
    // with the centre, and from then on clients must authenticate.
    process.server = implementation(server, VEQD_IMPL_SECURE, "VEQDServer");
    VEQD_ImplDefObject = process.server;
    init_server(&ev, server);
    if (ev._major != NO_EXCEPTION)
        return failed(&ev, minorOf(&ev));

    // Both words start as new sessions and stand for the client end and the server end of one
    // connection inside this process.
    unsigned long client = VEQSEC_SESSION_NEW, serving = VEQSEC_SESSION_NEW;
    // The first call on a new session answers the long form that opens it and turns client into
    // the client context's id or a state.
    _IDL_SEQUENCE_octet first = ravo_authenticate(&client, server, &ev);
    if (ev._major != NO_EXCEPTION)
        return failed(&ev, minorOf(&ev));
    std::printf("long form (%lu bytes): %s\n", first._length, hexOf(first).c_str());
    std::printf("client session word: %lu\n", client);
    // verify_session takes first, freeing its buffer and emptying it, and turns serving into the
    // server context's id.
    veqObjectRef principal = verify_session(&serving, &first, &ev);
    if (principal == nullptr)
        return failed(&ev, minorOf(&ev));
    std::printf("server session word: %lu\n", serving);
    printPrincipal("server's principal", principal);

    // On the now established session the client sends only the session's octets, which the server
    // checks against the context it holds.
    _IDL_SEQUENCE_octet next = ravo_authenticate(&client, server, &ev);
    if (ev._major != NO_EXCEPTION)
        return failed(&ev, minorOf(&ev));
    std::printf("request octets: %lu\n", next._length);
    principal = verify_session(&serving, &next, &ev);
    if (principal == nullptr)
        return failed(&ev, minorOf(&ev));
    printPrincipal("request's principal", principal);
    // Both contexts are forgotten; a word that is still a state is ignored.
    free_session_info(serving);
    free_session_info(client);
    return 0;
}

int parse(const char *server, const char *hex) {
    std::string data;
    // The hex is checked before the core is started, so bad digits exit with 2 without starting
    // anything.
    if (!bytesOf(hex, data)) {
        std::fputs("sectool: the authentication data must be hex digits\n", stderr);
        return 2;
    }
    Process process;
    Environment ev{};
    veqdSECInit(&ev);
    // An exception from the setup is dropped and the command goes on; only the vault and the
    // registry are used below.
    veqExceptionFree(&ev);
    char *path = getQualifiedVEQPath(&ev, "veqauthn.db");
    if (path == nullptr)
        return failed(&ev, minorOf(&ev));
    auto *kdc = new VEQSecurityAuthn_VEQ_KDC;
    // The centre's object is freed with veqFree on every return path.
    std::unique_ptr<VEQSecurityAuthn_VEQ_KDC, void (*)(VEQSecurityAuthn_VEQ_KDC *)> owned(
        kdc, [](VEQSecurityAuthn_VEQ_KDC *k) { k->veqFree(); });
    kdc->init_db(&ev, path);
    VEQFree(path);
    if (ev._major != NO_EXCEPTION)
        return failed(&ev, minorOf(&ev));
    // An exception here means that no key is registered under server.
    char *key = kdc->get_serverKey(&ev, const_cast<char *>(server));
    if (ev._major != NO_EXCEPTION) {
        std::printf("%s has no key in the Security Registry\n", server);
        veqExceptionFree(&ev);
        return 1;
    }
    VEQSecurityAuthn_VEQ_Vault *vault = veqsec::vault();
    // The vault takes the server's key and requires clients to authenticate, so verify_session
    // checks the data as that secure server would; the key is then wiped and freed.
    vault->set_server_key(&ev, key);
    vault->_set_authn_clients(&ev, TRUE);
    explicit_bzero(key, std::strlen(key));
    VEQFree(key);

    unsigned long session = VEQSEC_SESSION_NEW;
    // The bytes are copied into VEQMalloc memory because verify_session takes and frees the
    // buffer, which the string's own storage cannot allow.
    _IDL_SEQUENCE_octet octets = received(data.data(), data.size());
    veqObjectRef principal = verify_session(&session, &octets, &ev);
    if (principal == nullptr)
        return failed(&ev, minorOf(&ev));
    std::printf("session word: %lu\n", session);
    printPrincipal("principal", principal);
    free_session_info(session);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    // Each command is matched by its name and an exact argument count; anything else, including
    // config with another word, falls through to usage.
    if (argc == 2 && std::strcmp(argv[1], "login") == 0)
        return login();
    if (argc == 3 && std::strcmp(argv[1], "check") == 0)
        return check(argv[2]);
    if (argc == 2 && std::strcmp(argv[1], "registry") == 0)
        return registry();
    if (argc == 3 && std::strcmp(argv[1], "road") == 0)
        return road(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "parse") == 0)
        return parse(argv[2], argv[3]);
    if (argc == 3 && std::strcmp(argv[1], "config") == 0) {
        if (std::strcmp(argv[2], "begin") == 0)
            return configBegin();
        if (std::strcmp(argv[2], "status") == 0) {
            std::printf(veqsec_config_in_progress() ? "in progress\n" : "not in progress\n");
            return 0;
        }
    }
    return usage();
}
