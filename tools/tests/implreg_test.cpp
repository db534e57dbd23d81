// implreg as built, in separate processes over a core directory of the
// test's own: the refusals of its command line, its actions one after the
// other and at once, the protocols of -t, class associations, the
// attributes an implementation class declares, the menu on piped input and
// a core that cannot start.
#include "impltest.h"

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using impltest::ImplDir;
using impltest::Outcome;
using impltest::Started;

using Args = std::vector<std::string>;

class E2EImplreg : public ImplDir {
protected:
    // Registers alias with a profile of the default protocol.
    void add(const std::string &alias, Args more = {}) {
        Args args{"-A", "-i", alias, "-t", "h", "1"};
        args.insert(args.end(), more.begin(), more.end());
        Outcome run = implreg(args);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
    }
    std::string show(const std::string &alias) {
        Outcome run = implreg({"-L", "-i", alias});
        EXPECT_EQ(run.status, 0) << run.out;
        return run.out;
    }
};

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

TEST_F(E2EImplreg, RefusedCommandLinesPrintTheirMessageAndEndWithStatusOne) {
    add("taken");
    struct Case {
        Args args;
        long message;
        const char *protocols; // VEQDPROTOCOLS, or NULL for unset
    };
    Args seventeen{"-L"}, seventeenClasses{"-a", "-i", "taken"};
    for (int i = 0; i < 17; ++i) {
        seventeen.insert(seventeen.end(), {"-i", "a" + std::to_string(i)});
        seventeenClasses.insert(seventeenClasses.end(), {"-c", "C" + std::to_string(i)});
    }
    Args manyValues{"-A", "-i", "x", "-e", "ImplementationDef"};
    for (int i = 0; i < 18; ++i)
        manyValues.push_back("v" + std::to_string(i));
    const Case cases[] = {
        {{"-i", "x"}, 134, nullptr},
        {{"-A", "-L"}, 149, nullptr},
        {{"-A", "foo"}, 89, nullptr},
        {{"-A", "-i", "x", "-p"}, 148, nullptr},
        {{"-A", "-i", "x", "-p", "-v", "y"}, 148, nullptr},
        {{"-A", "-i", "x", "-p", "a", "-p", "b"}, 88, nullptr},
        {{"-A", "-i", "x", "-k", "on", "-k", "off"}, 88, nullptr},
        {seventeen, 169, nullptr},
        {seventeenClasses, 170, nullptr},
        {{"-A", "-i", "x", "-m", "maybe"}, 136, nullptr},
        {{"-A", "-x"}, 133, nullptr},
        {{"-A", "-i", "x", "-i", "y"}, 135, nullptr},
        {{"-A", "-i", "taken"}, 93, nullptr},
        {{"-A", "-i", "x", "-f", "/tmp/Ref.dat", "-b", "/tmp/ref.DAT"}, 164, nullptr},
        {{"-D"}, 144, nullptr},
        {{"-D", "-i", "taken", "-c", "C"}, 142, nullptr},
        {{"-L", "-h", "host"}, 142, nullptr},
        {{"-S", "-p", "prog"}, 145, nullptr},
        {{"-l", "-c", "C"}, 145, nullptr},
        {{"-a", "-i", "taken"}, 143, nullptr},
        {{"-d", "-c", "C", "-v", "V"}, 145, nullptr},
        {{"-U", "-i", "a", "-i", "b", "-i", "c", "-p", "p"}, 140, nullptr},
        {{"-U", "-i", "taken"}, 145, nullptr},
        {{"-U", "-i", "nosuch", "-p", "p"}, 92, nullptr},
        {{"-A", "-i", "x", "-t", "tcpip", "h", "1"}, 445, "VEQD_IPC"},
        {{"-A", "-i", "x", "-t", "VEQD_NOREG", "h", "1"}, 417, "VEQD_NOREG VEQD_IPC"},
        {{"-A", "-i", std::string(256, 'a')}, 900, nullptr},
        {{"-A", "-i", "x", "-z", std::string(37, '1')}, 900, nullptr},
        {{"-A", "-i", "x", "-h", std::string(33, 'h')}, 900, nullptr},
        {{"-A", "-i", "x", "-t", "h", std::string(81, '1')}, 900, nullptr},
        {manyValues, 900, nullptr},
    };
    for (const Case &c : cases) {
        settings["VEQDPROTOCOLS"] = c.protocols != nullptr ? std::optional<std::string>(c.protocols) : std::nullopt;
        Outcome run = implreg(c.args);
        std::string shown;
        for (const std::string &a : c.args)
            shown += a.substr(0, 20) + " ";
        EXPECT_EQ(run.status, 1) << shown << run.out;
        EXPECT_TRUE(run.printed(c.message)) << shown << "\n" << run.out;
        EXPECT_EQ(run.numbers().back(), 440) << shown;
    }
    settings.erase("VEQDPROTOCOLS");
    // Nothing but the first registration landed.
    Outcome aliases = implreg({"-S"});
    EXPECT_TRUE(has(aliases.out, "\ntaken\n")) << aliases.out;
    EXPECT_FALSE(has(aliases.out, "\nx\n")) << aliases.out;
}

