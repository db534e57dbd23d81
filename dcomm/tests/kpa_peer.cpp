// A process with a keep-alive watcher: prints its keep-alive name, then
// keeps the watcher until its input ends, and stops it. An argument (a
// hexadecimal id) is where the watcher looks for its name first, so that
// it takes over the name a killed process left.
#include "keepalive.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc > 1)
        keepaliveSetFirstId(static_cast<unsigned>(std::strtoul(argv[1], nullptr, 16)));
    if (keepaliveStart() != 0)
        return 1;
    char name[20];
    keepaliveOwnName(name, sizeof name);
    std::printf("%s\n", name);
    std::fflush(stdout);
    char byte;
    while (read(0, &byte, 1) > 0) {
    }
    keepaliveStop();
    return 0;
}
