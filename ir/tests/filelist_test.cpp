// The IR file list, multibyte characters, and the IRDEBUG traces. The list
// and the trace switch are set once per process, so each case runs in a
// child of its own (whose trace switch is set back as a new process has it).
#include "irtest.h"

#include <clocale>
#include <cstdlib>
#include <cstring>

namespace {

// Empty entries between or after semicolons are skipped, so "a.ir;;b.ir;;" still gives "b.ir",
// while a setting made only of separators gives the empty string as its last name.
TEST(FileList, TheLastNameIsTheFileThatTakesUpdates) {
    const struct {
        const char *setting; // NULL: VEQIR unset
        const char *last;
    } cases[] = {
        {"a.ir;b.ir", "b.ir"},
        {"a.ir;b.ir;", "b.ir"},
        {"a.ir;;b.ir;;", "b.ir"},
        {"only.ir", "only.ir"},
        {";", ""},
        {";;;", ""},
    };
    for (const auto &c : cases) {
        // inChild runs the lambda in a child of its own and gives back its result, so 1 marks a
        // wrong last name and 2 a list that was changed or an answer that moved on a second call.
        int status = inChild([&] {
            setenv("VEQIR", c.setting, 1);
            if (std::strcmp(irGetLastFileName(), c.last) != 0)
                return 1;
            // The list itself stays whole, and both answers stay put.
            if (std::strcmp(irGetFileNames(), c.setting) != 0 || std::strcmp(irGetLastFileName(), c.last) != 0)
                return 2;
            return 0;
        });
        // The setting goes into the failure message, so a failing case names its own list.
        EXPECT_EQ(status, 0) << c.setting;
    }
}

TEST(FileList, IsReadOncePerProcess) {
    int status = inChild([] {
        setenv("VEQIR", "first.ir", 1);
        char *list = irGetFileNames();
        setenv("VEQIR", "second.ir", 1);
        // Equal pointers show that the second call returns the same buffer instead of reading
        // VEQIR again, which by then says "second.ir".
        return irGetFileNames() == list && std::strcmp(list, "first.ir") == 0 &&
                       std::strcmp(irGetLastFileName(), "first.ir") == 0
                   ? 0
                   : 1;
    });
    EXPECT_EQ(status, 0);
}

TEST(FileList, FallsBackToTheConfigurationKey) {
    TempDir dir;
    std::string ini = dir.path("veqenv.ini");
    // The first case shows that spaces around the key's value are dropped: "VEQIR = x.ir;y.ir "
    // gives "x.ir;y.ir". An empty key, or one under a section other than [veqir], falls back to
    // "veq.ir".
    const struct {
        const char *what;
        const char *veqir; // NULL: unset
        const char *config;
        const char *list;
        const char *last;
    } cases[] = {
        {"the key", nullptr, "[veqir]\nVEQIR = x.ir;y.ir \n", "x.ir;y.ir", "y.ir"},
        {"an empty variable counts as unset", "", "[veqir]\nVEQIR=x.ir\n", "x.ir", "x.ir"},
        {"the variable first", "a.ir", "[veqir]\nVEQIR=x.ir\n", "a.ir", "a.ir"},
        {"an empty key", nullptr, "[veqir]\nVEQIR=\n", "veq.ir", "veq.ir"},
        {"the key in another section", nullptr, "[veqd]\nVEQIR=x.ir\n", "veq.ir", "veq.ir"},
    };
    for (const auto &c : cases) {
        // The file is rewritten in the parent before each child starts, so each child reads only
        // its own case's contents.
        writeFile(ini, std::vector<char>(c.config, c.config + std::strlen(c.config)));
        int status = inChild([&] {
            setenv("VEQENV", ini.c_str(), 1);
            if (c.veqir)
                setenv("VEQIR", c.veqir, 1);
            else
                unsetenv("VEQIR");
            return std::strcmp(irGetFileNames(), c.list) == 0 && std::strcmp(irGetLastFileName(), c.last) == 0 ? 0
                                                                                                               : 1;
        });
        EXPECT_EQ(status, 0) << c.what;
    }
}

TEST(FileList, DefaultsToVeqIr) {
    for (const char *setting : {static_cast<const char *>(nullptr), ""}) {
        int status = inChild([&] {
            if (setting)
                setenv("VEQIR", setting, 1);
            else
                unsetenv("VEQIR");
            // No configuration file gives the key either.
            setenv("VEQENV", "/nonexistent/veqenv.ini", 1);
            // An unset and an empty VEQIR both give "veq.ir" as the whole list and as its last
            // name.
            return std::strcmp(irGetFileNames(), "veq.ir") == 0 && std::strcmp(irGetLastFileName(), "veq.ir") == 0
                       ? 0
                       : 1;
        });
        EXPECT_EQ(status, 0) << (setting ? "empty" : "unset");
    }
}

TEST(Multibyte, CharactersAreSteppedOverWhole) {
    int status = inChild([] {
        // 77 tells the parent that no UTF-8 locale exists, which it turns into a skip instead of a
        // failure.
        if (!std::setlocale(LC_ALL, "C.UTF-8"))
            return 77;
        // A null pointer and an ASCII byte count as single characters; the two-byte and three-byte
        // UTF-8 sequences count as multibyte.
        if (irIsDbcsChar(nullptr) || irIsDbcsChar("a") || !irIsDbcsChar("\xC3\xA9") || !irIsDbcsChar("\xE2\x82\xAC"))
            return 1;
        setenv("VEQIR", "caf\xC3\xA9.ir;\xE2\x82\xAC.ir", 1);
        return std::strcmp(irGetLastFileName(), "\xE2\x82\xAC.ir") == 0 ? 0 : 2;
    });
    if (status == 77)
        GTEST_SKIP() << "no UTF-8 locale";
    EXPECT_EQ(status, 0);
    // This runs in the parent, whose locale the child's setlocale did not touch.
    EXPECT_FALSE(irIsDbcsChar("\xC3\xA9")) << "the C locale has no multibyte characters";
}

// What the three trace points print for an IRDEBUG setting, when a write,
// then an allocation and a free run in a fresh process.
std::string traced(const char *setting) {
    TempDir dir;
    std::string path = dir.path("trace.ir");
    std::string out = dir.path("trace.out");
    // The file holds only a header. The write goes to IID 32, and the 20-byte allocation is
    // expected at IID 44, just past the 12-byte record (32 + 12).
    writeFile(path, Image::header().bytes);
    int status = inChild([&] {
        veqir::irResetTraceSwitch();
        if (setting)
            setenv("IRDEBUG", setting, 1);
        else
            unsetenv("IRDEBUG");
        // The stream is static so that the captureless lambda given to VEQPrintSink can reach it;
        // a plain local could not be used without a capture.
        static FILE *sinkFile = std::fopen(out.c_str(), "w");
        VEQPrintSink = [](const char *text, size_t length) -> int {
            return static_cast<int>(std::fwrite(text, 1, length, sinkFile));
        };
        TestFile file(path);
        Image record = Image().words({12, 9, 0});
        irWrite(&file, file.ev(), 32, record.bytes.data());
        uint32_t iid = irMalloc(&file, file.ev(), 20);
        irFree(&file, file.ev(), iid);
        // Closing flushes the trace, so the parent reads all of it from the file.
        std::fclose(sinkFile);
        return 0;
    });
    EXPECT_EQ(status, 0);
    std::vector<char> text = readFile(out);
    return std::string(text.begin(), text.end());
}

// "wm" prints all three lines and "w" only the write's line, while "m" alone prints nothing.
TEST(Traces, PrintWhileIrdebugNamesTheirLetter) {
    EXPECT_EQ(traced("wm"), "irWrite size = 12, IID = 32\n"
                            "irMalloc size = 20, IID = 44\n"
                            "irFree IID = 44, rc = 0\n");
    EXPECT_EQ(traced("m"), "") << "the write's missing letter silences the allocation traces too";
    EXPECT_EQ(traced("w"), "irWrite size = 12, IID = 32\n");
    EXPECT_EQ(traced(nullptr), "");
}

} // namespace
