// irreindex as built, run on repository files made with the record store:
// new, fresh, stale, thin and damaged indexes, the report, the command line,
// the messages, files it cannot write, and a save racing a rebuild.
#include "irdeftest.h"
#include "savetest.h"

#include "irindexfmt.h"
#include "staged.h"
#include "veqtc.h"
#include "veqwait.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <map>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>

namespace {

using Settings = std::map<std::string, std::optional<std::string>>;

struct Outcome {
    int status = -1;
    std::string output;
};

// Starts irreindex (program) with arguments in a child whose output goes to
// *output: the message file found along DPATH, VEQIR unset unless env sets
// it; prepare runs in the child first.
pid_t startReindex(const std::vector<std::string> &args, int *output, const Settings &env = {},
                   const std::function<void()> &prepare = nullptr, const std::string &program = IRREINDEX_PROGRAM) {
    // The pipe is created before the fork so both processes share it. Only the child keeps the
    // write end.
    int pipeFds[2];
    EXPECT_EQ(pipe(pipeFds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        // Standard output goes into the pipe. Standard error is left as the test's own.
        dup2(pipeFds[1], 1);
        close(pipeFds[0]);
        close(pipeFds[1]);
        // DPATH and the unsets come before env, so a case can override or unset any of them.
        setenv("DPATH", IRHS_MSG_DIR, 1);
        unsetenv("VEQIR");
        unsetenv("VEQIR_OPTIONS");
        for (const auto &[name, value] : env) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        // prepare runs in the child after the environment is set and before exec, so limits,
        // signal handling and a changed user carry into irreindex.
        if (prepare)
            prepare();
        std::vector<char *> argv{const_cast<char *>(program.c_str())};
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // _exit skips the parent's exit handlers copied by fork. Status 127 marks an exec that
        // failed.
        _exit(127);
    }
    close(pipeFds[1]);
    *output = pipeFds[0];
    return pid;
}

// What the child started printed, and its status.
Outcome finishReindex(pid_t pid, int output) {
    // The pipe is read to end of file before waitpid, so a child with a lot of output cannot block
    // on a full pipe. End of file comes once the child's copy of the write end closes, since the
    // parent closed its own.
    Outcome run;
    char chunk[4096];
    ssize_t got;
    while ((got = read(output, chunk, sizeof chunk)) > 0)
        run.output.append(chunk, static_cast<size_t>(got));
    close(output);
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

Outcome reindex(const std::vector<std::string> &args, const Settings &env = {},
                const std::function<void()> &prepare = nullptr, const std::string &program = IRREINDEX_PROGRAM) {
    int output = -1;
    pid_t pid = startReindex(args, &output, env, prepare, program);
    return finishReindex(pid, output);
}

// irreindex staged for another user, with its message file: the settings
// that make it find its libraries and the message file there.
Settings stagedSettings(const veqtest::StagedProgram &staged) {
    // Each "NAME=VALUE" is split at its first '='. A DPATH among them replaces the staged bin
    // directory set first.
    Settings settings{{"DPATH", staged.bin()}};
    for (const std::string &setting : staged.environment()) {
        size_t equals = setting.find('=');
        settings[setting.substr(0, equals)] = setting.substr(equals + 1);
    }
    return settings;
}

// A repository with modules, an interface with an operation and its
// parameter, an attribute, a type and constants, and a name defined twice.
void writeRepository(const std::string &path) {
    DefWriter writer(path);
    writer.tree({
        {KindModule, "M",
         {},
         {{KindInterface, "I", {}, {{KindOperation, "op", {}, {{KindParameter, "p"}}}, {KindAttribute, "a"}}},
          {KindType, "T"},
          {KindModule, "N", {}, {{KindConstant, "c"}, {KindOperation, "bare"}}}}},
        {KindConstant, "c"},
        {KindException, "E"},
    });
}

using Pair = std::tuple<std::string, uint32_t, int32_t>;

// Tuples compare by name, then iid, then kind, so the order an index stores its pairs in does not
// affect the comparisons.
std::vector<Pair> sorted(std::vector<Pair> pairs) {
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

// Every definition reachable from the root directory.
std::vector<Pair> namesOf(const std::string &path) {
    // Definitions without a name are skipped.
    std::vector<char> image = readFile(path);
    std::vector<Pair> pairs;
    irWalkDefinitions(image.data(), image.size(), [&](const IRDefinitionRecord &d) {
        if (d.name)
            pairs.emplace_back(d.name, d.iid, d.kind);
    });
    return sorted(pairs);
}

std::vector<Pair> indexPairs(const std::string &indexPath) {
    std::vector<IRIndexPair> found;
    // Any error the index check finds fails the test here, not only a mismatch of the pairs.
    CheckResult result = checkIndexImage(readFile(indexPath), &found);
    EXPECT_EQ(result.counts.errors, 0u) << joined(result.lines);
    std::vector<Pair> pairs;
    for (const IRIndexPair &p : found)
        pairs.emplace_back(p.name, p.iid, p.kind);
    return sorted(pairs);
}

struct HeaderWords {
    uint32_t root, freeHead, signature, number, stamp;
};

HeaderWords headerOf(const std::string &path) {
    std::vector<char> bytes = readFile(path);
    return {wordAt(bytes, IR_HDR_ROOT), wordAt(bytes, IR_HDR_FREE_HEAD), wordAt(bytes, IR_HDR_INDEX_SIGNATURE),
            wordAt(bytes, IR_HDR_INDEX_NUMBER), wordAt(bytes, IR_HDR_INDEX_TIME)};
}

std::string indexPathOf(const std::string &path, uint32_t number) {
    // The name returned by irIndexFileName is owned by the caller and released with VEQFree once
    // copied.
    char *name = irIndexFileName(path.c_str(), number);
    std::string text = name;
    VEQFree(name);
    return text;
}

void setWordOf(const std::string &path, uint32_t offset, uint32_t value) {
    std::vector<char> bytes = readFile(path);
    // The ASSERT returns from this function only; the caller goes on.
    ASSERT_GE(bytes.size(), offset + 4u);
    putIntInBuf(bytes.data() + offset, static_cast<int32_t>(value));
    writeFile(path, bytes);
}

// Stamps the header with the index file's time as it is now.
void restamp(const std::string &path, const std::string &indexPath) {
    // Makes a changed index pass the header's time check again, so the test's other change is the
    // only thing left to make it stale.
    struct stat status;
    ASSERT_EQ(stat(indexPath.c_str(), &status), 0);
    setWordOf(path, IR_HDR_INDEX_TIME, irIndexTimeStamp(&status));
}

// Nanosecond modification time, used to prove that a run touched neither file.
struct timespec modified(const std::string &path) {
    struct stat status;
    EXPECT_EQ(stat(path.c_str(), &status), 0);
    return status.st_mtim;
}

// The index the header names is fresh by the program's exact rule and holds
// every name reachable from the root; ircheck finds no error in the file.
void expectFreshAndWhole(const std::string &path) {
    // The header's number must be from 1 to IR_INDEX_MAX_NUMBER. The index's word 0 must equal the
    // header's signature, and its words 4 and 8 must both equal the index's size. The header's
    // stamp must match the index file's time exactly.
    HeaderWords header = headerOf(path);
    ASSERT_GE(header.number, 1u);
    ASSERT_LE(header.number, IR_INDEX_MAX_NUMBER);
    std::string indexPath = indexPathOf(path, header.number);
    std::vector<char> index = readFile(indexPath);
    ASSERT_GE(index.size(), IR_INDEX_PAGE_SIZE);
    EXPECT_EQ(wordAt(index, 0), header.signature);
    EXPECT_EQ(wordAt(index, 4), index.size());
    EXPECT_EQ(wordAt(index, 8), index.size());
    struct stat status;
    ASSERT_EQ(stat(indexPath.c_str(), &status), 0);
    EXPECT_EQ(header.stamp, irIndexTimeStamp(&status));
    EXPECT_EQ(indexPairs(indexPath), namesOf(path));
    std::string output;
    EXPECT_EQ(runProgram({IRCHECK_PROGRAM, path}, &output), 0) << output;
    // ircheck must also print no "error" at all, even with status 0.
    EXPECT_EQ(output.find("error"), std::string::npos) << output;
}

std::string notRebuilt(const std::string &path, const std::string &indexPath) {
    return "The name index of " + path + " could not be rebuilt.\nThe index file concerned is " + indexPath + ".\n";
}

class E2EReindex : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = dir.path("repo.ir");
};

// The first run adds an index without moving the root or the free list. The second run must leave
// both files byte for byte and their nanosecond times as they were.
TEST_F(E2EReindex, AFileWithoutIndexGetsANewOneAndASecondRunChangesNothing) {
    writeRepository(path);
    HeaderWords before = headerOf(path);
    Outcome run = reindex({path});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "");
    expectFreshAndWhole(path);
    HeaderWords after = headerOf(path);
    EXPECT_EQ(after.root, before.root);
    EXPECT_EQ(after.freeHead, before.freeHead);

    std::string indexPath = indexPathOf(path, after.number);
    std::vector<char> file = readFile(path), index = readFile(indexPath);
    struct timespec fileTime = modified(path), indexTime = modified(indexPath);
    run = reindex({path});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(readFile(path), file);
    EXPECT_EQ(readFile(indexPath), index);
    struct timespec fileTimeAfter = modified(path), indexTimeAfter = modified(indexPath);
    EXPECT_TRUE(fileTime.tv_sec == fileTimeAfter.tv_sec && fileTime.tv_nsec == fileTimeAfter.tv_nsec);
    EXPECT_TRUE(indexTime.tv_sec == indexTimeAfter.tv_sec && indexTime.tv_nsec == indexTimeAfter.tv_nsec);
}

// A stale index is rebuilt under its own name; one whose file is gone is
// replaced by a new one.
TEST_F(E2EReindex, StaleIndexesAreRebuilt) {
    // spoil makes one kind of staleness. sameName requires the rebuilt index to keep the header's
    // number.
    const struct {
        const char *what;
        std::function<void(const std::string &indexPath)> spoil;
        bool sameName;
    } cases[] = {
        {"signature", [&](const std::string &) { setWordOf(path, IR_HDR_INDEX_SIGNATURE, headerOf(path).signature ^ 1); },
         true},
        {"size",
         [&](const std::string &indexPath) {
             // The index grows by one page and is restamped, so its size is the only thing that
             // disagrees.
             std::vector<char> bytes = readFile(indexPath);
             bytes.resize(bytes.size() + IR_INDEX_PAGE_SIZE);
             writeFile(indexPath, bytes);
             restamp(path, indexPath);
         },
         true},
        {"time one second off", [&](const std::string &) { setWordOf(path, IR_HDR_INDEX_TIME, headerOf(path).stamp + 1); },
         true},
        {"time one hour off", [&](const std::string &) { setWordOf(path, IR_HDR_INDEX_TIME, headerOf(path).stamp + 3600); },
         true},
        {"index file gone", [&](const std::string &indexPath) { std::filesystem::remove(indexPath); }, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a new repository file with a freshly built index.
        std::filesystem::remove(path);
        writeRepository(path);
        std::string indexPath = freshIndex(path);
        uint32_t number = headerOf(path).number;
        c.spoil(indexPath);
        Outcome run = reindex({path});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.output, "");
        if (c.sameName) {
            EXPECT_EQ(headerOf(path).number, number);
        }
        expectFreshAndWhole(path);
        // The index file is separate from the repository, so it is removed here to leave nothing
        // for the next case.
        std::filesystem::remove(indexPathOf(path, headerOf(path).number));
    }
}

// Page 0's bytes in use against its size: 70 % stays, 50 % is rebuilt.
TEST_F(E2EReindex, AnIndexLessThanSixtyPercentFullIsRebuilt) {
    for (uint32_t percent : {70u, 50u}) {
        SCOPED_TRACE(percent);
        std::filesystem::remove(path);
        writeRepository(path);
        std::string indexPath = freshIndex(path);
        uint32_t size = static_cast<uint32_t>(readFile(indexPath).size());
        // Word 8 is page 0's bytes in use. For an index of 8192 bytes, 70 % writes 5734 and 50 %
        // writes 4096.
        setWordOf(indexPath, 8, size * percent / 100);
        restamp(path, indexPath);
        std::vector<char> file = readFile(path), index = readFile(indexPath);
        EXPECT_EQ(reindex({path}).output, "");
        if (percent == 70) {
            EXPECT_EQ(readFile(path), file);
            EXPECT_EQ(readFile(indexPath), index);
        } else {
            // The rebuild keeps the number the header held before.
            EXPECT_EQ(headerOf(path).number, wordAt(file, IR_HDR_INDEX_NUMBER)) << "under the same name";
            expectFreshAndWhole(path);
        }
        std::filesystem::remove(indexPath);
    }
}

TEST_F(E2EReindex, TheReportTellsWhichIndexEachFileUses) {
    writeRepository(path);
    std::string indexed = dir.path("indexed.ir");
    writeRepository(indexed);
    std::string indexPath = freshIndex(indexed);
    std::string beyond = dir.path("beyond.ir"), gone = dir.path("gone.ir"), missing = dir.path("missing.ir");
    writeRepository(beyond);
    // beyond has a number of 10000 and gone a number of 77 whose file is removed. The report says
    // "uses no name index" for both.
    setWordOf(beyond, IR_HDR_INDEX_NUMBER, 10000);
    writeRepository(gone);
    setWordOf(gone, IR_HDR_INDEX_NUMBER, 77);
    std::filesystem::remove(indexPathOf(gone, 77));
    std::vector<char> before = readFile(indexed);

    std::string expected = path + " uses no name index.\n" + indexed + " uses the name index " + indexPath + ".\n" +
                           beyond + " uses no name index.\n" + gone + " uses no name index.\n" +
                           "The repository file " + missing + " cannot be opened.\n";
    // The file list after "-f" glued, after "-f" apart, and after "-F" all give the same report. A
    // file that cannot be opened gets its message and the status stays 0.
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"-f" + path, indexed, beyond, gone, missing},
             {"-f", path, indexed, beyond, gone, missing},
             {"-F", path, indexed, beyond, gone, missing},
         }) {
        SCOPED_TRACE(args[0]);
        Outcome run = reindex(args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.output, expected);
    }
    // With no files named, -f reports on VEQIR's list, and the trailing empty entry is skipped.
    Outcome run = reindex({"-f"}, {{"VEQIR", path + ";" + indexed + ";"}});
    EXPECT_EQ(run.output, path + " uses no name index.\n" + indexed + " uses the name index " + indexPath + ".\n");
    // A report writes nothing: indexed keeps its bytes and path keeps number 0.
    EXPECT_EQ(readFile(indexed), before);
    EXPECT_EQ(headerOf(path).number, 0u) << "a report changes nothing";
}