TEST_F(E2EImplreg, UsageIsPrintedInOrderWithStatusZero) {
    Outcome run = implreg({"-?"});
    EXPECT_EQ(run.status, 0);
    const std::vector<long> expected{132, 131, 20,  21,  22,  23,  24,  448, 449, 25,  26,  27,  448, 449,
                                     28,  29,  30,  31,  32,  33,  34,  35,  36,  37,  38,  39,  40,  42,
                                     43,  47,  18,  48,  450, 497, 451, 453, 454, 495, 440};
    EXPECT_EQ(run.numbers(), expected); // 41 and 457 are blank lines
    EXPECT_TRUE(has(run.out, "veqdsvr.exe") && has(run.out, "VEQDServer"));
}

TEST_F(E2EImplreg, ActionsInSeparateProcessesAreSeenByTheNext) {
    Outcome added = implreg({"-A", "-i", "srv", "-p", "prog", "-f", "/no/such/dir/ref", "-m", "on", "-s", "on", "-k",
                         "on", "-g", "extra words", "-h", "hostA", "-t", "tcpip", "9000", "-n", "ignored"});
    ASSERT_EQ(added.status, 0) << added.out << added.err;
    EXPECT_TRUE(added.printed(111));
    // The lookup that expects the alias to be absent keeps the log quiet.
    EXPECT_FALSE(has(added.err, "veqras")) << added.err;

    std::string shown = show("srv");
    EXPECT_TRUE(has(shown, "Server program: prog\n")) << shown;
    EXPECT_TRUE(has(shown, "Multi-threaded server: Yes\n"));
    EXPECT_TRUE(has(shown, "Secure server (clients authenticate): Yes\n"));
    EXPECT_TRUE(has(shown, "Server class: VEQDServer\n"));
    EXPECT_TRUE(has(shown, "Reference data file: /no/such/dir/ref\n"));
    EXPECT_FALSE(has(shown, "Reference data backup file")); // empty: not shown
    EXPECT_FALSE(has(shown, "hostA"));                      // the host is never shown
    EXPECT_TRUE(has(shown, "Extra setting: extra words\n"));
    // VEQDPROTOCOLS unset: "tcpip" is the first answer to VEQD_IPC's registrar.
    EXPECT_TRUE(has(shown, "host tcpip, port 9000 (profile tag 1234)")) << shown;

    // A change keeps every field it is not given, the flags included.
    Outcome changed = implreg({"-U", "-i", "srv", "-p", "prog2"});
    ASSERT_EQ(changed.status, 0) << changed.out;
    EXPECT_TRUE(changed.printed(113));
    shown = show("srv");
    EXPECT_TRUE(has(shown, "Server program: prog2\n"));
    EXPECT_TRUE(has(shown, "Multi-threaded server: Yes\n"));
    EXPECT_TRUE(has(shown, "Extra setting: extra words\n"));
    EXPECT_TRUE(has(shown, "Reference data file: /no/such/dir/ref\n"));
    EXPECT_TRUE(has(shown, "host tcpip, port 9000"));

    // The directory of the reference data file is missing: a warning only.
    // The word of message 166 clears the extra setting; -m off clears its flag.
    changed = implreg({"-U", "-i", "srv", "-m", "off", "-g", "NONE"});
    ASSERT_EQ(changed.status, 0) << changed.out;
    EXPECT_TRUE(changed.printed(167));
    shown = show("srv");
    EXPECT_TRUE(has(shown, "Multi-threaded server: No\n"));
    EXPECT_TRUE(has(shown, "Secure server (clients authenticate): Yes\n"));
    EXPECT_TRUE(has(shown, "Extra setting: \n"));

    // A second -i changes nothing and is listed after the update.
    add("other");
    changed = implreg({"-U", "-i", "srv", "-i", "other", "-p", "prog3"});
    ASSERT_EQ(changed.status, 0) << changed.out;
    EXPECT_TRUE(has(changed.out, "Alias: srv\n") && has(changed.out, "Alias: other\n"));
    EXPECT_TRUE(has(show("other"), "Server program: veqdsvr.exe\n"));

    // A new server class rewrites the type id in the stored profiles.
    changed = implreg({"-U", "-i", "srv", "-v", "VEQObject"});
    ASSERT_EQ(changed.status, 0) << changed.out;
    shown = show("srv");
    EXPECT_TRUE(has(shown, "Server class: VEQObject\n"));
    EXPECT_TRUE(has(shown, "host tcpip, port 9000"));

    Outcome deleted = implreg({"-D", "-i", "srv", "-i", "nosuch"});
    EXPECT_EQ(deleted.status, 0) << deleted.out;
    EXPECT_TRUE(deleted.printed(112));
    Outcome gone = implreg({"-L", "-i", "srv"});
    EXPECT_EQ(gone.status, 0);
    EXPECT_TRUE(gone.printed(92)) << gone.out;
    Outcome all = implreg({"-L"});
    EXPECT_TRUE(has(all.out, "Alias: other\n") && !has(all.out, "Alias: srv\n")) << all.out;
}

