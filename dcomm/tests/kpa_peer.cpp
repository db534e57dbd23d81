// A process with a keep-alive watcher: prints its keep-alive name, then
// keeps the watcher until its input ends, and stops it.
#include "keepalive.h"

#include <cstdio>
#include <unistd.h>

int main() {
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