TEST_F(E2EReindex, WithoutArgumentsTheFilesOfVeqirAreRebuilt) {
    std::string other = dir.path("other.ir");
    writeRepository(path);
    writeRepository(other);
    // The empty entry between ";;" is skipped, and both named files are rebuilt.
    Outcome run = reindex({}, {{"VEQIR", path + ";;" + other}});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "");
    expectFreshAndWhole(path);
    expectFreshAndWhole(other);

    const char *none = "No repository file is named: name the files or set VEQIR.\n";
    // VEQIR unset, empty, or only ";" all give the same message with status 0, whether rebuilding
    // or reporting.
    for (const auto &[args, veqir] : std::vector<std::pair<std::vector<std::string>, std::optional<std::string>>>{
             {{}, std::nullopt}, {{}, ""}, {{"-f"}, std::nullopt}, {{"-F"}, ";"}}) {
        run = reindex(args, {{"VEQIR", veqir}});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.output, none);
    }
}

// Texts come from the message file; without it, or where its text's inserts
// differ from the built-in ones, the built-in text is printed.
TEST_F(E2EReindex, MessagesFallBackToTheBuiltInTexts) {
    std::string missing = dir.path("missing.ir");
    std::string builtin = "The repository file " + missing + " cannot be opened.\n";
    // A DPATH with no irhs.msg and a PATH of a missing directory leave no message file to find.
    Outcome run = reindex({missing}, {{"DPATH", dir.path("")}, {"PATH", "/nonexistent"}});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, builtin);

    std::string messages = dir.path("irhs.msg");
    // IRH0249E carries inserts that differ from the built-in text's and is refused. IRH0254E's
    // "\\n" puts a backslash and n in the file, and the program prints that as a line end.
    std::string text = "IRH messages\nIRH0249E: cannot open %1 %n\nIRH0254E: none named\\n\n";
    writeFile(messages, std::vector<char>(text.begin(), text.end()));
    run = reindex({missing}, {{"DPATH", dir.path("")}});
    EXPECT_EQ(run.output, builtin) << "a text that writes is refused";
    run = reindex({}, {{"DPATH", dir.path("")}});
    EXPECT_EQ(run.output, "none named\n") << "the file's own text";
}

