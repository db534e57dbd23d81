// Method descriptions (VEQDesc) read from a repository that the repository
// builder fills: every answer for operations and attribute accessors, call
// styles, owners, modifiers, the unset and failed states, the dump and the
// trace line, and the cache: hits, flushes, the switch, instances that
// outlive a flush, and threads that set while another flushes.
// gtest and the standard headers come first: the repository's bindings
// name their class objects with short macros such as _Container.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "capture.h"
#include "support.h"

#include "descrepo.h"
#include "veqdesc.xh"
#include "veqtc.h"

namespace {

using desctest::repository;

// Deleter for the smart pointer: it gives the instance back through its own veqFree.
struct FreeDesc {
    void operator()(VEQDesc *desc) const { desc->veqFree(); }
};
using Desc = std::unique_ptr<VEQDesc, FreeDesc>;

Desc newDesc() {
    // Creates the class object for the major and minor version the header names, then a new
    // instance from it. The cast is needed because veqNew returns the base type.
    return Desc(static_cast<VEQDesc *>(VEQDescNewClass(VEQDesc_MajorVersion, VEQDesc_MinorVersion)->veqNew()));
}

// A description set to the method, or a test failure.
Desc described(const char *descriptor, const char *method) {
    // EXPECT rather than ASSERT, so the instance is returned even when the set fails and the
    // caller's own checks still run.
    Desc desc = newDesc();
    EXPECT_EQ(desc->vequtSetVeqDesc2(const_cast<char *>(descriptor), const_cast<char *>(method)), 0)
        << descriptor << " " << method;
    return desc;
}

// The description block the instance reads (its result TypeCode lies in it).
TypeCode resultOf(VEQDesc *desc) {
    TypeCode type = nullptr;
    long mode = 0;
    // Gives nullptr when the query fails. blockOf relies on this for instances with no arguments.
    return desc->vequtGetRetInfo(&type, &mode) == 0 ? type : nullptr;
}

// Every query's answer for an instance that is not set.
void expectUnset(VEQDesc *desc) {
    // Every output starts as a marker value (7 or 9) that a failed query must leave alone. The
    // checks at the end prove that count, size and index were not written. The call style is the
    // exception: a failed query still writes 3.
    long count = 7, style = 0;
    unsigned long size = 7;
    TCKind kind = tk_long;
    TypeCode type = TC_long;
    char *text = nullptr;
    unsigned short index = 7;
    _IDL_SEQUENCE_string contexts = {9, 9, nullptr};
    EXPECT_EQ(desc->vequtGetNumArgs(&count), -1);
    EXPECT_EQ(desc->vequtGetRetSize(&size, &kind), -1);
    EXPECT_EQ(desc->vequtGetRetInfo(&type, &count), -1);
    EXPECT_EQ(desc->vequtGetArgSize(0, &size, &kind, &count), -1);
    EXPECT_EQ(desc->vequtGetArgInfo(0, &text, &text, &text, &type, &count), -1);
    EXPECT_EQ(desc->vequtGetContextIds(&contexts), -1);
    EXPECT_EQ(desc->vequtGetCallStyle(&style), -1);
    EXPECT_EQ(style, 3);
    EXPECT_FALSE(desc->vequtIsOnewayAck());
    EXPECT_EQ(desc->vequtGetOperationModifier(const_cast<char *>("ackoneway")), nullptr);
    EXPECT_EQ(desc->_get_vequtReturnResultOwner(), 3);
    EXPECT_EQ(desc->vequtGetArgOwner(0), 3);
    EXPECT_EQ(desc->vequtGetArgIndex(const_cast<char *>("a"), &index), -1);
    EXPECT_EQ(desc->vequtGetNumExns(&count), -1);
    EXPECT_EQ(desc->vequtGetExnInfo(0, &text, &text, &type), -1);
    EXPECT_EQ(count, 7);
    EXPECT_EQ(size, 7u);
    EXPECT_EQ(index, 7);
}

// The base supplies the captured output (printed, reported, clear) that the trace and dump tests
// read. Every test stops at SetUp when the repository builder could not be made.
class DescTest : public KernelCapture {
  protected:
    void SetUp() override {
        KernelCapture::SetUp();
        ASSERT_NE(repository().builder, nullptr);
    }
};

TEST_F(DescTest, AnOperationAnswersItsArgumentsResultContextsAndExceptions) {
    // add has three arguments. The direction codes 1, 2 and 3 print as In, Out and InOut in the
    // dump test below. The result has mode 1.
    Desc desc = described("::Shapes::Plain::add", "add");
    long count = 0;
    ASSERT_EQ(desc->vequtGetNumArgs(&count), 0);
    EXPECT_EQ(count, 3);

    unsigned long size = 0;
    TCKind kind = tk_null;
    ASSERT_EQ(desc->vequtGetRetSize(&size, &kind), 0);
    EXPECT_EQ(size, sizeof(long));
    EXPECT_EQ(kind, tk_long);
    TypeCode type = nullptr;
    long mode = 0;
    ASSERT_EQ(desc->vequtGetRetInfo(&type, &mode), 0);
    EXPECT_TRUE(tcEqual(type, nullptr, TC_long));
    EXPECT_EQ(mode, 1);

    struct Arg {
        const char *name;
        TCKind kind;
        unsigned long size;
        long direction;
    } const args[] = {{"a", tk_long, sizeof(long), 1}, {"b", tk_long, sizeof(long), 2},
                      {"text", tk_string, sizeof(char *), 3}};
    for (unsigned short i = 0; i < 3; ++i) {
        long direction = 0;
        ASSERT_EQ(desc->vequtGetArgSize(i, &size, &kind, &direction), 0) << i;
        EXPECT_EQ(size, args[i].size) << i;
        EXPECT_EQ(kind, args[i].kind) << i;
        EXPECT_EQ(direction, args[i].direction) << i;
        char *name = nullptr, *id = nullptr, *definedIn = nullptr;
        direction = 0;
        ASSERT_EQ(desc->vequtGetArgInfo(i, &name, &id, &definedIn, &type, &direction), 0) << i;
        EXPECT_STREQ(name, args[i].name);
        // An argument's id is the operation's id, then "::", then the argument's name.
        EXPECT_EQ(std::string(id), std::string("::Shapes::Plain::add::") + args[i].name);
        EXPECT_STREQ(definedIn, "::Shapes::Plain::add");
        EXPECT_EQ(tcKind(type, nullptr), args[i].kind);
        EXPECT_EQ(direction, args[i].direction);
        unsigned short index = 9;
        EXPECT_EQ(desc->vequtGetArgIndex(const_cast<char *>(args[i].name), &index), 0);
        EXPECT_EQ(index, i);
    }
    long direction = 0;
    char *text = nullptr;
    // Index 3 is one past the last argument and fails. "tex", a prefix of "text", finds no
    // argument and leaves index at its marker 9, so names must match in full.
    EXPECT_EQ(desc->vequtGetArgSize(3, &size, &kind, &direction), -1);
    EXPECT_EQ(desc->vequtGetArgInfo(3, &text, &text, &text, &type, &direction), -1);
    unsigned short index = 9;
    EXPECT_EQ(desc->vequtGetArgIndex(const_cast<char *>("tex"), &index), -1);
    EXPECT_EQ(index, 9);

    _IDL_SEQUENCE_string contexts = {0, 0, nullptr};
    ASSERT_EQ(desc->vequtGetContextIds(&contexts), 0);
    ASSERT_EQ(contexts._length, 2u);
    EXPECT_STREQ(contexts._buffer[0], "user.name");
    EXPECT_STREQ(contexts._buffer[1], "lang*");

    ASSERT_EQ(desc->vequtGetNumExns(&count), 0);
    EXPECT_EQ(count, 1);
    char *id = nullptr, *definedIn = nullptr;
    ASSERT_EQ(desc->vequtGetExnInfo(0, &id, &definedIn, &type), 0);
    EXPECT_STREQ(id, "::Shapes::Failed");
    EXPECT_STREQ(definedIn, "::Shapes");
    EXPECT_EQ(tcKind(type, nullptr), tk_struct);
    EXPECT_EQ(desc->vequtGetExnInfo(1, &id, &definedIn, &type), -1);

    EXPECT_FALSE(desc->vequtIsOnewayAck());
    EXPECT_EQ(desc->_get_vequtReturnResultOwner(), 3);
    EXPECT_EQ(desc->vequtGetOperationModifier(const_cast<char *>("ackoneway")), nullptr);
}

// A raised identifier that names no definition is left out.
TEST_F(DescTest, ExceptionsAreThoseTheRepositoryDescribes) {
    Desc desc = described("::Shapes::Styled::find", "find");
    long count = 0;
    ASSERT_EQ(desc->vequtGetNumExns(&count), 0);
    EXPECT_EQ(count, 1);
}

TEST_F(DescTest, AnAttributeGetterHasNoArgumentsAndTheAttributesTypeAsResult) {
    for (const char *id : {"::Shapes::Plain::size", "::Shapes::Plain::label"}) {
        SCOPED_TRACE(id);
        // The getter's name is "_get_" plus the part after the last ':'. For example,
        // "::Shapes::Plain::size" gives "_get_size".
        std::string getter = std::string("_get_") + (std::strrchr(id, ':') + 1);
        Desc desc = described(id, getter.c_str());
        bool label = std::strstr(id, "label") != nullptr;
        long count = 9;
        ASSERT_EQ(desc->vequtGetNumArgs(&count), 0);
        EXPECT_EQ(count, 0);
        unsigned long size = 0;
        TCKind kind = tk_null;
        ASSERT_EQ(desc->vequtGetRetSize(&size, &kind), 0);
        EXPECT_EQ(kind, label ? tk_string : tk_long);
        EXPECT_EQ(size, label ? sizeof(char *) : sizeof(long));
        TypeCode type = nullptr;
        long mode = 0;
        ASSERT_EQ(desc->vequtGetRetInfo(&type, &mode), 0);
        EXPECT_TRUE(tcEqual(type, nullptr, label ? TC_string : TC_long));
        EXPECT_EQ(mode, 1);
        long direction = 0;
        EXPECT_EQ(desc->vequtGetArgSize(0, &size, &kind, &direction), -1);
        char *text = nullptr;
        EXPECT_EQ(desc->vequtGetArgInfo(0, &text, &text, &text, &type, &direction), -1);
        unsigned short index = 0;
        EXPECT_EQ(desc->vequtGetArgIndex(std::strrchr(const_cast<char *>(id), ':') + 1, &index), -1);
        ASSERT_EQ(desc->vequtGetNumExns(&count), 0);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(desc->vequtGetExnInfo(0, &text, &text, &type), -1);
        // An accessor has no contexts. The sequence comes back zeroed, with no buffer, even though
        // it starts out nonzero.
        _IDL_SEQUENCE_string contexts = {9, 9, nullptr};
        ASSERT_EQ(desc->vequtGetContextIds(&contexts), 0);
        EXPECT_EQ(contexts._maximum, 0u);
        EXPECT_EQ(contexts._length, 0u);
        EXPECT_EQ(contexts._buffer, nullptr);
    }
}

TEST_F(DescTest, AnAttributeSetterHasTheOneArgumentNamedAfterTheAttribute) {
    // The setter returns void with size 0. Its only argument is named after the attribute and
    // takes the attribute's own id, while definedIn is the interface.
    Desc desc = described("::Shapes::Plain::size", "_set_size");
    long count = 0;
    ASSERT_EQ(desc->vequtGetNumArgs(&count), 0);
    EXPECT_EQ(count, 1);
    unsigned long size = 9;
    TCKind kind = tk_null;
    ASSERT_EQ(desc->vequtGetRetSize(&size, &kind), 0);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(kind, tk_void);
    TypeCode type = nullptr;
    long mode = 0;
    ASSERT_EQ(desc->vequtGetRetInfo(&type, &mode), 0);
    EXPECT_EQ(type, TC_void);
    EXPECT_EQ(mode, 1);
    long direction = 0;
    ASSERT_EQ(desc->vequtGetArgSize(0, &size, &kind, &direction), 0);
    EXPECT_EQ(size, sizeof(long));
    EXPECT_EQ(kind, tk_long);
    EXPECT_EQ(direction, 1);
    EXPECT_EQ(desc->vequtGetArgSize(1, &size, &kind, &direction), -1);
    char *name = nullptr, *id = nullptr, *definedIn = nullptr;
    ASSERT_EQ(desc->vequtGetArgInfo(0, &name, &id, &definedIn, &type, &direction), 0);
    EXPECT_STREQ(name, "size");
    EXPECT_STREQ(id, "::Shapes::Plain::size");
    EXPECT_STREQ(definedIn, "::Shapes::Plain");
    EXPECT_TRUE(tcEqual(type, nullptr, TC_long));
    unsigned short index = 9;
    EXPECT_EQ(desc->vequtGetArgIndex(const_cast<char *>("size"), &index), 0);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(desc->vequtGetArgIndex(const_cast<char *>("x"), &index), -1);
    EXPECT_EQ(desc->vequtGetArgOwner(0), 3);
}

TEST_F(DescTest, TheCallStyleComesFromTheInterfacesModifier) {
    struct Case {
        const char *descriptor;
        const char *method;
        long style;
    } const cases[] = {{"::Shapes::Plain::add", "add", 2},  {"::Shapes::Styled::find", "find", 1},
                       {"::Desc::Idl::run", "run", 2},      {"::Desc::Odd::run", "run", 3},
                       {"::Desc::Blank::run", "run", 2},    {"::Shapes::Plain::size", "_get_size", 2}};
    // Style 3 marks a modifier the code rejects. The query then returns -1 but still writes 3.
    // Every other style returns 0. An accessor takes its interface's style.
    for (const Case &c : cases) {
        Desc desc = described(c.descriptor, c.method);
        long style = 0;
        EXPECT_EQ(desc->vequtGetCallStyle(&style), c.style == 3 ? -1 : 0) << c.descriptor;
        EXPECT_EQ(style, c.style) << c.descriptor;
    }
}

TEST_F(DescTest, OwnersComeFromTheMethodsListsAndTheInterfacesMemoryManagement) {
    struct Case {
        const char *descriptor;
        const char *method;
        long result;
        std::vector<long> arguments;
    } const cases[] = {
        {"::Desc::Owners::take", "take", 2, {2, 1, 3}},      {"::Desc::CorbaOwners::take", "take", 2, {2, 2, 1}},
        {"::Desc::Owners::give", "give", 1, {}},              {"::Desc::Owners::none", "none", 3, {3}},
        {"::Shapes::Styled::find", "find", 1, {1}},           {"::Shapes::Plain::add", "add", 3, {3, 3, 3}},
    };
    // The dump test shows owner 1 printed as "caller", 2 as "object" and 3 as "unknown".
    for (const Case &c : cases) {
        SCOPED_TRACE(c.descriptor);
        Desc desc = described(c.descriptor, c.method);
        EXPECT_EQ(desc->_get_vequtReturnResultOwner(), c.result);
        std::vector<long> owners;
        // Runs to one past the last argument, so the owner of a nonexistent index is checked as
        // well.
        for (unsigned short i = 0; i <= c.arguments.size(); ++i)
            owners.push_back(desc->vequtGetArgOwner(i));
        std::vector<long> expected = c.arguments;
        expected.push_back(3); // an index beyond the arguments
        EXPECT_EQ(owners, expected);
    }
}

TEST_F(DescTest, AOnewayMethodIsAcknowledgedWithItsModifier) {
    struct Case {
        const char *descriptor;
        const char *method;
        bool acknowledged;
        long mode;
    } const cases[] = {{"::Shapes::Plain::ping", "ping", false, 2},
                       {"::Desc::Owners::tell", "tell", true, 2},
                       {"::Desc::Owners::none", "none", false, 1},
                       // A read-only attribute counts as mode 2 here.
                       {"::Desc::Owners::mark", "_get_mark", true, 1}};
    // ping has mode 2 and is not acknowledged. tell is acknowledged through its "ackoneway"
    // modifier. The _get_mark getter is acknowledged while its mode reads 1.
    for (const Case &c : cases) {
        Desc desc = described(c.descriptor, c.method);
        EXPECT_EQ(desc->vequtIsOnewayAck(), c.acknowledged) << c.descriptor;
        TypeCode type = nullptr;
        long mode = 0;
        ASSERT_EQ(desc->vequtGetRetInfo(&type, &mode), 0);
        EXPECT_EQ(mode, c.mode) << c.descriptor;
    }
}

TEST_F(DescTest, ModifiersComeFromTheDefinitionThenTheAccessors) {
    struct Case {
        const char *descriptor;
        const char *method;
        const char *modifier;
        const char *value;
    } const cases[] = {{"::Desc::Owners::tell", "tell", "ackoneway", ""},
                       {"::Desc::Owners::take", "take", "object_owns_parameters", "a, b"},
                       {"::Desc::Owners::take", "take", "callstyle", nullptr},
                       {"::Desc::Acc::level", "_get_level", "attrmod", "a"},
                       {"::Desc::Acc::level", "_get_level", "accmod", "b"},
                       {"::Desc::Acc::level", "_set_level", "attrmod", "a"},
                       {"::Desc::Acc::level", "_set_level", "accmod", nullptr}};
    for (const Case &c : cases) {
        Desc desc = described(c.descriptor, c.method);
        const char *value = desc->vequtGetOperationModifier(const_cast<char *>(c.modifier));
        if (c.value == nullptr) {
            EXPECT_EQ(value, nullptr) << c.method << " " << c.modifier;
        } else {
            EXPECT_STREQ(value, c.value) << c.method << " " << c.modifier;
        }
    }
}

// A method of the instance's own class, through the kernel's descriptor;
// an accessor's descriptor names the attribute.
TEST_F(DescTest, SetThroughAnObjectsClass) {
    Desc desc = newDesc();
    // The instance describes a method of its own class. vequtGetArgIndex has an argument named
    // "index" at position 1.
    ASSERT_EQ(desc->vequtSetVeqDesc(desc.get(), const_cast<char *>("vequtGetArgIndex")), 0);
    unsigned short index = 9;
    EXPECT_EQ(desc->vequtGetArgIndex(const_cast<char *>("index"), &index), 0);
    EXPECT_EQ(index, 1);

    // An attribute getter found through the class: no arguments and a long result.
    ASSERT_EQ(desc->vequtSetVeqDesc(desc.get(), const_cast<char *>("_get_vequtReturnResultOwner")), 0);
    long count = 9;
    ASSERT_EQ(desc->vequtGetNumArgs(&count), 0);
    EXPECT_EQ(count, 0);
    unsigned long size = 0;
    TCKind kind = tk_null;
    ASSERT_EQ(desc->vequtGetRetSize(&size, &kind), 0);
    EXPECT_EQ(kind, tk_long);

    // Methods the class has but the repository lacks, and ones it has not.
    for (const char *method : {"vequtGetNumExns", "noSuchMethod", ""}) {
        // A method the repository does not describe, an unknown name and an empty name all fail.
        // Each failure leaves every query answering as unset.
        EXPECT_EQ(desc->vequtSetVeqDesc(desc.get(), const_cast<char *>(method)), -1) << method;
        expectUnset(desc.get());
    }
    // A null object fails as well.
    EXPECT_EQ(desc->vequtSetVeqDesc(nullptr, const_cast<char *>("vequtGetArgIndex")), -1);
}

TEST_F(DescTest, AnInstanceIsUnsetUntilSetAndAfterAFailedSet) {
    Desc desc = newDesc();
    expectUnset(desc.get());
    struct Case {
        const char *descriptor;
        const char *method;
    } const failures[] = {
        {"::Desc::NoSuch::op", "op"},           // no definition
        {"::Shapes::Plain::size", "_get_sizeX"}, // no room for the accessor's name
        {"::Shapes::Plain", "Plain"},            // an interface describes no method
        {"::Shapes::Count", "Count"},            // nor a type
        {nullptr, "op"},
        {"::Desc::Owners::tell", nullptr},
    };
    for (const auto &c : failures) {
        SCOPED_TRACE(c.descriptor != nullptr ? c.descriptor : "NULL");
        // Each case starts from a good set, so every failed set is seen to clear a description
        // that was already in place.
        ASSERT_EQ(desc->vequtSetVeqDesc2(const_cast<char *>("::Desc::Owners::tell"), const_cast<char *>("tell")), 0);
        EXPECT_EQ(desc->vequtSetVeqDesc2(const_cast<char *>(c.descriptor), const_cast<char *>(c.method)), -1);
        expectUnset(desc.get());
    }
    // The longest accessor name that fits.
    EXPECT_EQ(desc->vequtSetVeqDesc2(const_cast<char *>("::Shapes::Plain::size"), const_cast<char *>("_get_size")), 0);
}

TEST_F(DescTest, EveryMethodPrintsItsTraceLine) {
    Desc desc = described("::Shapes::Plain::add", "add");
    clear();
    // Tracing is on only around the one call and is switched off before checking. regex_match then
    // needs exactly one trace line.
    VEQ_TraceLevel = 1;
    long count = 0;
    desc->vequtGetNumArgs(&count);
    VEQ_TraceLevel = 0;
    EXPECT_TRUE(std::regex_match(printed, std::regex("\"veqdesc\": [0-9]+:\tIn VEQDesc:vequtGetNumArgs \n")))
        << printed;
    // Freeing an instance uninitializes it, which gives back its entry.
    clear();
    VEQ_TraceLevel = 1;
    // Freeing may print more than the one line, so only a search is made here.
    desc.reset();
    VEQ_TraceLevel = 0;
    EXPECT_TRUE(std::regex_search(printed, std::regex("\"veqdesc\": [0-9]+:\tIn VEQDesc:veqUninit \n")))
        << printed;
}

// The definition's own dump is the repository's; what follows it is
// VEQDesc's, byte for byte.
TEST_F(DescTest, TheDumpOfAnOperation) {
    Environment ev{};
    // Looks up the repository's own definition and captures its dump at level 2, which is expected
    // inside the instance's dump at level 1. The definition is freed once dumped.
    Contained *definition = repository().builder->repository()->lookup_id(&ev, const_cast<char *>("::Shapes::Plain::add"));
    ASSERT_NE(definition, nullptr);
    clear();
    definition->veqDumpSelf(2);
    definition->veqFree();
    std::string definitionDump = printed;

    Desc desc = described("::Shapes::Plain::add", "add");
    clear();
    desc->veqDumpSelfInt(1);
    const char *const argument = "  The Arg Info at position(vequtGetArgInfo) = %d \n"
                                 "    name = %s \n"
                                 "    id = ::Shapes::Plain::add::%s \n"
                                 "    defined_in = ::Shapes::Plain::add\n"
                                 "    type = TypeCodeNew (/*constant*/ %s)\n"
                                 "    mode = %s\n"
                                 "    size = 8 \n"
                                 "    kind = %s \n"
                                 "    owner = unknown\n";
    std::string arguments;
    struct Arg {
        const char *name, *type, *mode, *kind;
    } const args[] = {{"a", "tk_long", "In", "tk_long"},
                      {"b", "tk_long", "Out", "tk_long"},
                      {"text", "tk_string, 0", "InOut", "tk_string"}};
    // Builds the three argument blocks from the format, one per argument. The directions print In,
    // Out and InOut, and the owner is always "unknown" for add.
    for (int i = 0; i < 3; ++i) {
        char text[512];
        std::snprintf(text, sizeof text, argument, i, args[i].name, args[i].name, args[i].type, args[i].mode,
                      args[i].kind);
        arguments += text;
    }
    EXPECT_EQ(printed, "  The defObj info is following :\n" + definitionDump +
                           "  The type of data returned = TypeCodeNew (/*constant*/ tk_long)\n"
                           "  The size of data returned = 8 \n"
                           "  The OperationNode of data returned = NORMAL\n"
                           "  The kind of data returned = tk_long \n"
                           "  The number of arguments = 3 \n" +
                           arguments +
                           "  return result owner = unknown\n"
                           "  Exceptions[there are 1]\n"
                           "  The exception named \"::Shapes::Failed\" is defined in ::Shapes with type"
                           "TypeCodeNew (/*constant*/ tk_struct, \"Failed\", \"code\", TypeCodeNew (/*constant*/ "
                           "tk_long), NULL)\n");

    // CorbaOwners::take has argument owners 2, 2, 1 and result owner 2. Its dump must print
    // "object", "caller" and "object", and it raises no exceptions.
    Desc owners = described("::Desc::CorbaOwners::take", "take");
    clear();
    owners->veqDumpSelfInt(0);
    for (const char *line : {"owner = object\n", "owner = caller\n", "return result owner = object\n",
                             "Exceptions[there are 0]\n"})
        EXPECT_NE(printed.find(line), std::string::npos) << line;

    // An unset instance dumps only what its parent class dumps.
    Desc unset = newDesc();
    clear();
    unset->veqDumpSelfInt(1);
    EXPECT_EQ(printed, "");
}

// Whatever allocation of a set fails, the instance is either set, its
// answers agreeing with each other, or unset; what the set made is
// released or cached (LeakSanitizer finds the rest). The failures start
// after the class manager's repository copy is made: a copy that cannot be
// made leaves the kernel's storage behind. The repository may describe
// fewer parameters when its own allocations fail, so owners are checked by
// name.
TEST_F(DescTest, EachFailedAllocationLeavesTheInstanceSetOrUnset) {
    // The instance outlives every round; each round sets it again.
    Desc desc = newDesc();
    {
        // The guard named counting measures how many allocations a fetch and free of the class
        // manager's repository takes. counted() then gives that number, and the failure points
        // start there.
        vequtest::FailingAllocations counting(-1);
        static_cast<VEQClassMgr *>(VEQClassMgrObject)->veqGetInterfaceRepository()->veqFree();
    }
    const long copy = vequtest::FailingAllocations::counted();
    long result = -1;
    long failAt = copy;
    // Round n makes the n-th allocation fail. The flush first makes each set read the repository
    // again instead of using the cache. A failed set must leave the instance unset.
    for (; failAt < copy + 1000; ++failAt) {
        desc->vequtFlushCache();
        {
            vequtest::FailingAllocations failing(failAt);
            result =
                desc->vequtSetVeqDesc2(const_cast<char *>("::Desc::Owners::take"), const_cast<char *>("take"));
        }
        if (result != 0) {
            expectUnset(desc.get());
            continue;
        }
        long count = 0;
        ASSERT_EQ(desc->vequtGetNumArgs(&count), 0);
        for (unsigned short i = 0; i < count; ++i) {
            char *name = nullptr, *id = nullptr, *definedIn = nullptr;
            TypeCode type = nullptr;
            long direction = 0;
            ASSERT_EQ(desc->vequtGetArgInfo(i, &name, &id, &definedIn, &type, &direction), 0);
            // Owners are matched by argument name: a is 2, b is 1 and any other is 3. A repository
            // under failing allocations may describe fewer arguments.
            long expected = std::strcmp(name, "a") == 0 ? 2 : std::strcmp(name, "b") == 0 ? 1 : 3;
            EXPECT_EQ(desc->vequtGetArgOwner(i), expected) << failAt << " " << name;
        }
        EXPECT_EQ(desc->_get_vequtReturnResultOwner(), 2) << failAt;
        // When the set made no more allocations than failAt, no allocation failed this round, so
        // the rounds end.
        if (vequtest::FailingAllocations::counted() <= failAt)
            break;
    }
    // The last set succeeded, and more than ten failure points were tried on the way. The
    // sanitizer reports the runs produced are dropped.
    EXPECT_EQ(result, 0);
    EXPECT_GT(failAt, copy + 10);
    reported.clear();
}

// --- The cache ----------------------------------------------------------------

void flushCache() { newDesc()->vequtFlushCache(); }

// Any instance reaches the one shared cache. 0 means the id was flushed and -1 means it was not.
long flushEntry(const char *id) { return newDesc()->vequtFlushEntry(const_cast<char *>(id)); }

// An address inside the description block the instance reads: a set that
// shares a cached entry shares it, a set that reads the repository again
// gets a new one (the old block lives while an instance holds it).
const void *blockOf(VEQDesc *desc) {
    char *name = nullptr, *id = nullptr, *definedIn = nullptr;
    TypeCode type = nullptr;
    long direction = 0;
    // Uses the first argument's name pointer, or the result TypeCode when there are no arguments.
    // Two instances that share a cache entry give the same address.
    if (desc->vequtGetArgInfo(0, &name, &id, &definedIn, &type, &direction) == 0)
        return name;
    return resultOf(desc);
}

TCKind resultKind(const char *descriptor, const char *method) {
    Desc desc = described(descriptor, method);
    unsigned long size = 0;
    TCKind kind = tk_null;
    // A failed query leaves tk_null.
    desc->vequtGetRetSize(&size, &kind);
    return kind;
}

class DescCache : public DescTest {};

TEST_F(DescCache, ASetSharesTheCachedEntryUntilItsFlush) {
    struct Method {
        const char *descriptor;
        const char *method;
    } const methods[] = {{"::Desc::Port::op", "op"},
                         {"::Desc::Port2::op", "op"},
                         {"::Desc::Idl::run", "run"},
                         {"::Shapes::Plain::size", "_get_size"},
                         {"::Shapes::Plain::size", "_set_size"}};
    struct Case {
        const char *flushed;
        long result;
        std::vector<bool> reread;
    } const cases[] = {
        {nullptr, 0, {false, false, false, false, false}},           // no flush
        {"::Desc::Port", 0, {true, true, false, false, false}},      // an interface: every id it begins
        {"::Desc::Port::op", 0, {true, false, false, false, false}}, // an operation: its own entries
        {"::Shapes::Plain::size", 0, {false, false, false, true, true}},
        {"::Shapes::Plain", 0, {false, false, false, true, true}},
        {"::Desc::NoSuch", -1, {false, false, false, false, false}},
        {"", -1, {false, false, false, false, false}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flushed != nullptr ? c.flushed : "no flush");
        flushCache();
        std::vector<Desc> held;
        // The held instances keep the old blocks alive, so a reread can never reuse their address.
        for (const Method &m : methods)
            held.push_back(described(m.descriptor, m.method));
        if (c.flushed != nullptr) {
            EXPECT_EQ(flushEntry(c.flushed), c.result);
        }
        for (size_t i = 0; i < std::size(methods); ++i) {
            Desc again = described(methods[i].descriptor, methods[i].method);
            EXPECT_EQ(blockOf(again.get()) != blockOf(held[i].get()), c.reread[i]) << methods[i].method;
        }
    }
    // A whole flush drops every entry, so each new set gets a block of its own.
    std::vector<Desc> held;
    for (const Method &m : methods)
        held.push_back(described(m.descriptor, m.method));
    flushCache();
    for (size_t i = 0; i < std::size(methods); ++i)
        EXPECT_NE(blockOf(described(methods[i].descriptor, methods[i].method).get()), blockOf(held[i].get()));
}

TEST_F(DescCache, AChangedDefinitionIsSeenOnlyAfterAFlush) {
    OperationDef *op = repository().mutableOp;
    Environment ev{};
    // Starts from a long result, flushed so that the next set reads it.
    op->_set_result(&ev, TC_long);
    flushCache();
    EXPECT_EQ(resultKind("::Desc::Mutable::op", "op"), tk_long);
    // While the entry is cached, the change stays unseen until the entry, or the whole cache, is
    // flushed.
    op->_set_result(&ev, TC_string);
    EXPECT_EQ(resultKind("::Desc::Mutable::op", "op"), tk_long);
    EXPECT_EQ(flushEntry("::Desc::Mutable::op"), 0);
    EXPECT_EQ(resultKind("::Desc::Mutable::op", "op"), tk_string);
    op->_set_result(&ev, TC_long);
    EXPECT_EQ(resultKind("::Desc::Mutable::op", "op"), tk_string);
    flushCache();
    EXPECT_EQ(resultKind("::Desc::Mutable::op", "op"), tk_long);
    veqExceptionFree(&ev);
}

// The flushed entry stays with the instances that hold it (AddressSanitizer
// finds a read of freed data).
TEST_F(DescCache, InstancesSetBeforeAFlushKeepTheirAnswers) {
    Desc desc = described("::Shapes::Plain::add", "add");
    Desc attribute = described("::Desc::Acc::level", "_get_level");
    // Round 0 flushes the whole cache. Round 1 flushes every id beginning with "::Shapes". In
    // both, the held entries must still answer: argument 2, the exception, the accessor modifier
    // and the dump.
    for (int round = 0; round < 2; ++round) {
        if (round == 0) {
            flushCache();
        } else {
            EXPECT_EQ(flushEntry("::Shapes"), 0);
        }
        char *name = nullptr, *id = nullptr, *definedIn = nullptr;
        TypeCode type = nullptr;
        long direction = 0;
        ASSERT_EQ(desc->vequtGetArgInfo(2, &name, &id, &definedIn, &type, &direction), 0);
        EXPECT_STREQ(name, "text");
        EXPECT_STREQ(id, "::Shapes::Plain::add::text");
        EXPECT_EQ(tcKind(type, nullptr), tk_string);
        char *exception = nullptr;
        ASSERT_EQ(desc->vequtGetExnInfo(0, &exception, &definedIn, &type), 0);
        EXPECT_STREQ(exception, "::Shapes::Failed");
        EXPECT_STREQ(attribute->vequtGetOperationModifier(const_cast<char *>("accmod")), "b");
        clear();
        desc->veqDumpSelfInt(0);
        EXPECT_NE(printed.find("The exception named \"::Shapes::Failed\""), std::string::npos);
        // A new set reads the repository again and is released at once.
        EXPECT_NE(blockOf(described("::Shapes::Plain::add", "add").get()), blockOf(desc.get()));
    }
    // A set to another method lets go of the flushed entry.
    ASSERT_EQ(desc->vequtSetVeqDesc2(const_cast<char *>("::Desc::Idl::run"), const_cast<char *>("run")), 0);
    // Idl::run has no owners, so argument 0 answers 3.
    EXPECT_EQ(desc->vequtGetArgOwner(0), 3);
}

// Whole processes of their own: the switch and the repository's file list
// are read once per process.
class DescProcess : public ::testing::Test {
  protected:
    // The threadsafe style starts each child from a fresh process, so the switch and file list are
    // read again.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

