// Helpers shared by the compiler's tests: owning wrappers, hex views and
// captured printer output.
#ifndef CSRTESTUTIL_H
#define CSRTESTUTIL_H

#include "csrhost.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace csrtest {

// Owns a compiled plan for the length of a test.
struct Plan {
    CsrCompiled *c = nullptr;
    Plan() = default;
    Plan(const Plan &) = delete;
    Plan &operator=(const Plan &) = delete;
    ~Plan() { csrFreeCompiled(c); }
    CsrCompiled **out() { return &c; }
    std::string hex() const { return csrhost::hex(c->plan, c->planLength); }
    std::string body() const { return csrhost::hex(c->body, c->bodyLength); }
};

inline int32_t compileTc(TypeCode tc, Plan &plan, unsigned char requirePointer = 0,
                         unsigned char flags = 0x40) {
    Environment ev{};
    return csrCompileTypeCode(tc, &ev, requirePointer, flags, nullptr, plan.out());
}

// Text written to a FILE stream by fn.
template <typename Fn> std::string captured(Fn fn) {
    char *text = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&text, &size);
    fn(stream);
    std::fclose(stream);
    std::string result(text, size);
    std::free(text);
    return result;
}

inline std::string printed(CsrCompiled *c) {
    return captured([c](FILE *out) { csrPrintPlan(c, out); });
}

} // namespace csrtest

#endif // CSRTESTUTIL_H
