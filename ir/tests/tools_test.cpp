// irdump and ircheck as built, on a file that holds every kind of block and
// on a table of damaged files.
#include "irtest.h"

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One block of every tag: a module's fixed record at 32, the root directory
// naming it, the module's reference list and its variable record with two
// modifiers, a free block on the list and a block not written yet.
Image everyTag() {
    // The blocks follow the 32-byte header back to back, so their starts are 32, 66 (32 + 34), 92
    // (66 + 26), 112 (92 + 20), 155 (112 + 43) and 168 (155 + 13), and the file ends at 180. The
    // header's root directory, 66, and free-list head, 155, must match these sums or ircheck would
    // report damage instead of only the leak.
    Image image = Image::header(66, 155);
    // A module's fixed record: length 34, tag 4, the name "M" as a length word and its characters
    // with a nul (4 + 2 bytes), then five words of which 92 and 112 point at the reference list
    // and variable record below.
    image.words({34, 4}).text("M").words({0, 0, 92, 112, 0});
    // The directory: length 26, tag 8, one entry naming the module at 32 with kind 4 and name "M",
    // which is 8 + 4 + 4 + 4 + 6 bytes.
    image.words({26, 8, 1, 32, 4}).text("M");
    // Two reference words, both 32, after a count of 2; 8 + 4 + 8 makes the 20 bytes.
    image.words({20, 9, 2, 32, 32});
    // Owner 32 and a zero word, then a count of 2 modifiers: "a" with the value "1", and "b" whose
    // value is written by text(nullptr), so irdump prints it with no " = ".
    image.words({43, 11, 32, 0, 2}).text("a").text("1").text("b").text(nullptr);
    // The free block the header's free-list head names; its next of 0 ends the list.
    image.freeBlock(13, 0);
    // Allocated but never written, this block is the one leak ircheck must report.
    image.block(12, IR_TAG_UNWRITTEN);
    return image;
}

// Each test gets its own temporary directory and a file path inside it, so the cases never see one
// another's files.
class E2ETools : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = dir.path("tools.ir");
};

TEST_F(E2ETools, IrdumpShowsHeaderBlocksAndFreeList) {
    writeFile(path, everyTag().bytes);
    std::string output;
    ASSERT_EQ(runProgram({IRDUMP_PROGRAM, path}, &output), 0);
    EXPECT_EQ(output, "header\n"
                      "  magic            0x05179979\n"
                      "  version          200\n"
                      "  root directory   66\n"
                      "  free-list head   155\n"
                      "  index signature  0\n"
                      "  index number     0\n"
                      "  index time stamp 0\n"
                      "  reserved         0\n"
                      "blocks\n"
                      "  32: 34 bytes, tag 4 (fixed record) ModuleDef \"M\", defined in 0, reference list 92, "
                      "variable record 112\n"
                      "  66: 26 bytes, tag 8 (directory), 1 entry\n"
                      "      32 ModuleDef \"M\"\n"
                      "  92: 20 bytes, tag 9 (reference list), 2 IIDs: 32 32\n"
                      "  112: 43 bytes, tag 11 (variable record), owner 32, 2 modifiers: a = 1, b\n"
                      "  155: 13 bytes, tag 10 (free), next 0\n"
                      "  168: 12 bytes, tag -11 (allocated, not written)\n"
                      "free list\n"
                      "  155: 13 bytes, next 0\n");
}

// A leak is reported yet the status stays 0; only the damage cases below give 1.
TEST_F(E2ETools, IrcheckFindsOnlyTheLeakOfASoundFile) {
    writeFile(path, everyTag().bytes);
    std::string output;
    EXPECT_EQ(runProgram({IRCHECK_PROGRAM, path}, &output), 0);
    EXPECT_EQ(output, path + ": leak: block at 168 (12 bytes): allocated, never written\n");
}

