// The definitions that hold a type: types, exceptions, constants,
// attributes, parameters and operations. Their description records have
// the layouts of the TypeCode library's description constants, their
// setters mark only the record that holds a changed field, their records
// follow the chain rule, and their description blocks stand alone.
#include "irdeftest.h"

#include <cstddef>
#include <cstdint>

#include "attribdf.xh"
#include "constdef.xh"
#include "excptdef.xh"
#include "intfacdf.xh"
#include "operatdf.xh"
#include "paramdef.xh"
#include "repostry.xh"
#include "typedef.xh"

#include "veqtc.h"

#include "kernelallocfaults.h"

namespace {

// A struct TypeCode of one long member, freed at the end of the scope.
struct OwnedType {
    // Owns the TypeCode that tcNew returns; copying is deleted so that each tcNew is matched by
    // one tcFree.
    TypeCode tc;
    // The variadic member list ends with a null char pointer, so this builds a struct with one
    // member "a" of the given type.
    explicit OwnedType(const char *name, TypeCode member = TC_long)
        : tc(tcNew(tk_struct, name, "a", member, static_cast<char *>(nullptr))) {}
    ~OwnedType() { tcFree(tc, nullptr); }
    OwnedType(const OwnedType &) = delete;
    OwnedType &operator=(const OwnedType &) = delete;
};

// Member offsets and the size a struct TypeCode gives on the host.
std::vector<size_t> layoutOf(TypeCode tc) {
    // Rebuilds the host's struct layout from the TypeCode alone: each member's offset is the
    // running offset rounded up to that member's alignment. For example, an offset of 4 with an
    // alignment of 8 gives (4 + 7) / 8 * 8 = 8. The last entry is tcSize of the whole struct,
    // which takes in any tail padding, matching sizeof in the table below.
    auto *record = reinterpret_cast<TCStructRec *>(tc);
    std::vector<size_t> offsets;
    size_t offset = 0;
    for (long i = 0; i < record->rptCount; ++i) {
        auto alignment = static_cast<size_t>(tcAlignment(record->mbrs[i].mbrTc, nullptr));
        offset = (offset + alignment - 1) / alignment * alignment;
        offsets.push_back(offset);
        offset += static_cast<size_t>(tcSize(record->mbrs[i].mbrTc, nullptr));
    }
    offsets.push_back(static_cast<size_t>(tcSize(tc, nullptr)));
    return offsets;
}

// Keeps the table below short; it is offsetof under another name.
#define MEMBER(type, member) offsetof(type, member)

// Each TypeCode description constant must lay its members out exactly as the C struct that the
// describe methods fill, or data read through the constant would land at the wrong offsets.
TEST(Descriptions, RecordsHaveTheLayoutsOfTheTypeCodeConstants) {
    const struct {
        TypeCode tc;
        std::vector<size_t> declared; // member offsets, then the size
    } cases[] = {
        {TC_TypeDescription,
         {MEMBER(TypeDef_TypeDescription, name), MEMBER(TypeDef_TypeDescription, id),
          MEMBER(TypeDef_TypeDescription, defined_in), MEMBER(TypeDef_TypeDescription, type),
          sizeof(TypeDef_TypeDescription)}},
        {TC_ExceptionDescription,
         {MEMBER(ExceptionDef_ExceptionDescription, name), MEMBER(ExceptionDef_ExceptionDescription, id),
          MEMBER(ExceptionDef_ExceptionDescription, defined_in), MEMBER(ExceptionDef_ExceptionDescription, type),
          sizeof(ExceptionDef_ExceptionDescription)}},
        {TC_ConstDescription,
         {MEMBER(ConstantDef_ConstantDescription, name), MEMBER(ConstantDef_ConstantDescription, id),
          MEMBER(ConstantDef_ConstantDescription, defined_in), MEMBER(ConstantDef_ConstantDescription, type),
          MEMBER(ConstantDef_ConstantDescription, value), sizeof(ConstantDef_ConstantDescription)}},
        {TC_AttributeDescription,
         {MEMBER(AttributeDef_AttributeDescription, name), MEMBER(AttributeDef_AttributeDescription, id),
          MEMBER(AttributeDef_AttributeDescription, defined_in), MEMBER(AttributeDef_AttributeDescription, type),
          MEMBER(AttributeDef_AttributeDescription, mode), sizeof(AttributeDef_AttributeDescription)}},
        {TC_ParameterDescription,
         {MEMBER(ParameterDef_ParameterDescription, name), MEMBER(ParameterDef_ParameterDescription, id),
          MEMBER(ParameterDef_ParameterDescription, defined_in), MEMBER(ParameterDef_ParameterDescription, type),
          MEMBER(ParameterDef_ParameterDescription, mode), sizeof(ParameterDef_ParameterDescription)}},
        {TC_OperationDescription,
         {MEMBER(OperationDef_OperationDescription, name), MEMBER(OperationDef_OperationDescription, id),
          MEMBER(OperationDef_OperationDescription, defined_in), MEMBER(OperationDef_OperationDescription, result),
          MEMBER(OperationDef_OperationDescription, mode), MEMBER(OperationDef_OperationDescription, contexts),
          MEMBER(OperationDef_OperationDescription, parameter), MEMBER(OperationDef_OperationDescription, exceptions),
          sizeof(OperationDef_OperationDescription)}},
        {TC_InterfaceDescription,
         {MEMBER(InterfaceDef_InterfaceDescription, name), MEMBER(InterfaceDef_InterfaceDescription, id),
          MEMBER(InterfaceDef_InterfaceDescription, defined_in), sizeof(InterfaceDef_InterfaceDescription)}},
        {TC_FullInterfaceDescription,
         {MEMBER(InterfaceDef_FullInterfaceDescription, name), MEMBER(InterfaceDef_FullInterfaceDescription, id),
          MEMBER(InterfaceDef_FullInterfaceDescription, defined_in),
          MEMBER(InterfaceDef_FullInterfaceDescription, operation),
          MEMBER(InterfaceDef_FullInterfaceDescription, attribute_), sizeof(InterfaceDef_FullInterfaceDescription)}},
        {TC_ModuleDescription,
         {MEMBER(ModuleDef_ModuleDescription, name), MEMBER(ModuleDef_ModuleDescription, id),
          MEMBER(ModuleDef_ModuleDescription, defined_in), sizeof(ModuleDef_ModuleDescription)}},
        {TC_RepositoryDescription,
         {MEMBER(Repository_RepositoryDescription, name), MEMBER(Repository_RepositoryDescription, id),
          MEMBER(Repository_RepositoryDescription, defined_in), sizeof(Repository_RepositoryDescription)}},
    };
    // On a mismatch the struct's name shows which constant is wrong.
    for (const auto &c : cases)
        EXPECT_EQ(c.declared, layoutOf(c.tc)) << reinterpret_cast<TCStructRec *>(c.tc)->structName;
}

// Two TypeCodes named "Shape" give setters an equal value held at another address, and "Point"
// gives them a different one. TearDown frees whatever exception a case left in ev.
class Typed : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = dir.path("typed.ir");
    Environment ev{};
    OwnedType shape{"Shape"};
    OwnedType otherShape{"Shape"}; // equal by tcEqual, another copy
    OwnedType point{"Point"};