TEST_F(E2EImplreg, AddsStartedAtOnceAllLand) {
    std::vector<Started> started;
    for (int i = 0; i < 6; ++i)
        started.push_back(start(IMPLREG_PROGRAM, {"-A", "-i", "at" + std::to_string(i), "-t", "h", "1"}));
    for (const Started &s : started) {
        Outcome run = finish(s);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
    }
    Outcome aliases = implreg({"-S"});
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(has(aliases.out, "\nat" + std::to_string(i) + "\n")) << aliases.out;
}

TEST_F(E2EImplreg, TheProtocolOfTMapsItsWordWhenTheSettingNamesProtocols) {
    settings["VEQDPROTOCOLS"] = "VEQD_TCPIP VEQD_IPC";
    Outcome run = implreg({"-A", "-i", "tcp", "-t", "tcpip", "server", "8080", "-t", "VEQD_IPC", "local", "7"});
    ASSERT_EQ(run.status, 0) << run.out;
    std::string shown = show("tcp");
    EXPECT_TRUE(has(shown, "host server, port 8080 (profile tag 0)")) << shown;
    EXPECT_TRUE(has(shown, "host local, port 7 (profile tag 1234)")) << shown;
    // A registrar that makes no profile of the answers fails the add.
    run = implreg({"-A", "-i", "bad", "-t", "tcpip", "server"});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.printed(423) && run.printed(63) && run.printed(65)) << run.out;
}