// A damaged file: ircheck's status and the line it must print.
TEST_F(E2ETools, IrcheckReportsEachDamage) {
    // The version is the word at byte 4 and the magic the word at byte 0 of the header; a record
    // follows so the header is not all the file holds.
    Image wrongVersion = Image::header().block(40, 11);
    wrongVersion.setWord(4, 201);
    Image wrongMagic = Image::header();
    wrongMagic.setWord(0, 0x05179978);
    const struct {
        const char *what;
        Image image;
        int status;
        const char *line;
    } cases[] = {
        {"a length of 2", Image::header().words({2, 11}), 1, "error: block at 32: length 2, below 8"},
        {"a length past the end", Image::header().words({400, 11}).zeros(8), 1,
         "error: block at 32: length 400 runs past the end of the file (48 bytes)"},
        {"a head cut short", Image::header().block(40, 11).zeros(4), 1,
         "error: block at 72: its head runs past the end of the file (76 bytes)"},
        {"a free-list cycle", Image::header(0, 32).freeBlock(20, 52).freeBlock(20, 32), 1,
         "error: free list: cycle: block 32 comes round again"},
        {"a listed record", Image::header(0, 32).block(40, 11), 1, "error: free list: block 32 has tag 11, not 10"},
        {"a head inside a record", Image::header(0, 36).block(40, 11), 1,
         "error: free list: head, 36, is not a block start"},
        {"a next past the end", Image::header(0, 32).freeBlock(20, 900), 1,
         "error: free list: next of block 32, 900, is not a block start"},
        {"a root directory of another tag", Image::header(32).block(40, 11), 1,
         "error: root directory 32 has tag 11, not 8"},
        {"a root directory inside a block", Image::header(40).block(40, 8), 1,
         "error: root directory 40 is not a block start"},
        {"an unknown tag", Image::header().block(40, 42), 1, "error: block at 32: unknown tag 42"},
        {"a free block too short for its link", Image::header().words({8, 10}), 1,
         "error: block at 32: free block of 8 bytes, below 12"},
        {"a wrong version", wrongVersion, 1, "error: header: version 201, not 200"},
        {"a wrong magic", wrongMagic, 1, "error: header: magic 0x05179978, not 0x05179979"},
        {"a file shorter than its header", Image().zeros(10), 1,
         "error: header: the file is 10 bytes, shorter than its 32-byte header"},
        {"a free block off the list", Image::header().freeBlock(20, 0), 0,
         "leak: block at 32 (20 bytes): free, not on the free list"},
    };
    // Every case overwrites the same path, and the line is sought anywhere in the output, so
    // ircheck may print further lines after it. In the "head cut short" case, for example, the
    // 40-byte block ends at 72 and 4 more bytes make 76, too few for an 8-byte head.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(path, c.image.bytes);
        std::string output;
        EXPECT_EQ(runProgram({IRCHECK_PROGRAM, path}, &output), c.status);
        // The path prefix and the trailing newline are part of the match, so the check pins the
        // whole line.
        EXPECT_NE(output.find(path + ": " + c.line + "\n"), std::string::npos) << output;
        // irdump shows as much of a damaged file as it can, and succeeds.
        EXPECT_EQ(runProgram({IRDUMP_PROGRAM, path}, nullptr), 0);
    }
}

// Status 2 means the file could not be read or the arguments were wrong: a file that does not
// exist, the directory itself (the empty name), no file, and an unknown option.
TEST_F(E2ETools, UnreadableFilesAndWrongUsageGiveTwo) {
    for (const char *program : {IRCHECK_PROGRAM, IRDUMP_PROGRAM}) {
        SCOPED_TRACE(program);
        EXPECT_EQ(runProgram({program, dir.path("missing.ir")}, nullptr), 2);
        EXPECT_EQ(runProgram({program, dir.path("")}, nullptr), 2) << "a directory";
        EXPECT_EQ(runProgram({program}, nullptr), 2);
        EXPECT_EQ(runProgram({program, "-x", path}, nullptr), 2);
    }
}

// An IR file whose header names index 5 beside it, built whole from the
// pairs and stamped as a save stamps it.
class E2EIndexTools : public ::testing::Test {
protected:
    // Each test gets its own directory holding the IR file and an index file beside it.
    TempDir dir;
    std::string path = dir.path("named.ir");
    std::string index = dir.path("irin5.ndx");

