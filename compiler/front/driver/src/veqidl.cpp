// The program veqidl: the compiler driver on the program's own arguments.
// Its exit status is the driver's answer, kept non-zero when the answer is.
#include "veqcd.h"

int main(int argc, char **argv) {
    int answer = veqtvqc(argc, argv);
    if (answer == 0)
        return 0;
    return (answer & 0xff) != 0 ? answer & 0xff : 1;
}