TEST_F(E2EImplreg, ClassAssociationsOfAliasesAndOfTheLocalHost) {
    add("one");
    add("two");
    Outcome run = implreg({"-a", "-i", "one", "-i", "_Local", "-c", "A", "-c", "B"});
    EXPECT_EQ(run.status, 0) << run.out;
    std::vector<long> numbers = run.numbers();
    EXPECT_EQ(std::count(numbers.begin(), numbers.end(), 69), 4);
    // The first alias's last class exists already: the second alias waits.
    run = implreg({"-a", "-i", "one", "-i", "two", "-c", "A"});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.printed(447) && !run.printed(69)) << run.out;
    run = implreg({"-a", "-i", "nosuch", "-i", "two", "-c", "C"});
    EXPECT_TRUE(run.printed(92) && run.printed(69)) << run.out;

    Outcome listed = implreg({"-l"});
    EXPECT_TRUE(has(listed.out, "VEQD0469: one                   A\nVEQD0496:                       B\n"))
        << listed.out;
    EXPECT_TRUE(has(listed.out, "VEQD0469: two                   C\n"));
    EXPECT_TRUE(has(listed.out, "VEQD0469: _LOCAL                A\n"));
    for (const char *local : {"_local", "_Local", "_LOCAL"}) {
        listed = implreg({"-l", "-i", local});
        EXPECT_TRUE(has(listed.out, "VEQD0469: _LOCALtesthost        A\nVEQD0469:                       B\n"))
            << listed.out;
    }

    run = implreg({"-d", "-i", "_local", "-c", "A"});
    EXPECT_TRUE(run.printed(436)) << run.out;
    run = implreg({"-d", "-i", "_LOCAL", "-c", "A"});
    EXPECT_TRUE(run.printed(435)) << run.out;
    run = implreg({"-d", "-c", "B"});
    EXPECT_TRUE(run.printed(438)) << run.out;
    run = implreg({"-d", "-c", "B"});
    EXPECT_TRUE(run.printed(437)) << run.out;
    listed = implreg({"-l", "-i", "one", "-i", "_local"});
    EXPECT_TRUE(has(listed.out, "VEQD0469: one                   A\n")) << listed.out;
    EXPECT_TRUE(has(listed.out, "VEQD0469: _LOCALtesthost        \n")) << listed.out;
}

