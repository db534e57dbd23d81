// Method descriptions (VEQDesc) read from a repository that the repository
// builder fills: every answer for operations and attribute accessors, call
// styles, owners, modifiers, the unset and failed states, the dump and the
// trace line, and the cache: hits, flushes, the switch, instances that
// outlive a flush, and threads that set while another flushes.
// gtest and the standard headers come first: the repository's bindings
// name their class objects with short macros such as _Container.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/capture.h"
#include "tests/descrepo.h"
#include "veqdesc.xh"
#include "veqtc.h"

namespace {

using desctest::repository;

struct FreeDesc {
    void operator()(VEQDesc *desc) const { desc->veqFree(); }
};
using Desc = std::unique_ptr<VEQDesc, FreeDesc>;

Desc newDesc() {
    return Desc(static_cast<VEQDesc *>(VEQDescNewClass(VEQDesc_MajorVersion, VEQDesc_MinorVersion)->veqNew()));
}

// A description set to the method, or a test failure.
Desc described(const char *descriptor, const char *method) {
    Desc desc = newDesc();
    EXPECT_EQ(desc->vequtSetVeqDesc2(const_cast<char *>(descriptor), const_cast<char *>(method)), 0)
        << descriptor << " " << method;
    return desc;
}

// The description block the instance reads (its result TypeCode lies in it).
TypeCode resultOf(VEQDesc *desc) {
    TypeCode type = nullptr;
    long mode = 0;
    return desc->vequtGetRetInfo(&type, &mode) == 0 ? type : nullptr;
}

// Every query's answer for an instance that is not set.
void expectUnset(VEQDesc *desc) {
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

class DescTest : public KernelCapture {
  protected:
    void SetUp() override {
        KernelCapture::SetUp();
        ASSERT_NE(repository().builder, nullptr);
    }
};

TEST_F(DescTest, AnOperationAnswersItsArgumentsResultContextsAndExceptions) {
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
        _IDL_SEQUENCE_string contexts = {9, 9, nullptr};
        ASSERT_EQ(desc->vequtGetContextIds(&contexts), 0);
        EXPECT_EQ(contexts._maximum, 0u);
        EXPECT_EQ(contexts._length, 0u);
        EXPECT_EQ(contexts._buffer, nullptr);
    }
}

TEST_F(DescTest, AnAttributeSetterHasTheOneArgumentNamedAfterTheAttribute) {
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
    for (const Case &c : cases) {
        SCOPED_TRACE(c.descriptor);
        Desc desc = described(c.descriptor, c.method);
        EXPECT_EQ(desc->_get_vequtReturnResultOwner(), c.result);
        std::vector<long> owners;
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
        if (c.value == nullptr)
            EXPECT_EQ(value, nullptr) << c.method << " " << c.modifier;
        else
            EXPECT_STREQ(value, c.value) << c.method << " " << c.modifier;
    }
}

// A method of the instance's own class, through the kernel's descriptor;
// an accessor's descriptor names the attribute.
TEST_F(DescTest, SetThroughAnObjectsClass) {
    Desc desc = newDesc();
    ASSERT_EQ(desc->vequtSetVeqDesc(desc.get(), const_cast<char *>("vequtGetArgIndex")), 0);
    unsigned short index = 9;
    EXPECT_EQ(desc->vequtGetArgIndex(const_cast<char *>("index"), &index), 0);
    EXPECT_EQ(index, 1);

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
        EXPECT_EQ(desc->vequtSetVeqDesc(desc.get(), const_cast<char *>(method)), -1) << method;
        expectUnset(desc.get());
    }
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
    VEQ_TraceLevel = 1;
    long count = 0;
    desc->vequtGetNumArgs(&count);
    VEQ_TraceLevel = 0;
    EXPECT_TRUE(std::regex_match(printed, std::regex("\"veqdesc\": [0-9]+:\tIn VEQDesc:vequtGetNumArgs \n")))
        << printed;
}

} // namespace