    void SetUp() override { irCreateClasses(); }
    void TearDown() override { veqExceptionFree(&ev); }

    // Loads the definition at iid through the file's container and casts it to T.
    template <typename T> T *stored(OpenedFile &file, uint32_t iid) {
        return irAs<T>(Contained::newDef(&ev, file.container(), iid));
    }
};

// The bytes a definition writes by the chain rule, each record with its
// head as its file stores it.
std::vector<char> fixedBytes(Environment *ev, Contained *d, int32_t kind) {
    // The length word counts the whole record, head included, so the buffer is the fixed
    // persistent size. The check on end proves that the data written fills exactly that size.
    std::vector<char> bytes(static_cast<size_t>(d->getFixedPersistentSize(ev)));
    char *end = d->putDataInFixedBuf(ev, putIntInBuf(putIntInBuf(bytes.data(), static_cast<int32_t>(bytes.size())),
                                                     kind));
    EXPECT_EQ(end, bytes.data() + bytes.size());
    return bytes;
}

// The 16-byte head of a variable record is its length, the variable tag, the owning definition's
// IID and a zero word; the data starts after it.
std::vector<char> variableBytes(Environment *ev, Contained *d) {
    std::vector<char> bytes(static_cast<size_t>(d->getVariablePersistentSize(ev)));
    char *p = putIntInBuf(putIntInBuf(bytes.data(), static_cast<int32_t>(bytes.size())), IR_TAG_VARIABLE);
    p = putIntInBuf(putIntInBuf(p, static_cast<int32_t>(d->_get_iid(ev))), 0);
    EXPECT_EQ(d->putDataInVariableBuf(ev, p), bytes.data() + bytes.size());
    return bytes;
}

// The record's first word is its length, so the slice runs from its IID to IID + length.
std::vector<char> storedRecord(const std::vector<char> &image, uint32_t iid) {
    return {image.begin() + iid, image.begin() + iid + wordAt(image, iid)};
}