// Damage in the file ends its rebuild with a message, never a crash or a
// hang, and the next file is still rebuilt.
TEST_F(E2EReindex, DamagedFilesGiveTheirMessages) {
    // sound follows each damaged file in the same run, proving that a failure on one file does not
    // stop the next.
    std::string sound = dir.path("sound.ir");
    writeRepository(sound);
    struct Case {
        const char *what;
        std::function<void()> make;
        bool cutShort = false;
    };
    // A root directory listing one constant, one of its words then spoilt.
    auto spoiledRoot = [&](uint32_t offset, uint32_t value) {
        // offset and value are copied because the returned function runs after spoiledRoot has
        // returned.
        return [&, offset, value] {
            DefWriter writer(path);
            uint32_t c = writer.fixed(KindConstant, "c", 0, 0, 0);
            uint32_t root = writer.directory({{c, KindConstant, "c"}});
            writer.setWord(root + offset, value);
            writer.setRoot(root);
        };
    };
    const Case cases[] = {
        {"a header cut short", [&] { writeFile(path, std::vector<char>(20, 0)); }, true},
        {"a count past the record", spoiledRoot(8, 2)},
        {"a name length past the file", spoiledRoot(20, 0x7ffffff0)},
        {"a container whose name runs past its record",
         [&] {
             DefWriter writer(path);
             uint32_t m = writer.fixed(KindModule, "m", 0, 0, 0, 0);
             writer.setWord(m + 8, 1000);
             writer.setRoot(writer.directory({{m, KindModule, "m"}}));
         }},
        {"a directory outside the file",
         [&] {
             DefWriter writer(path);
             uint32_t m = writer.fixed(KindModule, "m", 0, 0, 0, 1u << 30);
             writer.setRoot(writer.directory({{m, KindModule, "m"}}));
         }},
        {"a root that names no directory",
         [&] {
             DefWriter writer(path);
             writer.setRoot(writer.fixed(KindConstant, "c", 0, 0, 0));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(path);
        c.make();
        Outcome run = reindex({path, sound});
        EXPECT_EQ(run.status, 0);
        // Only the cut-short header gets the header message. Every other case names the index file
        // from the header's number.
        std::string expected = c.cutShort ? "The header of the repository file " + path + " cannot be read.\n"
                                          : notRebuilt(path, indexPathOf(path, headerOf(path).number));
        EXPECT_EQ(run.output, expected);
        expectFreshAndWhole(sound);
        std::filesystem::remove(indexPathOf(sound, headerOf(sound).number));
        // Setting sound's number back to 0 makes the next case build a new index for it.
        setWordOf(sound, IR_HDR_INDEX_NUMBER, 0);
    }
}

// A module whose directory lists the module itself: each name is indexed once.
TEST_F(E2EReindex, ADirectoryListingItsAncestorIsIndexedOnce) {
    uint32_t m, x, n;
    {
        DefWriter writer(path);
        x = writer.fixed(KindConstant, "x", 0, 0, 0);
        m = writer.fixed(KindModule, "m", 0, 0, 0, 0);
        n = writer.fixed(KindModule, "n", 0, 0, 0, 0);
        uint32_t inner = writer.directory({{x, KindConstant, "x"}, {m, KindModule, "m"}, {n, KindModule, "n"}});
        // m is written before inner can list it, so its directory word is patched afterwards. m's
        // directory then lists x, m itself and n.
        writer.setWord(m + 12 + 1 + 17, inner);
        // n lists the root's own directory's members again.
        uint32_t root = writer.directory({{m, KindModule, "m"}});
        writer.setWord(n + 12 + 1 + 17, inner);
        writer.setRoot(root);
    }
    Outcome run = reindex({path});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "");
    // Despite the cycles through m and through n, each of the three names appears once.
    std::vector<Pair> expected = sorted({{"m", m, KindModule}, {"n", n, KindModule}, {"x", x, KindConstant}});
    EXPECT_EQ(indexPairs(indexPathOf(path, headerOf(path).number)), expected);
}

TEST_F(E2EReindex, ALockedFileIsPassedOverUnlessLocksAreOff) {
    writeRepository(path);
    std::vector<char> before = readFile(path);
    {
        // Holder keeps the save lock range for the whole block. The first run passes over the file
        // silently and leaves it unchanged.
        Holder holder(path, IR_SAVE_LOCK_OFFSET, IR_LOCK_LENGTH);
        ASSERT_TRUE(holder.holding());
        Outcome run = reindex({path});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.output, "");
        EXPECT_EQ(readFile(path), before);
        // With "n" in VEQIR_OPTIONS the lock is not honoured, and this run is the one that makes
        // the file fresh.
        run = reindex({path}, {{"VEQIR_OPTIONS", "n"}});
        EXPECT_EQ(run.output, "");
    }
    expectFreshAndWhole(path);
}

