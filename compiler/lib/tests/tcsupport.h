// Shared by the TypeCode and declaration tests: a compile with the
// fixture's symbol table, texts written to a stream or printed, and the
// running of programs with an argument vector.
#ifndef VEQC_TEST_TCSUPPORT_H
#define VEQC_TEST_TCSUPPORT_H

#include "idlfixture.h"
#include "support.h"

#include <functional>
#include <string>
#include <vector>

namespace tctest {

// A recording compile with the built-in types entered (idlfix::begin).
class TypeCodes : public veqctest::Compile {
  protected:
    void SetUp() override;
};

// What write puts into a stream.
std::string streamText(const std::function<void(FILE *)> &write);
// What tcPrint prints for tc (standard output).
std::string printed(TypeCode tc);
// What body prints on standard output.
std::string stdoutOf(const std::function<void()> &body);

// Runs a program; answers its exit status (-1 when it did not exit), with
// its standard output and error in output.
int run(const std::vector<std::string> &argv, std::string *output = nullptr);

// Adds a global modifier (name or name=value).
void globalModifier(const char *text);

} // namespace tctest

#endif
