// Front-end throughput: a generated IDL source of about 45,000 lines
// (modules, interfaces with parents, typedefs, structs, enums, operations,
// attributes and comments) is compiled from memory without emitters; the
// best of several runs is reported in lines and megabytes per second.
// Arguments: number of 17-line blocks (default 2650), number of runs (5).
#include "veqfront.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string generate(int blocks, int *lines) {
    std::string text;
    char buffer[2048];
    *lines = 0;
    for (int i = 0; i < blocks; ++i) {
        int n = std::snprintf(buffer, sizeof buffer,
                              "// Block %d: a documentation comment.\n"
                              "module m%d {\n"
                              "  typedef long t%d;\n"
                              "  struct s%d { long a; t%d b; string c; };\n"
                              "  enum e%d { e%d_a, e%d_b, e%d_c };\n"
                              "  interface base%d { void ping(); };\n"
                              "  interface i%d : base%d {\n"
                              "    /* An operation with a comment\n"
                              "     * over two lines. */\n"
                              "    t%d get(in long a, in s%d b, out string c);\n"
                              "    void set(in t%d v, inout m%d::s%d w);\n"
                              "    oneway void notify(in e%d what);\n"
                              "    readonly attribute long count;\n"
                              "    attribute string name;\n"
                              "  };\n"
                              "};\n",
                              i, i, i, i, i, i, i, i, i, i, i, i, i, i, i, i, i, i);
        text.append(buffer, static_cast<size_t>(n));
        *lines += 17;
    }
    return text;
}

} // namespace

int main(int argc, char **argv) {
    int blocks = argc > 1 ? std::atoi(argv[1]) : 2650;
    int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    int lines = 0;
    std::string source = generate(blocks, &lines);
    char program[] = "veqipc";
    char nopp[] = "-mnopp";
    // The string arena does not grow: a source this large needs a larger buffer.
    char size[] = "-S4000000";
    char *args[] = {program, nopp, size, nullptr};
    std::vector<double> seconds;
    for (int r = 0; r < runs; ++r) {
        auto start = std::chrono::steady_clock::now();
        int code = veqfrontCompileMemory(source.data(), source.size(), "bench.idl", 3, args);
        auto stop = std::chrono::steady_clock::now();
        if (code != 0) {
            std::fprintf(stderr, "front_bench: the generated source failed with %d\n", code);
            return 1;
        }
        seconds.push_back(std::chrono::duration<double>(stop - start).count());
    }
    double best = *std::min_element(seconds.begin(), seconds.end());
    std::printf("front end: %d lines, %zu bytes, best of %d runs %.3f s, %.0f lines/s, %.1f MB/s\n", lines,
                source.size(), runs, best, lines / best, static_cast<double>(source.size()) / best / 1e6);
    return 0;
}
