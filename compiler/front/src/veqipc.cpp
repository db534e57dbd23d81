// The program veqipc: the front end run on the program's own arguments.
// The exit status is minus the error total while that fits a status byte,
// and 255 beyond, so a failed compile never exits 0.
#include "front.h"
#include "veqfront.h"

#include <cstdlib>

namespace {

// Minus a total of 256 or more would wrap to a status that says success.
constexpr int kLargestTotal = 255;
constexpr int kFailureStatus = 255;

[[noreturn]] void exitWithStatus(int code) {
    std::exit(code < -kLargestTotal ? kFailureStatus : code);
}

} // namespace

int main(int argc, char **argv) {
    veqfront::setProgramForm();
    veqtrealExit = exitWithStatus;
    return frontEndMain(argc, argv);
}
