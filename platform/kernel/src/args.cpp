// The program's arguments, handed to the kernel by programs that start it
// explicitly; kept for the life of the process.
#include "veq.h"

namespace {
int g_argc = 0;
char **g_argv = nullptr;
} // namespace

extern "C" void veqCheckArgs(int argc, char **argv) {
    g_argc = argc;
    g_argv = argv;
}
