// Test support: see support.h.
#include "support.h"

#include <csetjmp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace veqctest {

// Arms the shared exit record, then saves the resume point with sigsetjmp, which also saves the
// signal mask because its second argument is nonzero. If the run is ended while body runs, control
// comes back into the if with a nonzero result, and the code stored in the record is returned. If
// body returns normally, kReturned is the answer. Both paths call veqtendRun, so the record is
// disarmed either way.
int runGuarded(void (*body)(void *), void *argument) {
    veqtbeginRun(&veqtipcbuf);
    if (sigsetjmp(veqtipcbuf.point, 1) != 0) {
        int code = veqtipcbuf.code;
        veqtendRun(&veqtipcbuf);
        return code;
    }
    body(argument);
    veqtendRun(&veqtipcbuf);
    return kReturned;
}

// Resets the compiler's globals, then turns on block recording so that TearDown can free every
// allocation the test made. Warnings are enabled so tests can capture them.
void Compile::SetUp() {
    veqtInitialiseVeqc();
    veqtinitMalloc(1);
    veqtg_f.options = VEQT_OPT_WARNINGS;
}

// Frees the recorded blocks before reinitialising, so the next test starts with empty globals. The
// scratch directory is removed only if scratch() was called.
void Compile::TearDown() {
    veqtfreeWorld();
    veqtInitialiseVeqc();
    if (!scratchDir_.empty())
        std::filesystem::remove_all(scratchDir_);
}

// Makes the directory on first use only. mkdtemp fills in the XXXXXX of the writable pattern
// array, and later calls return the same path.
std::string Compile::scratch() {
    if (scratchDir_.empty()) {
        char pattern[] = "/tmp/veqctest.XXXXXX";
        const char *made = mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        scratchDir_ = made != nullptr ? made : "/tmp";
    }
    return scratchDir_;
}

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// The name pointer is stored, not copied, so the caller's text must outlive the entry.
Entry *newEntry(int type, const char *name) {
    auto *entry = static_cast<Entry *>(veqtvqalloc(VEQT_ENTRY_FULL_SIZE, 1));
    entry->type = static_cast<VEQTTypes>(type);
    entry->name = const_cast<char *>(name);
    return entry;
}

} // namespace veqctest
