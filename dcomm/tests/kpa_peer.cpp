// A process with a keep-alive watcher: prints its keep-alive name, then
// keeps the watcher until its input ends, and stops it. An argument (a
// hexadecimal id) is where the watcher looks for its name first, so that
// it takes over the name a killed process left; "-" prints "-" and reads
// that id from the first line of its input, for a takeover that follows a
// kill at once.
#include "keepalive.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

int main(int argc, char **argv) {
    const char *id = argc > 1 ? argv[1] : nullptr;
    char line[16] = {};
    if (id != nullptr && std::strcmp(id, "-") == 0) {
        std::printf("-\n");
        std::fflush(stdout);
        for (size_t used = 0; used + 1 < sizeof line && read(0, &line[used], 1) == 1 && line[used] != '\n';)
            ++used;
        id = line;
    }
    if (id != nullptr)
        keepaliveSetFirstId(static_cast<unsigned>(std::strtoul(id, nullptr, 16)));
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