    // Runs body in a new process that ends with its failure count, and
    // expects none.
    static void inProcess(int (*body)()) {
        // The child exits with its failure count through _Exit, which skips exit handlers. Its
        // stderr is flushed first so the failure messages reach the parent.
        EXPECT_EXIT(
            {
                int failures = body();
                desctest::cleanUp();
                std::fflush(stderr);
                std::_Exit(failures);
            },
            ::testing::ExitedWithCode(0), "");
    }
};

// Failure count for the body running in the child.
int gFailures;

void check(bool holds, const char *what) {
    if (!holds) {
        ++gFailures;
        std::fprintf(stderr, "failed: %s\n", what);
    }
}

// Whether a changed definition is seen at once, and what the flushes
// answer, follow the switch.
int switchBody() {
    gFailures = 0;
    const char *setting = std::getenv("VEQCACHEDESC");
    // Unset means on. Otherwise the low byte of atoi decides: "1" and "257" (257 & 0xff = 1) are
    // on, while "0", "256", "no" and "" all give 0 and are off.
    bool on = setting == nullptr || (std::atoi(setting) & 0xff) != 0;
    if (repository().builder == nullptr)
        return 1;
    OperationDef *op = repository().mutableOp;
    Environment ev{};
    check(resultKind("::Desc::Mutable::op", "op") == tk_long, "first answer");
    op->_set_result(&ev, TC_string);
    // With the cache off, the changed result is seen at once, a flush of an unknown id returns 0,
    // and two sets of one method get separate blocks.
    check(resultKind("::Desc::Mutable::op", "op") == (on ? tk_long : tk_string), "answer after the change");
    check(flushEntry("::Desc::NoSuch") == (on ? -1 : 0), "flush of an unknown id");
    check(flushEntry("::Desc::Mutable::op") == 0, "flush of the method");
    check(resultKind("::Desc::Mutable::op", "op") == tk_string, "answer after the flush");
    Desc first = described("::Desc::Port::op", "op");
    Desc second = described("::Desc::Port::op", "op");
    check((blockOf(first.get()) == blockOf(second.get())) == on, "shared entry");
    veqExceptionFree(&ev);
    return gFailures;
}

TEST_F(DescProcess, TheCacheSwitchIsReadOnceFromTheEnvironment) {
    vequtest::Env env;
    // Each setting runs in its own child process.
    for (const char *setting : {static_cast<const char *>(nullptr), "1", "257", "0", "256", "no", ""}) {
        SCOPED_TRACE(setting != nullptr ? setting : "unset");
        env.set("VEQCACHEDESC", setting);
        inProcess(switchBody);
    }
}

// Without a repository class the class manager has no repository to give.
int noRepositoryBody() {
    gFailures = 0;
    if (repository().builder == nullptr)
        return 1;
    // Cached before the repository class is removed.
    Desc cached = described("::Desc::Idl::run", "run");
    veqId id = veqIdFromString("Repository");
    auto *manager = static_cast<VEQClassMgr *>(VEQClassMgrObject);
    // Unregisters the Repository class, after which the class manager has no repository.
    manager->veqUnregisterClass(manager->veqFindClass(id, 0, 0));
    VEQFree(id);
    check(manager->veqGetInterfaceRepository() == nullptr, "no repository");
    Desc desc = newDesc();
    // Odd::run was never cached, so the set needs the repository and fails. An entry flush fails
    // too.
    check(desc->vequtSetVeqDesc2(const_cast<char *>("::Desc::Odd::run"), const_cast<char *>("run")) == -1, "set");
    check(flushEntry("::Desc::Idl::run") == -1, "flush of an entry");
    // What the cache holds needs no repository.
    check(desc->vequtSetVeqDesc2(const_cast<char *>("::Desc::Idl::run"), const_cast<char *>("run")) == 0,
          "cached set");
    return gFailures;
}

TEST_F(DescProcess, WithoutARepositorySetsAndEntryFlushesFail) { inProcess(noRepositoryBody); }

// A master repository goes with its last copy, and the definitions it
// handed out with it; an entry keeps the copy its definitions came from.
int reopenedBody() {
    gFailures = 0;
    if (repository().builder == nullptr || !desctest::save())
        return 1;
    // After the repository is saved, cleanUp(false) runs, so the descriptions are read from the
    // saved file. In each round the instance must keep its modifier after a whole flush drops the
    // cache's hold on the entry.
    desctest::cleanUp(false);
    for (int round = 0; round < 2; ++round) {
        Desc desc = described("::Desc::Owners::tell", "tell");
        char *value = desc->vequtGetOperationModifier(const_cast<char *>("ackoneway"));
        check(value != nullptr && *value == '\0', "modifier of a method read from the file");
        flushCache();
        value = desc->vequtGetOperationModifier(const_cast<char *>("ackoneway"));
        check(value != nullptr && *value == '\0', "modifier after the flush");
        check(desc->vequtIsOnewayAck(), "acknowledged");
    }
    return gFailures;
}

TEST_F(DescProcess, CachedDefinitionsOutliveTheirRepositoryCopies) { inProcess(reopenedBody); }

// --- Threads ------------------------------------------------------------------

// Four threads set descriptions and read them while a fifth flushes: no
// answer changes, nothing is read after it is freed.
class DescThreads : public DescTest {};

TEST_F(DescThreads, SetWhileAnotherThreadFlushes) {
    struct Method {
        const char *descriptor;
        const char *method;
        long arguments;
        const char *first;
    } const methods[] = {{"::Shapes::Plain::add", "add", 3, "a"},
                         {"::Desc::Port::op", "op", 0, nullptr},
                         {"::Desc::Port2::op", "op", 0, nullptr},
                         {"::Desc::CorbaOwners::take", "take", 3, "a"},
                         {"::Shapes::Plain::size", "_set_size", 1, "size"}};
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    auto setter = [&](int seed) {
        Desc desc = newDesc();
        for (int i = 0; i < 400; ++i) {
            // Each setter starts at a different row, so the threads set different methods at the
            // same time. That is 400 sets per thread.
            const Method &m = methods[(seed + i) % std::size(methods)];
            long count = -1;
            char *name = nullptr, *id = nullptr, *definedIn = nullptr;
            TypeCode type = nullptr;
            long direction = 0;
            bool right = desc->vequtSetVeqDesc2(const_cast<char *>(m.descriptor), const_cast<char *>(m.method)) == 0 &&
                         desc->vequtGetNumArgs(&count) == 0 && count == m.arguments;
            if (right && m.first != nullptr)
                right = desc->vequtGetArgInfo(0, &name, &id, &definedIn, &type, &direction) == 0 &&
                        std::strcmp(name, m.first) == 0;
            if (!right)
                ++failures;
        }
    };
    std::thread flusher([&] {
        Desc desc = newDesc();
        // The flusher alternates a whole flush with a flush of "::Desc::Port". That flush must
        // always return 0, and any other answer counts as a failure.
        for (unsigned i = 0; !done.load(); ++i)
            if (i % 2 == 0)
                desc->vequtFlushCache();
            else if (desc->vequtFlushEntry(const_cast<char *>("::Desc::Port")) != 0)
                ++failures;
    });
    std::vector<std::thread> setters;
    for (int seed = 0; seed < 4; ++seed)
        setters.emplace_back(setter, seed);
    for (std::thread &t : setters)
        t.join();
    // done is raised only after every setter has joined, so flushing goes on for as long as the
    // sets do.
    done = true;
    flusher.join();
    EXPECT_EQ(failures.load(), 0);
}

} // namespace

