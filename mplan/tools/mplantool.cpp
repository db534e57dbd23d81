// mplantool: compiles the test host's sample signatures and prints each plan
// as hex bytes, as text or as C source; a debugging aid for the compiler.
#include "csrhost.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Prints both accepted command forms to stderr and answers 2, the exit status main gives for every
// malformed command line.
int usage() {
    std::fputs("usage: mplantool -l\n"
               "       mplantool [-f hex|text|c] [name...]\n",
               stderr);
    return 2;
}

// Answers 0 once the plan is printed, or 1 when compile returns a nonzero code; in that case
// stdout gets nothing and compiled is not freed. Any format other than "hex" or "text" takes the
// C-source branch, so main must validate the format first.
int show(const csrhost::Sample &sample, const std::string &format) {
    CsrCompiled *compiled = nullptr;
    int32_t minor = csrhost::compile(sample.method, &compiled);
    if (minor) {
        std::fprintf(stderr, "%s: compile failed with %d\n", sample.name, minor);
        return 1;
    }
    // In C source the plan is named after the sample plus "_mp", so the sample "foo" gives
    // "foo_mp".
    if (format == "hex")
        std::printf("%s: %s\n", sample.name, csrhost::hex(compiled->plan, compiled->planLength).c_str());
    else if (format == "text")
        csrPrintPlan(compiled, stdout);
    else
        csrWritePlanSource(compiled, (std::string(sample.name) + "_mp").c_str(), stdout, nullptr);
    // Freed only after printing, because every branch reads from compiled.
    csrFreeCompiled(compiled);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    std::string format = "hex";
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) {
        // -l prints the list and exits at once, ignoring every other argument, even ones before
        // it.
        if (std::strcmp(argv[i], "-l") == 0) {
            for (const auto &sample : csrhost::samples())
                std::printf("%-20s %s\n", sample.name, sample.about);
            return 0;
        }
        // A trailing -f with no value falls through to the dash test and is a usage error; when -f
        // is repeated, the last one wins.
        if (std::strcmp(argv[i], "-f") == 0 && i + 1 < argc)
            format = argv[++i];
        else if (argv[i][0] == '-')
            return usage();
        else
            names.push_back(argv[i]);
    }
    if (format != "hex" && format != "text" && format != "c") return usage();
    int status = 0;
    // Output follows the host's sample order, not the order of the names, and a name given twice
    // still prints its sample once.
    for (const auto &sample : csrhost::samples()) {
        bool wanted = names.empty();
        for (const auto &name : names)
            wanted = wanted || name == sample.name;
        // OR-ing keeps going after a failed compile but still makes the exit status 1.
        if (wanted) status |= show(sample, format);
    }
    // Unknown names are reported only after every known sample has printed.
    for (const auto &name : names) {
        bool known = false;
        for (const auto &sample : csrhost::samples())
            known = known || name == sample.name;
        if (!known) {
            std::fprintf(stderr, "mplantool: no sample named %s\n", name.c_str());
            status = 1;
        }
    }
    return status;
}