    // Resets the library's index state before each test, so nothing one test leaves behind carries
    // into the next.
    void SetUp() override { veqir::irIndexResetState(); }

    // Builds the index from the pairs with signature 77, then writes an IR header that names it.
    void make(const std::vector<IRIndexPair> &pairs, int64_t stampOffset = 0) {
        ASSERT_EQ(buildIndex(index, pairs, 77), 1);
        stamp(77, stampOffset);
    }
    // Writes a bare IR header whose words at 16, 20 and 24 hold the signature, the index number 5
    // and the index file's own time stamp plus the offset; an offset of 0 gives a header in step
    // with the index.
    void stamp(uint32_t signature, int64_t stampOffset = 0) {
        struct stat status;
        ASSERT_EQ(stat(index.c_str(), &status), 0);
        Image ir = Image::header();
        ir.setWord(16, signature);
        ir.setWord(20, 5);
        ir.setWord(24, static_cast<uint32_t>(irIndexTimeStamp(&status) + stampOffset));
        writeFile(path, ir.bytes);
    }
    // Runs ircheck on the IR file, passing back its exit status and returning what it printed.
    std::string check(int *status) {
        std::string output;
        *status = runProgram({IRCHECK_PROGRAM, path}, &output);
        return output;
    }
};

// The two "abc" pairs share one entry that lists both IIDs. The 1000-character name fills page 2
// with 959 characters (free 0) and ends on page 3 with the other 41, and its IID 1003 is shown on
// both pages.
TEST_F(E2EIndexTools, IrdumpShowsPageZeroAndEachBucketsChain) {
    make({{"abc", 1000, 3}, {"abc", 1001, 4}, {"xy", 1002, 6}, {std::string(1000, 'L'), 1003, 7}});
    std::string output;
    ASSERT_EQ(runProgram({IRDUMP_PROGRAM, "-i", path}, &output), 0);
    EXPECT_EQ(output, "index " + index + "\n" + "page 0\n"
                      "  signature       77\n"
                      "  file size       4096\n"
                      "  second size     4096\n"
                      "  highest bucket  0\n"
                      "  split pointer   0\n"
                      "  modulus         1\n"
                      "  next directory  0\n"
                      "bucket 0: first page 1\n"
                      "  page 1: next 2, free 909, 2 entries\n"
                      "    \"abc\", link 0: 1000 InterfaceDef, 1001 ModuleDef\n"
                      "    \"xy\", link 0: 1002 OperationDef\n"
                      "  page 2: next 3, free 0, 1 entry, continued\n"
                      "    \"" + std::string(959, 'L') + "\" continues (1000 characters), link 0: 1003 ParameterDef\n"
                      "  page 3: next 0, free 918, 1 entry\n"
                      "    \"" + std::string(41, 'L') + "\", link 0: 1003 ParameterDef\n");
    // A bare header has index number 0, so -i has no index to show; -i with no file is a usage
    // error.
    writeFile(path, Image::header().bytes);
    EXPECT_EQ(runProgram({IRDUMP_PROGRAM, "-i", path}, nullptr), 2) << "the header names no index";
    EXPECT_EQ(runProgram({IRDUMP_PROGRAM, "-i"}, nullptr), 2);
}