TEST_F(E2EImplreg, AClassThatDeclaresAttributesShowsSetsAndUpdatesThem) {
    settings["LD_PRELOAD"] = IMPLTEST_CLASSES;
    settings["VEQIR"] = IMPLTEST_REPOSITORY;
    settings["ASAN_OPTIONS"] = "verify_asan_link_order=0:detect_leaks=0";
    Outcome run = implreg({"-A", "-i", "painted", "-e", "PromptedImplDef", "red", "big", "-t", "h", "1"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::string shown = show("painted");
    EXPECT_TRUE(has(shown, "Implementation class: PromptedImplDef\n")) << shown;
    EXPECT_TRUE(has(shown, "VEQD0441: ") && has(shown, "VEQD0456:   color: red\n") &&
                has(shown, "VEQD0456:   size: big\n"))
        << shown;

    // The same class takes the values given in order and keeps the rest.
    run = implreg({"-U", "-i", "painted", "-e", "PromptedImplDef", "blue"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    shown = show("painted");
    EXPECT_TRUE(has(shown, "color: blue\n") && has(shown, "size: big\n")) << shown;
    run = implreg({"-U", "-i", "painted", "-p", "other"});
    ASSERT_EQ(run.status, 0) << run.out;
    shown = show("painted");
    EXPECT_TRUE(has(shown, "color: blue\n") && has(shown, "size: big\n")) << shown;

    // A class without the modifier has nothing to set.
    run = implreg({"-A", "-i", "plain", "-e", "PlainImplDef", "-t", "h", "1"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(run.printed(442)) << run.out;
    // A class that is no implementation class is refused.
    run = implreg({"-A", "-i", "wrong", "-e", "VEQObject", "-t", "h", "1"});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.printed(426)) << run.out;
}

TEST_F(E2EImplreg, TheMenuReadsPipedAnswers) {
    // A word, numbers out of range, an add that takes every default (the
    // protocol's question too, then host and port), its display, the end.
    std::string input = "abc\n14\n-1\n1\nmenuadd\n\n\n\n\n\n\n\nhost1\n77\ny\n4\nmenuadd\n12\n";
    Outcome run = implreg({}, input);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    std::vector<long> numbers = run.numbers();
    EXPECT_EQ(std::count(numbers.begin(), numbers.end(), 97), 2) << run.out;
    EXPECT_EQ(std::count(numbers.begin(), numbers.end(), 130), 6); // the menu before each choice
    EXPECT_TRUE(run.printed(111));
    EXPECT_EQ(numbers.back(), 440);
    std::string shown = show("menuadd");
    EXPECT_TRUE(has(shown, "Server program: veqdsvr\n")) << shown;
    EXPECT_TRUE(has(shown, "Server class: VEQDServer\n"));
    EXPECT_TRUE(has(shown, "Implementation class: ImplementationDef\n"));
    EXPECT_TRUE(has(shown, "Multi-threaded server: No\n"));
    EXPECT_TRUE(has(shown, "host host1, port 77 (profile tag 1234)"));

    // An answer that trails blanks and tabs is read without them; one that
    // is too long is asked again; the end of the input ends the program.
    run = implreg({}, "4\nmenuadd  \t\n" + std::string(300, 'x') + "\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(has(run.out, "Alias: menuadd\n")) << run.out;
    EXPECT_TRUE(run.printed(900));
}

TEST_F(E2EImplreg, TheMenuChangesAndDeletes) {
    add("chg", {"-g", "kept", "-p", "oldprog"});
    // 3: an unknown alias is asked again; the alias, class, server class
    // and host kept; a new program; flag 0x1 after an invalid answer; the
    // extra setting cleared with the word of message 166; no new
    // protocols; a change not confirmed changes nothing, one confirmed lands.
    std::string change = "3\nnosuch\nchg\n\n\nnewprog\nmaybe\nY\n\n\nNONE\n\n";
    Outcome run = implreg({}, change + "n\n" + change + "y\n12\n");
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    std::vector<long> numbers = run.numbers();
    EXPECT_EQ(std::count(numbers.begin(), numbers.end(), 92), 2) << run.out;
    EXPECT_EQ(std::count(numbers.begin(), numbers.end(), 98), 2) << run.out;
    EXPECT_EQ(std::count(numbers.begin(), numbers.end(), 117), 1) << run.out;
    EXPECT_EQ(std::count(numbers.begin(), numbers.end(), 113), 1) << run.out;
    std::string shown = show("chg");
    EXPECT_TRUE(has(shown, "Server program: newprog\n")) << shown;
    EXPECT_TRUE(has(shown, "Multi-threaded server: Yes\n"));
    EXPECT_TRUE(has(shown, "Server class: VEQDServer\n"));
    EXPECT_TRUE(has(shown, "Extra setting: \n"));
    EXPECT_TRUE(has(shown, "host h, port 1"));

    // 2 deletes it.
    run = implreg({}, "2\nchg\n12\n");
    EXPECT_TRUE(run.printed(112)) << run.out;
    EXPECT_TRUE(implreg({"-L", "-i", "chg"}).printed(92));
}

TEST_F(E2EImplreg, TheMenuAssociatesAndRemovesClasses) {
    add("menucls");
    // 7: a class with a property (a line without a blank is passed over),
    // again (447), for the local host; 10 lists them; 8 and 9 remove them;
    // 11 adds a class name, twice (433).
    std::string input = "7\nC1\nmenucls\ncolor red\nnoblank\n\ny\n"
                        "7\nC1\nmenucls\n\ny\n"
                        "7\nC2\n_local\n\ny\n"
                        "10\n"
                        "8\nC1\nmenucls\n8\nC1\nmenucls\n"
                        "9\nC2\n9\nC2\n"
                        "11\nNewCls\n11\nNewCls\n12\n";
    Outcome run = implreg({}, input);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    std::vector<long> numbers = run.numbers();
    auto count = [&](long n) { return std::count(numbers.begin(), numbers.end(), n); };
    EXPECT_EQ(count(493), 1) << run.out; // the one property shown
    EXPECT_EQ(count(69), 2) << run.out;
    EXPECT_EQ(count(447), 1);
    EXPECT_TRUE(has(run.out, "VEQD0469: menucls               C1\n")) << run.out;
    EXPECT_TRUE(has(run.out, "VEQD0469: _LOCAL                C2\n")) << run.out;
    EXPECT_EQ(count(436), 1);
    EXPECT_EQ(count(435), 1);
    EXPECT_EQ(count(438), 1);
    EXPECT_EQ(count(437), 1);
    EXPECT_EQ(count(434), 1);
    EXPECT_EQ(count(433), 1);
    Outcome listed = implreg({"-l"});
    EXPECT_FALSE(has(listed.out, "C1") || has(listed.out, "C2")) << listed.out;
}

TEST_F(E2EImplreg, AnUnusableCoreDirectoryEndsWithStatusOne) {
    settings["VEQDDIR"] = (dir / "missing").string();
    for (const Args &args : {Args{"-S"}, Args{}}) {
        Outcome run = implreg(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.numbers(), (std::vector<long>{64, 19, 440})) << run.out;
    }
    Outcome run = implmigrate({});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.numbers(), (std::vector<long>{64, 440})) << run.out;
}

} // namespace
