// The check emitter in a real compile: each bad definition gives its one
// message, and no emitter after "chk" runs; "nochk" lets the definition
// through, and warnings alone stop nothing.
#include "support.h"

namespace {

using drivertest::grep;
using drivertest::Result;
using drivertest::Scratch;

// One bad IDL case: a label for the trace, the text after the include, and the message the check
// must print.
struct BadDefinition {
    const char *what;
    const char *body; // after the root class
    const char *message;
};

// The two oneway cases, with a result and with an out argument, expect the same message.
const BadDefinition kBad[] = {
    {"no parent", "interface A {};\n", "error: An interface needs a parent interface"},
    {"oneway raising", "exception E {};\ninterface A : VEQObject { oneway void f() raises (E); };\n",
     "error: The oneway method \"f\" cannot raise exceptions."},
    {"oneway result", "interface A : VEQObject { oneway long f(); };\n",
     "error: The oneway method \"f\" cannot have a result or out arguments."},
    {"oneway out argument", "interface A : VEQObject { oneway void f(out long x); };\n",
     "error: The oneway method \"f\" cannot have a result or out arguments."},
    {"migrate", "interface A : VEQObject { implementation { migrate = nothere; }; };\n",
     "error: \"nothere\" named by migrate is not a method that \"A\" inherits."},
    {"abstract stranger", "interface A : VEQObject { implementation { abstractparents = Stranger; }; };\n",
     "error: The parent \"Stranger\" is not a defined interface."},
    {"abstract direct-init",
     "interface A : VEQObject { implementation { abstractparents = VEQObject; directinitclasses = VEQObject; }; };\n",
     "error: \"VEQObject\" is named by abstractparents and is a direct-init class of \"A\"."},
};

// The lines the check emitter printed: errors and warnings of the file.
std::vector<std::string> findings(const std::string &err) {
    // Keeps only lines holding "error: " or "warning: ", in their order in err.
    std::vector<std::string> found;
    for (const std::string &line : drivertest::lines(err))
        if (line.find("error: ") != std::string::npos || line.find("warning: ") != std::string::npos)
            found.push_back(line);
    return found;
}

TEST(DriverChecks, EachBadDefinitionGivesOneMessageAndStopsTheEmitters) {
    Scratch s;
    for (const BadDefinition &bad : kBad) {
        SCOPED_TRACE(bad.what);
        // Every case starts with the include of veqobject.idl, so VEQObject is defined for the
        // bodies that derive from it.
        s.write("t.idl", std::string("#include \"veqobject.idl\"\n") + bad.body);
        // Release-order warnings are not what this test is about.
        Result r = s.run({"-s", "aa", "-m", "norelchk", "t.idl"});
        // Status 1 is the driver's failed answer for a file whose compile failed.
        EXPECT_EQ(r.status, 1);
        std::vector<std::string> lines = findings(r.err);
        // An ASSERT ends the whole test on a count mismatch, so later cases are not run.
        ASSERT_EQ(lines.size(), 1u) << r.err;
        EXPECT_NE(lines[0].find(bad.message), std::string::npos) << r.err;
        EXPECT_TRUE(s.log().empty());

        // Adding nochk lets the same file compile with status 0, and the aa plug-in logs its entry
        // for A exactly once.
        r = s.run({"-s", "aa", "-m", "norelchk", "-m", "nochk", "t.idl"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(grep(s.read("log"), "aa entry A").size(), 1u);
        s.log();
    }
}

// Two warnings and no error still leave status 0 and let aa run.
TEST(DriverChecks, WarningsAloneDoNotStopTheEmitters) {
    Scratch s;
    s.write("t.idl", "#include \"veqobject.idl\"\n"
                     "interface A : VEQObject {\n  typedef long AClassData;\n  implementation { mystery; };\n};\n");
    Result r = s.run({"-s", "aa", "t.idl"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Both warnings are expected in this order: the typedef clash first, then the unknown modifier
    // reported against the interface's own line.
    EXPECT_EQ(findings(r.err), (std::vector<std::string>{
                                   "\"t.idl\", line 3: warning: The typedef name \"AClassData\" clashes with a name "
                                   "generated for \"A\".",
                                   "\"t.idl\", line 2: warning: Unknown modifier \"mystery\" on \"A\"."}));
    EXPECT_EQ(grep(s.read("log"), "aa entry A").size(), 1u);
    // -w hides them.
    r = s.run({"-w", "-s", "aa", "t.idl"});
    // With -w no error or warning line is left in err.
    EXPECT_TRUE(findings(r.err).empty()) << r.err;
}

} // namespace