// Writes the definitions, then reads each one back and writes it again in memory; the bytes must
// equal those in the file, and loading alone must not mark a record changed.
TEST_F(Typed, RecordsAreReadAndWrittenAsStored) {
    // Covers a constant with a value and one without, a type, an exception, and an interface whose
    // attribute, operation and parameter hold modes, contexts, raises and bases.
    const std::vector<DefNode> roots = {
        {.kind = KindConstant, .name = "c", .modifiers = {{"m", "1"}}, .type = shape.tc, .value = "42"},
        {.kind = KindConstant, .name = "none"},
        {.kind = KindType, .name = "t", .type = point.tc},
        {.kind = KindException, .name = "e", .type = shape.tc},
        {.kind = KindInterface,
         .name = "I",
         .members = {{.kind = KindAttribute, .name = "a", .type = TC_string, .mode = 2},
                     {.kind = KindOperation,
                      .name = "op",
                      .members = {{.kind = KindParameter, .name = "p", .type = TC_long, .mode = 3}},
                      .type = TC_short,
                      .mode = 2,
                      .contexts = {"ctx", ""},
                      .raises = {"::e"}}},
         .bases = {"::A", "::Base"},
         .type = point.tc},
    };
    // The image is read before the file is opened, so it holds the bytes exactly as DefWriter
    // wrote them.
    Tree iids = DefWriter(path).tree(roots);
    std::vector<char> image = readFile(path);
    OpenedFile file(path);
    const struct {
        const char *id;
        int32_t kind;
    } cases[] = {{"::c", KindConstant}, {"::none", KindConstant}, {"::t", KindType},  {"::e", KindException},
                 {"::I", KindInterface}, {"::I::a", KindAttribute}, {"::I::op", KindOperation},
                 {"::I::op::p", KindParameter}};
    for (const auto &c : cases) {
        Contained *d = stored<Contained>(file, iids(c.id));
        ASSERT_TRUE(d) << c.id;
        EXPECT_EQ(fixedBytes(&ev, d, c.kind), storedRecord(image, iids(c.id))) << c.id;
        // A variable IID of 0 means the definition has no variable record, and then there is
        // nothing to compare.
        if (uint32_t variable = static_cast<uint32_t>(stateOf(d).variableIid)) {
            EXPECT_EQ(variableBytes(&ev, d), storedRecord(image, variable)) << c.id;
        }
        EXPECT_FALSE(stateOf(d).fixedChanged || stateOf(d).variableChanged) << c.id;
    }

    // A constant's value comes back as an any of type string that holds the stored text, "42"; one
    // with no value holds a null string pointer.
    auto *constant = stored<ConstantDef>(file, iids("::c"));
    EXPECT_TRUE(tcEqual(constant->_get_type(&ev), nullptr, shape.tc));
    any value = constant->_get_value(&ev);
    EXPECT_EQ(value._type, TC_string);
    EXPECT_STREQ(*static_cast<char **>(value._value), "42");
    any none = stored<ConstantDef>(file, iids("::none"))->_get_value(&ev);
    EXPECT_EQ(*static_cast<char **>(none._value), nullptr);
    // The stored modes map as follows: attribute 2 is READONLY, parameter 3 is INOUT and operation
    // 2 is ONEWAY.
    EXPECT_EQ(stored<AttributeDef>(file, iids("::I::a"))->_get_mode(&ev), AttributeDef_READONLY);
    EXPECT_EQ(stored<ParameterDef>(file, iids("::I::op::p"))->_get_mode(&ev), ParameterDef_INOUT);
    auto *op = stored<OperationDef>(file, iids("::I::op"));
    EXPECT_EQ(op->_get_mode(&ev), OperationDef_ONEWAY);
    EXPECT_EQ(tcKind(op->_get_result(&ev), nullptr), tk_short);
    // An empty context string survives the round trip as its own entry.
    _IDL_SEQUENCE_string contexts = op->_get_contexts(&ev);
    ASSERT_EQ(contexts._length, 2u);
    EXPECT_STREQ(contexts._buffer[0], "ctx");
    EXPECT_STREQ(contexts._buffer[1], "");
    auto *interface = stored<InterfaceDef>(file, iids("::I"));
    EXPECT_EQ(interface->_get_base_interfaces(&ev)._length, 2u);
    EXPECT_TRUE(tcEqual(interface->_get_instanceData(&ev), nullptr, point.tc));

    // The variable record of an interface with bases of 3 and 6 characters:
    // after the modifiers, their count, the two flat strings and the
    // instance data's TypeCode.
    std::vector<char> bytes = variableBytes(&ev, interface);
    // The interface has no modifiers, so the first word is 0. Then come 2 for the base count,
    // "::A" as length 3, its characters and a nul, and "::Base" as length 6, its characters and a
    // nul. The TypeCode follows, and the comparison starts at byte 16, past the head.
    std::vector<char> expected = {0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 3, ':', ':', 'A', 0,
                                  0, 0, 0, 6, ':', ':', 'B', 'a', 's', 'e', 0};
    std::vector<char> type(static_cast<size_t>(getTypeCodeBufSize(point.tc)));
    putTypeCodeInBuf(type.data(), point.tc);
    expected.insert(expected.end(), type.begin(), type.end());
    EXPECT_EQ(std::vector<char>(bytes.begin() + 16, bytes.end()), expected);

    // A reserved word of any value before an operation's mode is passed over.
    DefWriter writer(path);
    // Writes an operation record with mode 2, then overwrites the word 8 bytes before its end, the
    // one just before the mode, with 0x7777; the mode still reads as ONEWAY.
    uint32_t at = writer.fixed(KindOperation, "r", 0, 0, 0, 0, 2);
    writer.setWord(at + static_cast<uint32_t>(wordAt(readFile(path), at)) - 8, 0x7777);
    EXPECT_EQ(stored<OperationDef>(file, at)->_get_mode(&ev), OperationDef_ONEWAY);
}

