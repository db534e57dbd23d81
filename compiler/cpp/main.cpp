// veqcpp: preprocesses one IDL source file to standard output.
#include "ppengine.h"

int main(int argc, char **argv) { return veqcppMain(argc, argv); }