// Names of any length, and any number of files.
TEST_F(E2EReindex, LongNamesAndManyFilesAreAllHandled) {
    std::string deep = dir.path("");
    // The directory grows in 61-character steps until its path is at least 520 characters. With
    // 104 more files, 105 files are given in one run.
    while (deep.size() < 520)
        deep += std::string(60, 'd') + "/";
    std::filesystem::create_directories(deep);
    std::vector<std::string> files{deep + "long.ir"};
    for (int i = 0; i < 104; ++i)
        files.push_back(dir.path("f" + std::to_string(i) + ".ir"));
    for (const std::string &file : files)
        writeRepository(file);
    Outcome run = reindex(files);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "");
    for (const std::string &file : files)
        EXPECT_NE(headerOf(file).number, 0u) << file;
    expectFreshAndWhole(files.front());
    expectFreshAndWhole(files.back());
}

// A full disk and a directory the program may not write: messages 252 and
// 253, status 0.
TEST_F(E2EReindex, AnIndexThatCannotBeWrittenIsReported) {
    writeRepository(path);
    Outcome run = reindex({path}, {}, [] {
        // With SIGXFSZ ignored, a write past the 1536-byte limit fails instead of killing the
        // child, so the program reports it and ends with status 0.
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {1536, 1536};
        setrlimit(RLIMIT_FSIZE, &limit);
    });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, notRebuilt(path, indexPathOf(path, headerOf(path).number)));

    std::string closed = dir.path("closed");
    std::filesystem::create_directory(closed);
    std::string inside = closed + "/repo.ir";
    writeRepository(inside);
    ASSERT_EQ(chmod(inside.c_str(), 0666), 0);
    // The directory is made read-only, so nothing new can be created in it, while the repository
    // inside stays writable.
    ASSERT_EQ(chmod(closed.c_str(), 0555), 0);
    ASSERT_EQ(chmod(std::filesystem::path(closed).parent_path().c_str(), 0755), 0);
    // Root writes anywhere: the child runs as nobody instead, a copy of the
    // program that nobody can reach wherever the checkout lies.
    veqtest::StagedProgram staged(IRREINDEX_PROGRAM, VEQ_LIBRARY_DIR, {std::string(IRHS_MSG_DIR) + "/irhs.msg"});
    ASSERT_FALSE(staged.program().empty()) << staged.why();
    run = reindex({inside}, stagedSettings(staged), [] {
        // Only a root child changes to user and group 65534. If that change fails, status 2 makes
        // the check below fail.
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            _exit(2);
    }, staged.program());
    // Write permission is restored so the temporary directory can be removed.
    chmod(closed.c_str(), 0755);
    EXPECT_EQ(run.status, 0);
    // The message names the directory, with its trailing '/', as the index file concerned, and the
    // header keeps number 0.
    EXPECT_EQ(run.output, notRebuilt(inside, closed + "/"));
    EXPECT_EQ(headerOf(inside).number, 0u);
}