// Each setter compares first and marks only the record that holds its
// field.
TEST_F(Typed, SettersMarkOnlyTheRecordOfAChangedField) {
    // One definition per kind of field, each given a type so that setters have a value to compare
    // against; "absent" and "cnone" have none.
    const std::vector<DefNode> roots = {
        {.kind = KindType, .name = "t", .type = shape.tc},
        {.kind = KindType, .name = "absent"},
        {.kind = KindConstant, .name = "c", .type = shape.tc, .value = "v"},
        {.kind = KindConstant, .name = "cnone"},
        {.kind = KindAttribute, .name = "a", .type = shape.tc, .mode = 1},
        {.kind = KindParameter, .name = "p", .type = shape.tc, .mode = 1},
        {.kind = KindOperation, .name = "o", .type = shape.tc, .mode = 1, .contexts = {"x"}, .raises = {"::E"}},
        {.kind = KindInterface, .name = "i", .bases = {"::B"}, .type = shape.tc},
    };
    Tree iids = DefWriter(path).tree(roots);
    // A separate buffer that holds the same text as "::c"'s value, so an unchanged result can only
    // come from comparing the text.
    char other[] = "v";
    char *otherText = other;
    std::vector<char *> sameContexts = {const_cast<char *>("x")};
    std::vector<char *> newContexts = {const_cast<char *>("x"), const_cast<char *>("y")};
    _IDL_SEQUENCE_string sameSeq = {1, 1, sameContexts.data()}, newSeq = {2, 2, newContexts.data()};
    // A value whose type is not string; the table expects setting it to mark nothing.
    any longValue = {TC_long, &otherText};
    any sameText = {TC_string, &otherText};
    char *absentText = nullptr;
    // A string value holding a null pointer: equal to the value of "cnone", but a change for
    // "::c".
    any absent = {TC_string, &absentText};

    // None, or which of the two records a setter must mark; the table never expects both.
    enum Marks { None, Fixed, Variable };
    const struct {
        const char *what;
        const char *id;
        std::function<void(Contained *)> set;
        Marks marks;
    } cases[] = {
        {"an equal type", "::t", [&](Contained *d) { irAs<TypeDef>(d)->_set_type(&ev, otherShape.tc); }, None},
        {"another type", "::t", [&](Contained *d) { irAs<TypeDef>(d)->_set_type(&ev, point.tc); }, Variable},
        {"no type on none", "::absent", [&](Contained *d) { irAs<TypeDef>(d)->_set_type(&ev, nullptr); }, None},
        {"the null type on none", "::absent", [&](Contained *d) { irAs<TypeDef>(d)->_set_type(&ev, TC_null); },
         None},
        {"a long as a value", "::c", [&](Contained *d) { irAs<ConstantDef>(d)->_set_value(&ev, &longValue); },
         None},
        {"the same text", "::c", [&](Contained *d) { irAs<ConstantDef>(d)->_set_value(&ev, &sameText); }, None},
        {"no text on none", "::cnone", [&](Contained *d) { irAs<ConstantDef>(d)->_set_value(&ev, &absent); }, None},
        {"no text after one", "::c", [&](Contained *d) { irAs<ConstantDef>(d)->_set_value(&ev, &absent); },
         Variable},
        {"the same mode", "::a", [&](Contained *d) { irAs<AttributeDef>(d)->_set_mode(&ev, 1); }, None},
        {"read-only", "::a", [&](Contained *d) { irAs<AttributeDef>(d)->_set_mode(&ev, AttributeDef_READONLY); },
         Fixed},
        {"an attribute's type", "::a", [&](Contained *d) { irAs<AttributeDef>(d)->_set_type(&ev, point.tc); },
         Variable},
        {"a parameter's mode", "::p", [&](Contained *d) { irAs<ParameterDef>(d)->_set_mode(&ev, 7); }, Fixed},
        {"an equal result", "::o", [&](Contained *d) { irAs<OperationDef>(d)->_set_result(&ev, otherShape.tc); },
         None},
        {"one-way", "::o", [&](Contained *d) { irAs<OperationDef>(d)->_set_mode(&ev, OperationDef_ONEWAY); }, Fixed},
        {"equal contexts", "::o", [&](Contained *d) { irAs<OperationDef>(d)->_set_contexts(&ev, &sameSeq); }, None},
        {"new contexts", "::o", [&](Contained *d) { irAs<OperationDef>(d)->_set_contexts(&ev, &newSeq); },
         Variable},
        {"new raises", "::o", [&](Contained *d) { irAs<OperationDef>(d)->_set_raiseSeq(&ev, &newSeq); }, Variable},
        {"equal instance data", "::i",
         [&](Contained *d) { irAs<InterfaceDef>(d)->_set_instanceData(&ev, otherShape.tc); }, None},
        {"equal bases", "::i",
         [&](Contained *d) {
             // Keeps the sequence the getter returned but points its buffer at another copy of
             // "::B", so equal bases are recognised by content, not by pointer.
             _IDL_SEQUENCE_string bases = irAs<InterfaceDef>(d)->_get_base_interfaces(&ev);
             std::vector<char *> copy = {const_cast<char *>("::B")};
             bases._buffer = copy.data();
             irAs<InterfaceDef>(d)->_set_base_interfaces(&ev, &bases);
         },
         None},
        {"new bases", "::i", [&](Contained *d) { irAs<InterfaceDef>(d)->_set_base_interfaces(&ev, &newSeq); },
         Variable},
    };
    // Each case opens the file again, so no case sees the marks or values an earlier case left.
    for (const auto &c : cases) {
        OpenedFile file(path); // each case starts from the stored records
        Contained *d = stored<Contained>(file, iids(c.id));
        ASSERT_TRUE(d) << c.what;
        c.set(d);
        veqir::IRDefinitionState state = stateOf(d);
        // A mode lives in the fixed record; types, values, contexts, raises and bases live in the
        // variable record.
        EXPECT_EQ(state.fixedChanged, c.marks == Fixed) << c.what;
        EXPECT_EQ(state.variableChanged, c.marks == Variable) << c.what;
    }
}

} // namespace