// Each offset moves the header's time stamp away from the index file's. Whole hours still count as
// fresh, 3605 seconds counts as fresh when the file opens but is passed over by lookups by name,
// and a day counts as stale. Every case prints only a note, so the status stays 0.
TEST_F(E2EIndexTools, IrcheckGivesTheFreshnessVerdict) {
    const struct {
        const char *what;
        int64_t offset;
        const char *note;
    } cases[] = {
        {"in step", 0, "fresh"},
        {"whole hours", -7200, "fresh"},
        {"an hour and 5 s", 3605,
         "fresh when the file opens; lookups by name pass it over, its time stamp being 3605 seconds from the "
         "file's"},
        {"a day", 86400, "stale: time stamp "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        make({{"abc", 1000, 3}}, c.offset);
        int status;
        std::string output = check(&status);
        EXPECT_EQ(status, 0);
        // rfind from position 0 matches only at the start, so the output must begin with the note.
        EXPECT_EQ(output.rfind(path + ": note: index " + index + ": " + c.note, 0), 0u) << output;
    }
    // A signature one above the index's 77 makes it stale even though its time stamp is in step.
    stamp(78);
    int status;
    EXPECT_EQ(check(&status), path + ": note: index " + index + ": stale: signature 77, the IR header's 78\n");
    EXPECT_EQ(status, 0);
    // An index that cannot be read is still only a note, with the system's error text.
    unlink(index.c_str());
    EXPECT_EQ(check(&status), path + ": note: index " + index + ": cannot be read: No such file or directory\n");
    EXPECT_EQ(status, 0);
}

// Damage is an error in an index the repository would use, a note in one it
// passes over.
TEST_F(E2EIndexTools, IrcheckReportsDamageOfAFreshIndexAsErrors) {
    make({{"abc", 1000, 3}, {"abd", 1001, 3}});
    std::vector<char> image = readFile(index);
    // Page 1 starts at byte 1024 (the index dumped above is 4096 bytes in pages 0 to 3), and this
    // flips the low bit of the last byte of its second word. The error below shows that word as
    // the free count, 908 ^ 1 = 909.
    image[1024 + 4 + 3] ^= 1; // a free count one off
    writeFile(index, image);
    // Writing the index moved its modification time, so the header is stamped again to keep it
    // fresh; otherwise the damage would show only as a note.
    stamp(77);
    int status;
    std::string output = check(&status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(output.find(path + ": error: index page 1 (bucket 0): free count 909, but its entries leave 908\n"),
              std::string::npos)
        << output;
    // With signature 76 the index is stale, so the same damage becomes a note marked "(stale)" and
    // the status returns to 0.
    stamp(76);
    output = check(&status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(output.find(path + ": note: index " + index + ": (stale) page 1 (bucket 0): free count"), std::string::npos)
        << output;
}

// The library as built: it exports its five functions, and they work; the
// configuration reader it carries reads the file list's key and stays
// inside it.
TEST(E2ELibrary, ExportsItsFiveFunctions) {
    TempDir dir;
    std::string path = dir.path("library.ir");
    // One reference-list block at 32: length 12, tag 9 and a count of 0, so irRead reports 12
    // bytes.
    writeFile(path, Image::header().words({12, 9, 0}).bytes);
    std::string ini = dir.path("veqenv.ini");
    const char config[] = "[veqir]\nVEQIR=a.ir;b.ir;\n";
    // sizeof counts the string's nul, which the file must not hold, hence the - 1.
    writeFile(ini, std::vector<char>(config, config + sizeof config - 1));
    // The environment changes and the dlopen run inside the lambda passed to inChild, whose result
    // is the status checked below. Each failing step returns its own number, so a nonzero status
    // tells which step failed.
    int status = inChild([&] {
        // Without VEQIR in the environment, the file list can only come from the configuration
        // file that VEQENV names.
        unsetenv("VEQIR");
        setenv("VEQENV", ini.c_str(), 1);
        void *library = dlopen(VEQIR_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return 1;
        for (const char *name : {"irRead", "irGetFileNames", "irGetLastFileName", "irDisableUpdates", "irEnableUpdates"})
            if (!dlsym(library, name))
                return 2;
        // These names must not be exported; finding either gives 5.
        if (dlsym(library, "vequtgetenv") || dlsym(library, "irLockRange"))
            return 5;
        auto read = reinterpret_cast<boolean (*)(FILE *, uint32_t, char *, uint32_t *)>(dlsym(library, "irRead"));
        auto last = reinterpret_cast<char *(*)()>(dlsym(library, "irGetLastFileName"));
        FILE *stream = std::fopen(path.c_str(), "rb");
        uint32_t length = 0;
        // A null buffer asks irRead for the block's length only. "b.ir" as the last name shows
        // that the trailing ";" in the list adds no empty entry.
        if (read(stream, 32, nullptr, &length) != 0 || length != 12 || std::strcmp(last(), "b.ir") != 0)
            return 3;
        std::fclose(stream);
        return dlclose(library) == 0 ? 0 : 4;
    });
    EXPECT_EQ(status, 0);
}

} // namespace
