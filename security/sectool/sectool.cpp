// sectool: the security service's process-side pieces from the command
// line: which login source answers, the account check (the password read
// from standard input, never the command line) and the configuration lock.
#include "veqsec.h"

#include "veq.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int usage() {
    std::fputs("usage: sectool COMMAND\n"
               "  login             the login source and user that answer\n"
               "  check USER        check USER's password, read from standard input\n"
               "  config begin      mark a configuration in progress until standard input closes\n"
               "  config status     whether a configuration is in progress\n",
               stderr);
    return 2;
}

// The minor code of the standard exception left in ev.
unsigned long minorOf(Environment *ev) {
    auto *value = static_cast<veqsec_stexcept_value *>(veqExceptionValue(ev));
    return value != nullptr ? value->minor : 0;
}

// What a minor code means, on one line.
std::string meaning(unsigned long minor) {
    char text[VEQSEC_MSG_BUFSIZE];
    veqsec_get_msg_from_cat(int(minor - VEQSEC_ERRCODE_FIRST), text, VEQSEC_CATALOG_TEXT);
    text[std::strcspn(text, "\n")] = '\0';
    return text;
}

// The exception left in ev, with what its minor code means; 1 for the exit.
int failed(Environment *ev, unsigned long minor) {
    std::printf("failed: %s minor %lu %s: %s\n", veqExceptionId(ev), minor, veqsec_errcode_name(minor),
                meaning(minor).c_str());
    veqExceptionFree(ev);
    return 1;
}

int login() {
    Environment ev{};
    char *user = nullptr, *password = nullptr;
    const char *source = veqsec_get_login_info(&ev, &user, &password);
    if (ev._major != NO_EXCEPTION)
        return failed(&ev, minorOf(&ev));
    if (source == nullptr) {
        std::printf("no login information\n");
        return 1;
    }
    std::printf("%s %s\n", source, user);
    explicit_bzero(password, std::strlen(password));
    VEQFree(password);
    VEQFree(user);
    return 0;
}

// One line of standard input, without echo when it is a terminal.
bool readPassword(std::string &password) {
    termios saved{};
    bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        std::fputs("Password: ", stderr);
    }
    int c;
    bool any = false;
    while ((c = std::getchar()) != EOF && c != '\n') {
        password += char(c);
        any = true;
    }
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fputs("\n", stderr);
    }
    return any || c == '\n';
}

int check(const char *user) {
    std::string password;
    if (!readPassword(password)) {
        std::fputs("sectool: no password on standard input\n", stderr);
        return 2;
    }
    Environment ev{};
    unsigned long minor = veqsec_check_account(&ev, user, password.c_str());
    explicit_bzero(password.data(), password.size());
    if (minor == 0) {
        std::printf("passed\n");
        return 0;
    }
    return failed(&ev, minor);
}

int configBegin() {
    int error = veqsec_config_set_in_progress(nullptr);
    if (error != 0) {
        unsigned long minor = veqsec_map_os_error(error);
        std::printf("failed: minor %lu %s: %s\n", minor, veqsec_errcode_name(minor), meaning(minor).c_str());
        return 1;
    }
    std::printf("configuration in progress\n");
    std::fflush(stdout);
    char buffer[256];
    while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    error = veqsec_config_set_complete();
    std::printf(error == 0 ? "configuration complete\n" : "configuration lock not released\n");
    return error == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 2 && std::strcmp(argv[1], "login") == 0)
        return login();
    if (argc == 3 && std::strcmp(argv[1], "check") == 0)
        return check(argv[2]);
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
