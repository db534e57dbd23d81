// veqidl end to end: which plug-ins run in which order, what they are
// given, the preprocessor run and its failures, names that a shell would
// read as commands, and the exit status.
#include "support.h"

#include <filesystem>

namespace {

using drivertest::grep;
using drivertest::Result;
using drivertest::Scratch;
using Lines = std::vector<std::string>;

// A source that includes the root interface file each Scratch writes as veqobject.idl and declares
// one interface A; the tests that compile it expect the single entry "A" with base "a".
const char kClassA[] = "#include \"veqobject.idl\"\ninterface A : VEQObject { void f(in long x); };\n";

// The base names of the plug-ins the verbose messages say were loaded.
Lines loaded(const std::string &err) {
    Lines names;
    for (const std::string &line : grep(err, "Loading the emitter library")) {
        // The library path is the last quoted text on the line, so rfind('"') finds its closing
        // quote and the slash before that quote marks where the base name starts; for a line
        // ending in "/d/emitaa.so" this gives emitaa.so.
        size_t end = line.rfind('"');
        size_t start = line.rfind('/', end);
        names.push_back(line.substr(start + 1, end - start - 1));
    }
    return names;
}

// The list mixes ';' and a blank as separators and upper-case keys, and names ir after the others,
// yet ir is loaded once and first.
TEST(DriverEmitters, CheckFirstThenTheListedKeysLowerCasedIrOnlyOnce) {
    Scratch s;
    s.write("a.idl", kClassA);
    Result r = s.run({"-v", "-s", "bb;AA ir", "a.idl"});
    ASSERT_EQ(r.status, 0) << r.err;
    // ir comes before the check plug-in, and the listed keys follow in list order with their names
    // lower-cased.
    EXPECT_EQ(loaded(r.err), (Lines{"emitir.so", "emitchk.so", "emitbb.so", "emitaa.so"}));
    // Each plug-in gets its whole begin, mods, entry and end sequence before the next one begins,
    // and no chk lines are logged under the default prefix.
    EXPECT_EQ(s.log(), (Lines{"ir begin -", "ir mods - -", "ir entry A base=a", "ir end",
                              "bb begin -", "bb mods - -", "bb entry A base=a", "bb end",
                              "aa begin -", "aa mods - -", "aa entry A base=a", "aa end"}));
}

TEST(DriverEmitters, ListAndPrefixComeFromTheEnvironmentUnlessGiven) {
    Scratch s;
    s.write("a.idl", kClassA);
    // With no -s, the list is taken from VQEMIT.
    s.env["VQEMIT"] = "BB";
    Result r = s.run({"-v", "a.idl"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(loaded(r.err), (Lines{"emitchk.so", "emitbb.so"}));
    // A list given with -s replaces the VQEMIT one for this run only.
    r = s.run({"-v", "-s", "aa", "a.idl"});
    EXPECT_EQ(loaded(r.err), (Lines{"emitchk.so", "emitaa.so"}));

    // Another prefix: its own check stand-in runs in place of emitchk.so.
    s.env["VQEMITPREFIX"] = "TLOG";
    // Called only to delete the log, so that the next grep sees this run's lines alone.
    s.log();
    r = s.run({"-s", "aa", "a.idl"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The check plug-in's entry line comes before aa's for the same entry A.
    EXPECT_EQ(grep(s.read("log"), "entry"), (Lines{"chk entry A base=a", "aa entry A base=a"}));
    s.log();
    // -e wins over VQEMITPREFIX; a directory in it is searched as named.
    r = s.run({"-v", "-e", DRIVER_PLUGIN_DIR "/emit", "-s", "aa", "a.idl"});
    EXPECT_NE(r.status, 0) << r.err; // emitchk.so is not in that directory
    // Exactly one fatal error: the call stops at the first library it cannot find.
    EXPECT_EQ(grep(r.err, "fatal error").size(), 1u);
    // The prefix is joined directly to the key: DRIVER_PLUGIN_DIR "/emit" plus "chk.so" is the
    // path the message has to name.
    EXPECT_NE(r.err.find(DRIVER_PLUGIN_DIR "/emitchk.so"), std::string::npos) << r.err;
}

// With neither -s nor VQEMIT, the keys h and ih are sought; the test shows this through the
// message for the first one that is missing.
TEST(DriverEmitters, DefaultListIsHAndIh) {
    Scratch s;
    s.write("a.idl", kClassA);
    // Replaces the Scratch default, which also names the installed library directory, so that only
    // the test plug-ins can be found.
    s.env["LIBPATH"] = DRIVER_PLUGIN_DIR;
    s.env["PATH"] = "/usr/bin:/bin";
    Result r = s.run({"-m", "nochk", "a.idl"});
    EXPECT_NE(r.status, 0);
    // The first of them that is missing ends the call before any compile.
    EXPECT_EQ(grep(r.err, "fatal error: Cannot find the emitter library \"emith.so\"").size(), 1u) << r.err;
    // No plug-in ran at all, so the log file was never written.
    EXPECT_TRUE(s.log().empty());
}

TEST(DriverEmitters, MissingPluginIsFatalAndNothingIsCompiled) {
    Scratch s;
    s.write("a.idl", kClassA);
    // aa exists and zz does not; finding that zz is missing still comes before any compile.
    Result r = s.run({"-s", "aa;zz", "a.idl"});
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(grep(r.err, "fatal error: Cannot find the emitter library \"emitzz.so\"").size(), 1u) << r.err;
    EXPECT_TRUE(s.log().empty());
    // No preprocessor output is left in the run's TMPDIR.
    EXPECT_TRUE(s.temporaries().empty());
}

TEST(DriverEmitters, CompanionsModifiersAndStars) {
    Scratch s;
    s.write("a.idl", kClassA);
    // Asking for hc also loads its companion dtm, which comes before hc.
    Result r = s.run({"-v", "-s", "hc", "a.idl"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(loaded(r.err), (Lines{"emitchk.so", "emitdtm.so", "emithc.so"}));
    // The grep for "hc " keeps out dtm's lines. hc begins with addstar set, and its mods show
    // noqualifytypes and kzr, none of which this call passed.
    EXPECT_EQ(grep(s.read("log"), "hc "), (Lines{"hc begin addstar -", "hc mods noqualifytypes kzr",
                                                 "hc entry A base=a", "hc end"}));
    s.log();
    r = s.run({"-v", "-s", "xc;aa", "a.idl"});
    ASSERT_EQ(r.status, 0) << r.err;
    // xc likewise brings in xtm ahead of itself, and the key listed after it keeps its place.
    EXPECT_EQ(loaded(r.err), (Lines{"emitchk.so", "emitxtm.so", "emitxc.so", "emitaa.so"}));
    // aa runs in the same call as xc but sees neither modifier.
    EXPECT_EQ(grep(s.read("log"), "aa mods"), (Lines{"aa mods - -"}));
    // The addstar setting reaches the front-end command that -v prints on stdout, once.
    EXPECT_EQ(grep(r.out, "-maddstar").size(), 1u) << r.out;
    s.log();
    r = s.run({"-s", "hh", "a.idl"});
    // hh gets noqualifytypes but not kzr.
    EXPECT_EQ(grep(s.read("log"), "hh mods"), (Lines{"hh mods noqualifytypes -"}));
}

TEST(DriverEmitters, RepositoryUpdateRunsIrFirstOverSimpleNames) {
    Scratch s;
    s.write("m.idl", "#include \"veqobject.idl\"\nmodule M { interface I : VEQObject {}; };\n");
    // -u puts the repository emitter ir ahead of the listed aa, and both begin lines show
    // updateir.
    Result r = s.run({"-u", "-s", "aa", "m.idl"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The repository emitter sees the module's contents unqualified, the
    // emitters after it qualified.
    EXPECT_EQ(s.log(), (Lines{"ir begin updateir", "ir mods - -", "ir entry M base=m", "ir entry I base=m", "ir end",
                              "aa begin updateir", "aa mods - -", "aa entry M base=m", "aa entry M_I base=m",
                              "aa end"}));
}

TEST(DriverFiles, TwoFilesWhereTheFirstFailsAreBothCompiled) {
    Scratch s;
    // The declaration of f is cut off, so a.idl has a syntax error.
    s.write("a.idl", "interface A : VEQObject { void f( };\n");
    s.write("b.idl", "#include \"veqobject.idl\"\ninterface B : VEQObject {};\n");
    Result r = s.run({"-s", "aa", "a.idl", "b.idl"});
    EXPECT_NE(r.status, 0);
    // The first line that mentions a.idl is the bare name, printed ahead of that file's messages.
    EXPECT_EQ(grep(r.err, "a.idl:").front(), "a.idl:");
    EXPECT_EQ(grep(r.err, "b.idl:").size(), 1u);
    // Only b.idl reaches the emitters; the failed file emits nothing, but the status still reports
    // its failure.
    EXPECT_EQ(grep(s.read("log"), "entry"), (Lines{"aa entry B base=b"}));
    // Suppresses the file-name lines; the same file is compiled twice to check that none appear.
    s.env["VQNOPRINTNAME"] = "1";
    r = s.run({"-s", "aa", "b.idl", "b.idl"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(grep(r.err, "b.idl:").empty()) << r.err;
    EXPECT_TRUE(s.temporaries().empty());
}

TEST(DriverFiles, StemsOutputBasesAndTheSingleInput) {
    Scratch s;
    std::filesystem::create_directories(s.path("src"));
    std::filesystem::create_directories(s.path("out"));
    s.write("src/a.idl", "#include \"../veqobject.idl\"\ninterface A : VEQObject {};\n");
    s.write("src/b.idl", "#include \"../veqobject.idl\"\ninterface B : VEQObject {};\n");
    // Beside the source; a name without extension finds the .idl file.
    Result r = s.run({"-s", "aa", "-m", "logfile", "src/a", "src/b.idl"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The base is the source path without its extension, kept relative as given.
    EXPECT_EQ(grep(s.read("log"), "entry"), (Lines{"aa entry A base=src/a", "aa entry B base=src/b"}));
    // With logfile, the plug-in writes each entry's name into base plus "." plus its key.
    EXPECT_EQ(s.read("src/a.aa"), "A\n");
    s.log();
    // -d puts the output into a directory; -i into the current one.
    r = s.run({"-s", "aa", "-d", "out", "src/a.idl"});
    // With -d, the base becomes the directory plus the source's stem.
    EXPECT_EQ(grep(s.read("log"), "entry"), (Lines{"aa entry A base=out/a"}));
    s.log();
    // -i takes src/b.idl as its value, so the base loses its directory. The trailing name is
    // neither compiled nor reported, and the status stays 0.
    r = s.run({"-s", "aa", "-i", "src/b.idl", "ignored.idl"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(grep(s.read("log"), "entry"), (Lines{"aa entry B base=b"}));
    // A missing source is error 29 and fails the call.
    r = s.run({"-s", "aa", "src/nothere.idl"});
    EXPECT_NE(r.status, 0);
    // The error names the file exactly as it was given.
    EXPECT_EQ(grep(r.err, "error: Cannot find the file \"src/nothere.idl\"").size(), 1u) << r.err;
}

TEST(DriverFiles, EachEmitterStartsItsFilesFreshAndAppendsAcrossEntries) {
    Scratch s;
    s.write("t.idl", "#include \"veqobject.idl\"\ninterface A : VEQObject {};\ninterface B : VEQObject {};\n");
    // A stale emit file from an earlier run, which the test expects to be replaced.
    s.write("t.bb", "left over\n");
    Result r = s.run({"-s", "aa;bb", "-m", "logfile", "t.idl"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Both entries land in one file in entry order, with nothing kept from before: the file is
    // started fresh at the first entry and appended to afterwards.
    EXPECT_EQ(s.read("t.aa"), "A\nB\n");
    EXPECT_EQ(s.read("t.bb"), "A\nB\n");
    EXPECT_EQ(grep(s.read("log"), "aa "), (Lines{"aa begin -", "aa mods - -", "aa entry A base=t",
                                                 "aa entry B base=t", "aa end"}));
}

TEST(DriverFiles, AClassWithAnotherFileStemStopsTheEmitters) {
    Scratch s;
    s.write("t.idl", "#include \"veqobject.idl\"\ninterface A : VEQObject {};\n"
                     "interface B : VEQObject { implementation { filestem = other; }; };\n");
    // nochk leaves the check plug-in out, so the file-stem error is the one that shows.
    Result r = s.run({"-s", "aa", "-m", "nochk", "t.idl"});
    EXPECT_NE(r.status, 0);
    // The message names both stems, the class's and the source's.
    EXPECT_EQ(grep(r.err, "error: The file stem \"other\" differs from \"t\"").size(), 1u) << r.err;
    // The first entry chose the base; the second one is not emitted.
    EXPECT_EQ(grep(s.read("log"), "entry"), (Lines{"aa entry A base=t"}));
}

TEST(DriverPreprocessor, VerboseShowsTheCommandsWithDefinitions) {
    Scratch s;
    s.write("a.idl", "#include \"veqobject.idl\"\n#ifdef WITH_A\ninterface A : VEQObject {};\n#endif\n"
                     "#ifdef __VEQIDL__\ninterface V : VEQObject {};\n#endif\n");
    // Split at ';' into one -I each, in order.
    s.env["VQINCLUDE"] = "inc1;inc2";
    Result r = s.run({"-v", "-s", "aa", "-DWITH_A", "-I", "extra", "a.idl"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The expected order is: -D_WIN32, the VQINCLUDE directories, the version define, __VEQIDL__,
    // the user's -D and -I options in the order given, then -C and the file.
    EXPECT_EQ(grep(r.err, "Preprocessor command: cpp -D_WIN32 -Iinc1 -Iinc2 -D__VEQIDL_VERSION_1__ -D__VEQIDL__ "
                          "-DWITH_A -Iextra -C a.idl")
                  .size(),
              1u)
        << r.err;
    // With -v, the front-end command is printed on stdout, and it carries the preprocessed file as
    // -mppfile=.
    EXPECT_EQ(grep(r.out, "veqipc -mppfile=").size(), 1u) << r.out;
    // Both interfaces are emitted, so WITH_A and __VEQIDL__ were both defined.
    EXPECT_EQ(grep(s.read("log"), "entry"), (Lines{"aa entry A base=a", "aa entry V base=a"}));
    s.log();
    // CORBA mode drops __VEQIDL__; -c drops -C, a second -c brings it back.
    r = s.run({"-v", "-s", "aa", "-m", "corba", "-c", "a.idl"});
    // The command ends right after the version define, so neither __VEQIDL__ nor -C is present.
    EXPECT_EQ(grep(r.err, "-D__VEQIDL_VERSION_1__ a.idl").size(), 1u) << r.err;
    // -c is also passed on to the front-end command.
    EXPECT_EQ(grep(r.out, " -c ").size(), 1u) << r.out;
    r = s.run({"-v", "-s", "aa", "-c", "-c", "a.idl"});
    // With two -c options, -C is back, and the front end gets no -c.
    EXPECT_EQ(grep(r.err, "-D__VEQIDL__ -C a.idl").size(), 1u) << r.err;
    EXPECT_TRUE(grep(r.out, " -c ").empty()) << r.out;
}

TEST(DriverPreprocessor, TheProjectPreprocessorNextToTheDriver) {
    Scratch s;
    // Removing VEQCPP makes the driver fall back to veqcpp from its own directory.
    s.env["VEQCPP"] = nullptr;
    // The source declares VEQObject itself rather than including the root file.
    s.write("a.idl", "interface VEQObject {};\ninterface A : VEQObject { void f(in long x); };\n");
    Result r = s.run({"-v", "-s", "aa", "a.idl"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The command shows a path ending in /veqcpp with the driver's first definition.
    EXPECT_EQ(grep(r.err, "/veqcpp -D_WIN32").size(), 1u) << r.err;
    EXPECT_EQ(grep(s.read("log"), "entry"), (Lines{"aa entry VEQObject base=a", "aa entry A base=a"}));
}

TEST(DriverPreprocessor, AFailingPreprocessorFailsItsFileOnly) {
    Scratch s;
    s.write("a.idl", kClassA);
    // A script that ends itself with signal 9.
    s.write("kill.sh", "#!/bin/sh\nkill -9 $$\n");
    // Makes the script executable for its owner, so exec can start it.
    std::filesystem::permissions(s.path("kill.sh"), std::filesystem::perms::owner_all);
    struct Case {
        const char *program;
        const char *message;
    };
    // Three failures: a nonzero exit, death by a signal, and a program that does not exist. Each
    // one has its own message.
    for (Case c : {Case{"false", "error: The preprocessor \"false\" ended with status 1; \"a.idl\" is not compiled."},
                   Case{"./kill.sh", "error: The preprocessor \"./kill.sh\" was ended by signal 9"},
                   Case{"/no/such/cpp", "error: The preprocessor \"/no/such/cpp\" could not be started"}}) {
        SCOPED_TRACE(c.program);
        s.env["VEQCPP"] = c.program;
        Result r = s.run({"-s", "aa", "a.idl"});
        // The status is 1 in every case, not 128 plus the signal.
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(grep(r.err, c.message).size(), 1u) << r.err;
        // The failing file is not compiled, and its temporary output file is gone.
        EXPECT_TRUE(s.log().empty());
        EXPECT_TRUE(s.temporaries().empty());
    }
    // The modifier pp names the program (words split at blanks) before VEQCPP.
    s.env["VEQCPP"] = "false";
    // VEQCPP names a program that always fails, so success here shows that pp took its place.
    Result r = s.run({"-v", "-s", "aa", "-m", "pp=cpp -DX=1", "a.idl"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The words of pp come first, ahead of the driver's own definitions.
    EXPECT_EQ(grep(r.err, "Preprocessor command: cpp -DX=1 -D_WIN32").size(), 1u) << r.err;
}

TEST(DriverPreprocessor, NamesWithShellCharactersAreOnlyNames) {
    Scratch s;
    // The names hold ';', "$(...)", a blank, both quote marks and a leading '-'.
    const std::vector<std::string> names = {"a;touch PWNED;.idl", "$(touch PWNED2).idl", "b c.idl",
                                            "q'x\".idl", "-e.idl"};
    for (const std::string &name : names)
        s.write(name, kClassA);
    // Prefixing "./" keeps the last name from being read as an option.
    Result r = s.run({"-s", "aa", "a;touch PWNED;.idl", "$(touch PWNED2).idl", "b c.idl", "q'x\".idl", "./-e.idl"});
    ASSERT_EQ(r.status, 0) << r.err;
    // One entry per file: each name reached the preprocessor and front end whole.
    EXPECT_EQ(grep(s.read("log"), "entry").size(), names.size()) << s.read("log");
    // The commands written inside the names did not run, since neither marker file was created.
    EXPECT_FALSE(s.exists("PWNED"));
    EXPECT_FALSE(s.exists("PWNED2"));
    s.log();
    // After "-" a name may begin with '-': neither program reads it as an option.
    r = s.run({"-s", "aa", "-", "-e.idl"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The base keeps the leading '-'.
    EXPECT_EQ(grep(s.read("log"), "entry"), (Lines{"aa entry A base=-e"}));
}

TEST(DriverOptions, UsageErrorsAndTheExitStatus) {
    Scratch s;
    s.write("a.idl", kClassA);
    Result r = s.run({"-h"});
    // -h prints usage on stderr and exits 0.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(grep(r.err, "Usage: ").size(), 1u) << r.err;
    r = s.run({"-z", "a.idl"});
    // An unknown option exits 1 and also prints usage.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(grep(r.err, "error: Unknown option -z").size(), 1u) << r.err;
    EXPECT_EQ(grep(r.err, "Usage: ").size(), 1u) << r.err;
    // Options end at the first file name: "-v" is a file that is missing.
    r = s.run({"-s", "aa", "a.idl", "-v"});
    EXPECT_EQ(r.status, 1);
    // The stray word gets ".idl" appended, like any name without an extension.
    EXPECT_EQ(grep(r.err, "error: Cannot find the file \"-v.idl\"").size(), 1u) << r.err;
    // a.idl is still compiled before the missing name fails the call.
    EXPECT_EQ(grep(s.read("log"), "entry"), (Lines{"aa entry A base=a"}));
    s.log();
    r = s.run({"-s"});
    EXPECT_EQ(r.status, 1);
    // -s with nothing after it is a usage error with status 1.
    EXPECT_EQ(grep(r.err, "error: The option -s needs a value.").size(), 1u) << r.err;
    r = s.run({"-s", "aa"});
    EXPECT_NE(r.status, 0);
    // Options without a source are a fatal error, and nothing runs.
    EXPECT_EQ(grep(r.err, "fatal error: No source file was given.").size(), 1u) << r.err;
    EXPECT_TRUE(s.log().empty());
}

TEST(DriverOptions, ProgressAndEnvironmentSettings) {
    Scratch s;
    s.write("a.idl", "#include \"veqobject.idl\"\n#ifdef FROM_ENV\ninterface A : VEQObject {};\n#endif\n");
    // -E sets a variable for the run: VEQCPP here defines FROM_ENV, without which A would not be
    // declared. a.idl is given twice, so progress has two steps.
    Result r = s.run({"-%", "-s", "aa", "-E", "VQINCLUDE=.", "-E", "VEQCPP=cpp -DFROM_ENV", "a.idl", "a.idl"});
    ASSERT_EQ(r.status, 0) << r.err;
    // "  0% complete." is 14 characters, and 14 backspaces return to its start. After the first of
    // two files, " 50%" is written and backed over by 4, then "100%" likewise, then a newline.
    EXPECT_EQ(r.err, "  0% complete.\b\b\b\b\b\b\b\b\b\b\b\b\b\b 50%\b\b\b\b100%\b\b\b\b\n");
    EXPECT_EQ(grep(s.read("log"), "entry").size(), 2u);
}

} // namespace

namespace {

// The main job's command: the project's preprocessor, which searches only
// the include directories it is given.
TEST(DriverExample, TheExampleCompilesEndToEnd) {
    Scratch s;
    // Removing VEQCPP uses the project's preprocessor, which needs the example directory given
    // with -I.
    s.env["VEQCPP"] = nullptr;
    // -d with the absolute scratch directory makes every base absolute.
    Result r = s.run({"-I", DRIVER_EXAMPLES, "-s", "aa", "-d", s.dir(), DRIVER_EXAMPLES "/hello.idl"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The example compiles with nothing at all written to stderr.
    EXPECT_EQ(r.err, "");
    // The module comes first, and then its interface with its name qualified by the module.
    EXPECT_EQ(grep(s.read("log"), "entry"),
              (Lines{"aa entry Greetings base=" + s.dir() + "/hello", "aa entry Greetings_Greeter base=" + s.dir() +
                                                                          "/hello"}));
}

} // namespace

namespace {

TEST(DriverEmitters, ManyLongPluginPathsReachTheFrontEnd) {
    Scratch s;
    s.write("a.idl", kClassA);
    // A directory with a long name in capitals: the prefix keeps its
    // directories as given and lower-cases only the plug-in name.
    std::string dir = s.path(std::string(200, 'P'));
    // The link makes the long directory show the test plug-ins.
    std::filesystem::create_directory_symlink(DRIVER_PLUGIN_DIR, dir);
    std::string list;
    // Forty copies of hh, the last one with a trailing ';'.
    for (int i = 0; i < 40; ++i)
        list += "hh;";
    // Each of the 40 plug-in paths is over 200 characters long.
    Result r = s.run({"-m", "nochk", "-e", dir + "/EMIT", "-s", list, "a.idl"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The front end runs the first 32 of the 40.
    EXPECT_EQ(grep(s.read("log"), "hh entry A").size(), 32u);
}

TEST(DriverPreprocessor, NoTemporaryFileIsAnErrorOfTheFile) {
    Scratch s;
    s.write("a.idl", kClassA);
    // Setting TMPDIR here stops run from pointing it at the scratch tmp directory.
    s.env["TMPDIR"] = "/no/such/directory";
    Result r = s.run({"-s", "aa", "a.idl"});
    EXPECT_EQ(r.status, 1);
    // The missing temporary file counts as an error of the file, so the status is 1 rather than a
    // fatal error.
    EXPECT_EQ(grep(r.err, "error: No temporary file for the preprocessor output could be made").size(), 1u) << r.err;
    EXPECT_TRUE(s.log().empty());
}

} // namespace