namespace {

// Dumps print modes as they are held, and a suppressed definition only
// what every definition prints.
TEST_F(Typed, DumpsShowModesAsHeld) {
    // Modes outside the named ones (parameter 4, attribute 3, operation 3) test how a dump prints
    // a held value.
    const std::vector<DefNode> roots = {
        {.kind = KindParameter, .name = "p4", .type = TC_long, .mode = 4},
        {.kind = KindParameter, .name = "p2", .type = TC_long, .mode = 2},
        {.kind = KindAttribute, .name = "a3", .type = TC_long, .mode = 3},
        {.kind = KindOperation, .name = "o3", .type = TC_long, .mode = 3, .contexts = {"c"}, .raises = {"::E"}},
        {.kind = KindConstant, .name = "c", .type = TC_long},
        {.kind = KindType, .name = "hidden", .modifiers = {{"veqsuppress", std::nullopt}}, .type = TC_long},
    };
    Tree iids = DefWriter(path).tree(roots);
    OpenedFile file(path);
    // Captures what veqDumpSelf prints for one definition at depth 0.
    auto dump = [&](const char *id) {
        Contained *d = stored<Contained>(file, iids(id));
        PrintCapture capture;
        d->veqDumpSelf(0);
        return capture.text();
    };
    // Mode 4 has no name, so nothing follows "mode:" and the type begins on the same line.
    EXPECT_NE(dump("::p4").find("  mode:     type:   TypeCodeNew (tk_long)"), std::string::npos) << dump("::p4");
    // Parameter mode 2 prints OUT on a line of its own.
    EXPECT_NE(dump("::p2").find("  mode:   OUT\n  type:   "), std::string::npos);
    EXPECT_NE(dump("::a3").find("  mode:   NORMAL\n"), std::string::npos);
    std::string operation = dump("::o3");
    EXPECT_NE(operation.find("\n1 OperationDef \"o3\"\n"), std::string::npos) << operation;
    for (const char *line :
         {"  mode:   NORMAL\n", "  result: TypeCodeNew (tk_long)\n", "  1 context:\n    \"c\"\n", "  1 raises:\n"})
        EXPECT_NE(operation.find(line), std::string::npos) << line << operation;
    // A constant with no value prints an empty quoted value.
    EXPECT_NE(dump("::c").find("  value:  \"\"\n  type:   TypeCodeNew (tk_long)"), std::string::npos) << dump("::c");
    // The veqsuppress modifier, which has no value, cuts the dump down to the lines common to all
    // definitions, so no type line appears.
    std::string hidden = dump("::hidden");
    EXPECT_NE(hidden.find("[suppressed]"), std::string::npos);
    EXPECT_EQ(hidden.find("type:"), std::string::npos) << hidden;
}

// Whether p lies inside the block of size bytes.
bool inside(const void *p, const void *block, size_t size) {
    // The range is half-open: block + size itself lies outside.
    auto *at = static_cast<const char *>(p), *start = static_cast<const char *>(block);
    return at >= start && at < start + size;
}

// True when p sits at a multiple of 8 bytes from the block's start.
bool alignedInBlock(const void *p, const void *block) {
    return (static_cast<const char *>(p) - static_cast<const char *>(block)) % 8 == 0;
}

// Exception, attribute and parameter descriptions are blocks of their own
// (one VEQFree each, as the leak check sees); type and constant
// descriptions point into their definitions.
TEST_F(Typed, DescriptionsOfOneDefinition) {
    const std::vector<DefNode> roots = {
        {.kind = KindException, .name = "e", .type = shape.tc},
        {.kind = KindException, .name = "untyped"},
        {.kind = KindAttribute, .name = "a", .type = point.tc, .mode = 2},
        {.kind = KindParameter, .name = "p", .mode = 3},
        {.kind = KindType, .name = "t"},
        {.kind = KindConstant, .name = "k", .type = TC_long, .value = "7"},
    };
    Tree iids = DefWriter(path).tree(roots);
    OpenedFile file(path);

    // An exception description is one block holding the struct, its three strings and a copy of
    // its TypeCode.
    Contained_Description d = stored<Contained>(file, iids("::e"))->describe(&ev);
    EXPECT_STREQ(d.name, "ExceptionDescription");
    ASSERT_EQ(d.value._type, TC_ExceptionDescription);
    auto *e = static_cast<ExceptionDef_ExceptionDescription *>(d.value._value);
    EXPECT_STREQ(e->name, "e");
    EXPECT_STREQ(e->id, "::e");
    EXPECT_STREQ(e->defined_in, "::");
    // The strings "e", "::e" and "::" take 2 + 4 + 3 bytes with their nuls. The total is rounded
    // up to 8 before the TypeCode buffer is added; with a 32-byte struct, for example, 41 rounds
    // up to 48.
    size_t size = sizeof *e + 2 + 4 + 3;
    size = (size + 7) / 8 * 8 + static_cast<size_t>(tcBufferLength(shape.tc));
    for (const void *p : {static_cast<const void *>(e->name), static_cast<const void *>(e->id),
                          static_cast<const void *>(e->defined_in), static_cast<const void *>(e->type)})
        EXPECT_TRUE(inside(p, e, size));
    EXPECT_TRUE(alignedInBlock(e->type, e));
    // The description's TypeCode is a copy inside its own block, equal to but not the
    // definition's.
    EXPECT_NE(e->type, stored<ExceptionDef>(file, iids("::e"))->_get_type(&ev));
    EXPECT_TRUE(tcEqual(e->type, nullptr, shape.tc));
    // One VEQFree releases the struct together with everything inside it.
    VEQFree(e);

    d = stored<Contained>(file, iids("::untyped"))->describe(&ev);
    e = static_cast<ExceptionDef_ExceptionDescription *>(d.value._value);
    // An exception without a type still gets a TypeCode in its block: a null-kind copy, not
    // TC_null itself.
    EXPECT_EQ(tcKind(e->type, nullptr), tk_null) << "a copy of the null TypeCode";
    EXPECT_NE(e->type, TC_null);
    VEQFree(e);

    d = stored<Contained>(file, iids("::a"))->describe(&ev);
    EXPECT_STREQ(d.name, "AttributeDescription");
    auto *a = static_cast<AttributeDef_AttributeDescription *>(d.value._value);
    // The stored attribute mode 2 is described as READONLY.
    EXPECT_EQ(a->mode, AttributeDef_READONLY);
    EXPECT_TRUE(tcEqual(a->type, nullptr, point.tc));
    EXPECT_TRUE(alignedInBlock(a->type, a));
    VEQFree(a);

    d = stored<Contained>(file, iids("::p"))->describe(&ev);
    EXPECT_STREQ(d.name, "ParameterDescription");
    auto *p = static_cast<ParameterDef_ParameterDescription *>(d.value._value);
    EXPECT_EQ(p->mode, ParameterDef_INOUT);
    // A parameter without a type is described with a null-kind TypeCode.
    EXPECT_EQ(tcKind(p->type, nullptr), tk_null);
    VEQFree(p);

    // A type description is a struct whose strings are the definition's own, and with no type its
    // TypeCode is null; VEQFree releases only the struct.
    auto *t = stored<TypeDef>(file, iids("::t"));
    d = t->describe(&ev);
    EXPECT_STREQ(d.name, "TypeDescription");
    auto *typeRecord = static_cast<TypeDef_TypeDescription *>(d.value._value);
    EXPECT_EQ(typeRecord->name, t->_get_name(&ev)) << "the definition's own text";
    EXPECT_EQ(typeRecord->type, nullptr);
    VEQFree(typeRecord);

    d = stored<Contained>(file, iids("::k"))->describe(&ev);
    EXPECT_STREQ(d.name, "ConstantDescription");
    EXPECT_EQ(d.value._type, TC_ConstDescription);
    // A constant's value keeps its string form, "7", inside an any of type string.
    auto *k = static_cast<ConstantDef_ConstantDescription *>(d.value._value);
    EXPECT_STREQ(k->name, "k");
    EXPECT_STREQ(k->id, "::k");
    EXPECT_EQ(k->value._type, TC_string);
    EXPECT_STREQ(*static_cast<char **>(k->value._value), "7");
    VEQFree(k);
}

// An operation's description holds its parameters in contents order and
// the raised exceptions found, in the order raised, all in one block.
TEST_F(Typed, AnOperationIsDescribedInOneBlock) {
    // "::Missing" names no definition and "bare" has no parameters, raises, type or mode, giving
    // the empty case.
    const std::vector<DefNode> roots = {
        {.kind = KindException, .name = "E1", .type = shape.tc},
        {.kind = KindException, .name = "E3", .type = point.tc},
        {.kind = KindInterface,
         .name = "I",
         .members = {{.kind = KindOperation,
                      .name = "op",
                      .members = {{.kind = KindParameter, .name = "first", .type = TC_long, .mode = 1},
                                  {.kind = KindParameter, .name = "second", .type = shape.tc, .mode = 2}},
                      .type = point.tc,
                      .mode = 2,
                      .contexts = {"c1", "c2"},
                      .raises = {"::E1", "::Missing", "::E3"}},
                     {.kind = KindOperation, .name = "bare"}}},
    };
    Tree iids = DefWriter(path).tree(roots);
    // Opens the file as a repository so that lookup_id can resolve the raised exceptions by id.
    Repository *repository = irAs<M_Repository>(RepositoryNewClass(Repository_MajorVersion, Repository_MinorVersion))
                                 ->createRepositoryFromPathname(&ev, path.data());
    ASSERT_TRUE(repository);
    Contained *op = repository->lookup_id(&ev, const_cast<char *>("::I::op"));
    ASSERT_TRUE(op);
    Contained_Description d = op->describe(&ev);
    EXPECT_STREQ(d.name, "OperationDescription");
    ASSERT_EQ(d.value._type, TC_OperationDescription);
    auto *o = static_cast<OperationDef_OperationDescription *>(d.value._value);
    EXPECT_STREQ(o->id, "::I::op");
    EXPECT_STREQ(o->defined_in, "::I");
    EXPECT_EQ(o->mode, OperationDef_ONEWAY);
    EXPECT_TRUE(tcEqual(o->result, nullptr, point.tc));
    EXPECT_TRUE(alignedInBlock(o->result, o));
    ASSERT_EQ(o->contexts._length, 2u);
    EXPECT_STREQ(o->contexts._buffer[1], "c2");
    ASSERT_EQ(o->parameter._length, 2u);
    EXPECT_EQ(o->parameter._maximum, 2u);
    EXPECT_STREQ(o->parameter._buffer[0].name, "first");
    EXPECT_STREQ(o->parameter._buffer[1].id, "::I::op::second");
    EXPECT_EQ(o->parameter._buffer[1].mode, ParameterDef_OUT);
    EXPECT_TRUE(tcEqual(o->parameter._buffer[1].type, nullptr, shape.tc));
    // Exceptions that cannot be found are dropped, the rest keep their order, and the maximum
    // equals the length.
    ASSERT_EQ(o->exceptions._length, 2u) << "the missing second is left out";
    EXPECT_EQ(o->exceptions._maximum, 2u);
    EXPECT_STREQ(o->exceptions._buffer[0].id, "::E1");
    EXPECT_STREQ(o->exceptions._buffer[1].id, "::E3");
    EXPECT_TRUE(tcEqual(o->exceptions._buffer[1].type, nullptr, point.tc));
    VEQFree(o);
    // Releases the looked-up definition once its description is freed.
    op->veqFree();

    Contained *bare = repository->lookup_id(&ev, const_cast<char *>("::I::bare"));
    d = bare->describe(&ev);
    o = static_cast<OperationDef_OperationDescription *>(d.value._value);
    // With no parameters or exceptions the sequences are empty with null buffers, and with no
    // result type the result is a null-kind TypeCode.
    EXPECT_EQ(o->parameter._maximum, 0u);
    EXPECT_EQ(o->parameter._length, 0u);
    EXPECT_EQ(o->parameter._buffer, nullptr);
    EXPECT_EQ(o->exceptions._buffer, nullptr);
    EXPECT_EQ(tcKind(o->result, nullptr), tk_null);
    VEQFree(o);
    bare->veqFree();
    repository->veqFree();
}

// Memory running out inside an operation's describe gives no description
// rather than one short of a parameter.
TEST_F(Typed, AnOperationIsDescribedWholeOrNotAtAll) {
    // Two parameters make room for a describe that has built one entry when memory runs out.
    const std::vector<DefNode> roots = {
        {.kind = KindInterface,
         .name = "I",
         .members = {{.kind = KindOperation,
                      .name = "op",
                      .members = {{.kind = KindParameter, .name = "first", .type = TC_long, .mode = 1},
                                  {.kind = KindParameter, .name = "second", .type = shape.tc, .mode = 2}},
                      .type = point.tc}}},
    };
    DefWriter(path).tree(roots);
    Repository *repository = irAs<M_Repository>(RepositoryNewClass(Repository_MajorVersion, Repository_MinorVersion))
                                 ->createRepositoryFromPathname(&ev, path.data());
    ASSERT_TRUE(repository);
    Contained *op = repository->lookup_id(&ev, const_cast<char *>("::I::op"));
    ASSERT_TRUE(op);

    // Only the n-th allocation fails: the ones after it succeed, as they
    // would once another thread has given memory back.
    {
        // Counts and fails allocations only while this scope lasts.
        veqtest::KernelAllocations memory;
        // The first describe loads the parameters, so the counts below cover the description's own
        // allocations.
        VEQFree(op->describe(&ev).value._value); // the parameters materialised
        // Failures of the parameter list itself are not this case: a list
        // short of memory passes over members, as every lookup does.
        memory.failNone();
        // Counts the allocations a bare parameter listing makes; describe's first allocations are
        // that same listing, and failures there only drop members.
        _IDL_SEQUENCE_Contained members =
            irAs<Container>(op)->contents(&ev, const_cast<char *>("ParameterDef"), FALSE);
        const long listing = memory.calls();
        // Drops the use each listed member took, then frees the list.
        for (unsigned long i = 0; i < members._length; ++i)
            members._buffer[i]->decrementUseCount(&ev);
        VEQFree(members._buffer);
        memory.failNone();
        VEQFree(op->describe(&ev).value._value);
        const long total = memory.calls();
        ASSERT_GE(total, listing + 3) << "a block for each parameter and one for the whole";
        // Fails each allocation after the listing in turn, one per run with all the others
        // succeeding: describe gives either no description or both parameters.
        for (long n = listing; n < total; ++n) {
            SCOPED_TRACE(n);
            memory.failOnly(n + 1);
            Contained_Description d = op->describe(&ev);
            auto *o = static_cast<OperationDef_OperationDescription *>(d.value._value);
            if (o) {
                EXPECT_EQ(o->parameter._length, 2u);
            }
            VEQFree(o);
        }
    }
    op->veqFree();
    repository->veqFree();
}

// The create procedures place new definitions with their fields set; the
// master repository hands them to its last file.
TEST_F(Typed, CreateProceduresPlaceNewDefinitions) {
    // A file with one module gives the repository somewhere to place new definitions.
    DefWriter(path).tree({{KindModule, "M"}});
    Repository *repository = irAs<M_Repository>(RepositoryNewClass(Repository_MajorVersion, Repository_MinorVersion))
                                 ->createRepositoryFromPathname(&ev, path.data());
    ASSERT_TRUE(repository);
    Container *root = irAs<Container>(repository);
    Contained_veqModifier entries[] = {{const_cast<char *>("k"), const_cast<char *>("v")}};
    Contained_veqModifierList modifiers = {1, 1, entries};
    std::vector<char *> names = {const_cast<char *>("::E")};
    _IDL_SEQUENCE_string raises = {1, 1, names.data()};

    // Each create call gets its container: the root for T, E, C and I, the interface for a and o,
    // and the operation for p.
    TypeDef *t = TypeDef::createTypeDef(&ev, root, const_cast<char *>("T"), shape.tc, &modifiers);
    ExceptionDef *e = ExceptionDef::createExceptionDef(&ev, root, const_cast<char *>("E"), point.tc, nullptr);
    ConstantDef *c = ConstantDef::createConstantDef(&ev, root, const_cast<char *>("C"), TC_string,
                                                    const_cast<char *>("text"), nullptr);
    InterfaceDef *i = InterfaceDef::createInterfaceDef(&ev, root, const_cast<char *>("I"), nullptr, nullptr, nullptr);
    AttributeDef *a = AttributeDef::createAttributeDef(&ev, irAs<Container>(i), const_cast<char *>("a"), TC_long,
                                                       AttributeDef_READONLY, nullptr);
    OperationDef *o = OperationDef::createOperationDef(&ev, irAs<Container>(i), const_cast<char *>("o"), TC_long,
                                                       OperationDef_NORMAL, nullptr, &raises, nullptr);
    ParameterDef *p = ParameterDef::createParameterDef(&ev, irAs<Container>(o), const_cast<char *>("p"), TC_short,
                                                       ParameterDef_IN, nullptr);
    // Each new definition has an IID and a fixed record marked as changed, since it has not been
    // written yet.
    for (Contained *d : std::initializer_list<Contained *>{t, e, c, i, a, o, p}) {
        ASSERT_TRUE(d);
        EXPECT_NE(d->_get_iid(&ev), 0);
        EXPECT_TRUE(stateOf(d).fixedChanged);
    }
    _IDL_SEQUENCE_SubRepository files = repository->_get_subrepositorylist(&ev);
    // With one file, the first in the subrepository list is also the last, the one that received
    // the definitions.
    EXPECT_EQ(t->_get_repository(&ev), irAs<Container>(files._buffer[0]));
    EXPECT_STREQ(t->_get_id(&ev), "::T");
    EXPECT_STREQ(p->_get_id(&ev), "::I::o::p");
    EXPECT_STREQ(irFindModifier(&ev, t, "k"), "v");
    EXPECT_STREQ(*static_cast<char **>(c->_get_value(&ev)._value), "text");
    // An interface created without instance data holds TC_null itself, not a copy.
    EXPECT_EQ(i->_get_instanceData(&ev), TC_null) << "no instance data keeps the null TypeCode";
    EXPECT_EQ(a->_get_mode(&ev), AttributeDef_READONLY);
    EXPECT_EQ(o->_get_raiseSeq(&ev)._length, 1u);
    // Looking up p's IID through the master's root returns the same object that was created.
    EXPECT_EQ(Contained::newDef(&ev, root, p->_get_iid(&ev)), p) << "the master stands for its last file";

    // The description finds p and the exception E created in this run, with E's type, Point.
    Contained_Description d = o->describe(&ev);
    auto *record = static_cast<OperationDef_OperationDescription *>(d.value._value);
    ASSERT_EQ(record->parameter._length, 1u);
    EXPECT_STREQ(record->parameter._buffer[0].name, "p");
    ASSERT_EQ(record->exceptions._length, 1u);
    EXPECT_TRUE(tcEqual(record->exceptions._buffer[0].type, nullptr, point.tc));
    VEQFree(record);
    repository->veqFree();
}

} // namespace
