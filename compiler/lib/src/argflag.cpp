// The option scanner of the driver and the front end: option letters in
// groups ("-vw"), with the word pointer advanced in place.
#include "internal.h"

namespace {

// A group continues only while argc is what the previous call left.
int g_groupArgc = -1;

} // namespace

namespace veqcimpl {

void resetArgFlag() {
    g_groupArgc = -1;
}

} // namespace veqcimpl

int veqtargFlag(int *argc, char ***argv) {
    if (*argc <= 0 || **argv == nullptr) {
        g_groupArgc = -1;
        return 0;
    }
    char *word = **argv;
    if (g_groupArgc != *argc) {
        if (word[0] != '-') {
            g_groupArgc = -1;
            return 0;
        }
        ++word;
        if (*word == '\0') {
            --*argc;
            ++*argv;
            g_groupArgc = -1;
            return 0;
        }
    }
    int letter = static_cast<unsigned char>(*word++);
    if (*word == '\0') {
        --*argc;
        ++*argv;
        g_groupArgc = -1;
    } else {
        **argv = word;
        g_groupArgc = *argc;
    }
    return letter;
}
