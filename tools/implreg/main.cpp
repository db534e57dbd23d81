// implreg: adds, changes, deletes and lists the server implementations and
// class associations of the core's implementation repository, from a menu
// (no arguments) or from its command line.
#include "implreg.h"

namespace implreg {

void printUsage() {
    // The usage's lines, in order; 42 and 43 name the defaults of -p and -v.
    static const long lines[] = {132, 131, 20, 21, 22, 23, 24, 448, 449, 25, 26, 27, 448, 449, 28, 29, 30, 31,
                                 32, 33, 34, 35, 36, 37, 38, 39, 40, 41};
    for (long number : lines)
        impldef::say(number);
    impldef::say(42, impldef::kDefaultProgram);
    impldef::say(43, impldef::kDefaultServerClass);
    static const long rest[] = {47, 18, 48, 450, 497, 451, 453, 454, 495, 457};
    for (long number : rest)
        impldef::say(number);
}

} // namespace implreg

int main(int argc, char **argv) {
    ImplRepository *repository = impldef::startProgram(true);
    int status = argc > 1 ? implreg::runCommandLine(repository, argc, argv) : implreg::runMenu(repository);
    repository->veqFree();
    impldef::finish_program(status != 0 ? 1 : 0);
}