// Whether another open of the file holds any byte of the range.
bool heldElsewhere(const std::string &path, off_t start, off_t length) {
    // F_OFD_GETLK on a new open of the file reports locks held through any other open, in this
    // process or another one. A failed open gives false.
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    bool held = fd >= 0 && fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    if (fd >= 0)
        close(fd);
    return held;
}

using E2EReindexSaves = SaveTest;

// irreindex is stopped while it holds the save lock of a file another
// process saves into: that save gets code 8, the next one succeeds, and
// neither the rebuild nor the save undoes the other's words.
TEST_F(E2EReindexSaves, ASaveDuringARebuildGetsEightAndSucceedsAfterwards) {
    std::vector<DefNode> modules;
    // 3000 modules make the rebuild long enough for the loop to catch it while it holds the lock.
    for (int i = 0; i < 3000; ++i)
        modules.push_back({KindModule, "m" + std::to_string(i)});
    DefWriter(path).tree(modules);
    Updating file(path);
    // P exists only in the open file until a save succeeds.
    ASSERT_TRUE(module(file.container(), "P", {{"v", "1"}}));
    // Attempts until one catches it there, however a loaded machine
    // schedules the two processes.
    bool caught = veqtest::eventually([&] {
        // The number is reset to 0 so every attempt rebuilds instead of finding a fresh index.
        setWordOf(path, IR_HDR_INDEX_NUMBER, 0);
        int output = -1;
        pid_t pid = startReindex({path}, &output);
        // Polls until the child holds the save lock or ends. kill(pid, 0) still succeeds on an
        // ended child that has not been reaped, hence the waitpid with WNOHANG.
        while (!heldElsewhere(path, IR_SAVE_LOCK_OFFSET, IR_LOCK_LENGTH) && kill(pid, 0) == 0) {
            int status;
            if (waitpid(pid, &status, WNOHANG) == pid)
                break;
        }
        kill(pid, SIGSTOP);
        // Caught between taking the save lock and giving up the allocator
        // lock, it would keep a saver waiting a second first: not counted.
        bool there = heldElsewhere(path, IR_SAVE_LOCK_OFFSET, IR_LOCK_LENGTH) &&
                     !heldElsewhere(path, IR_ALLOCATOR_LOCK_OFFSET, IR_LOCK_LENGTH);
        // While the child is stopped holding the save lock, the save must fail with
        // IR_OPEN_SAVE_LOCKED and write no byte.
        if (there) {
            std::vector<char> image = readFile(path);
            file->saveIRFile(&ev);
            EXPECT_EQ(codeOf(&ev), IR_OPEN_SAVE_LOCKED);
            EXPECT_EQ(readFile(path), image) << "nothing was written";
        }
        kill(pid, SIGCONT);
        Outcome run = finishReindex(pid, output);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.output, "");
        // An attempt that did not catch the child returns false, and eventually tries again.
        return there;
    });
    ASSERT_TRUE(caught);
    HeaderWords rebuilt = headerOf(path);
    // Once the rebuild has finished, the save succeeds and keeps the index number the rebuild
    // wrote.
    file->saveIRFile(&ev);
    ASSERT_EQ(codeOf(&ev), 0);
    HeaderWords saved = headerOf(path);
    EXPECT_EQ(saved.number, rebuilt.number) << "the save keeps the new index";

    // A further rebuild moves neither the root nor the free list. The tree holds the 3000 modules
    // plus P, and the full check finds no error.
    EXPECT_EQ(reindex({path}).output, "");
    HeaderWords after = headerOf(path);
    EXPECT_EQ(after.root, saved.root);
    EXPECT_EQ(after.freeHead, saved.freeHead);
    expectFreshAndWhole(path);
    std::vector<std::string> tree = treeOf(path);
    EXPECT_EQ(tree.size(), modules.size() + 1);
    EXPECT_NE(std::find(tree.begin(), tree.end(), "::P 4 v=1"), tree.end());
    CheckResult check = checkAll(path);
    EXPECT_EQ(check.counts.errors, 0u) << joined(check.lines);
}

} // namespace
