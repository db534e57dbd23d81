// Interfaces: lookups that go on into the base interfaces, the derived
// interfaces of an interface across files, descriptions, and bases or
// reference lists that form cycles.
#include "irdeftest.h"

#include "attribdf.xh"
#include "constdef.xh"
#include "excptdef.xh"
#include "intfacdf.xh"
#include "operatdf.xh"
#include "paramdef.xh"
#include "repostry.xh"
#include "typedef.xh"

#include "veqtc.h"

namespace {

// Creates the repository class object for the header's major and minor versions and views it as
// M_Repository.
M_Repository *repositoryClass() {
    return irAs<M_Repository>(RepositoryNewClass(Repository_MajorVersion, Repository_MinorVersion));
}

// An interface node with bases and members.
DefNode interfaceNode(const char *name, std::vector<std::string> bases, std::vector<DefNode> members = {}) {
    // Bases are scoped names such as "::A"; a base naming no interface is allowed, as kDiamond
    // shows.
    return {.kind = KindInterface, .name = name, .members = std::move(members), .bases = std::move(bases)};
}

DefNode operationNode(const char *name) { return {.kind = KindOperation, .name = name}; }

// Gives the stored definition at iid a reference list of these IIDs.
void setReferences(DefWriter &writer, uint32_t iid, const std::string &name, const std::vector<uint32_t> &iids) {
    // The word sits at iid + 8, then the buffer size of the stored name, then 8 more. The name
    // must be the one the node was written with, or the offset misses; the word written there is
    // what writer.references returns for the list.
    uint32_t at = iid + 8 + static_cast<uint32_t>(getStringBufSize(const_cast<char *>(name.c_str()))) + 8;
    writer.setWord(at, writer.references(iids));
}

// Sets up two repository files in one temporary directory. Definitions got through find are kept
// in held and freed in TearDown, before the repository and the exception in ev.
class Interfaces : public ::testing::Test {
protected:
    TempDir dir;
    std::string first = dir.path("first.ir");
    std::string second = dir.path("second.ir");
    Environment ev{};
    Repository *repository = nullptr;

    std::vector<Contained *> held;

    void TearDown() override {
        for (Contained *d : held)
            d->veqFree();
        if (repository)
            repository->veqFree();
        veqExceptionFree(&ev);
    }
    // The list is one path or several joined by ';', as later tests pass them.
    void open(const std::string &list) {
        repository = repositoryClass()->createRepositoryFromPathname(&ev, const_cast<char *>(list.c_str()));
        ASSERT_TRUE(repository);
    }
    // The definition with the identifier, held until the test ends.
    template <typename T = Contained> T *find(const char *id) {
        Contained *found = repository->lookup_id(&ev, const_cast<char *>(id));
        EXPECT_TRUE(found) << id;
        if (found)
            held.push_back(found);
        return irAs<T>(found);
    }
    // Collects each element's id and frees the element, so callers keep only the strings.
    std::vector<std::string> ids(_IDL_SEQUENCE_Contained sequence) {
        std::vector<std::string> result;
        for (Contained *d : objects(sequence)) {
            result.push_back(d->_get_id(&ev));
            d->veqFree();
        }
        return result;
    }
};

// D derives from B and G, both from A; A's base is missing.
const std::vector<DefNode> kDiamond = {
    interfaceNode("A", {"::Nowhere"}, {operationNode("a1"), operationNode("m")}),
    interfaceNode("B", {"::A"}, {operationNode("b1"), operationNode("m")}),
    interfaceNode("G", {"::A"}, {operationNode("g1"), operationNode("m")}),
    interfaceNode("D", {"::B", "::G"}, {operationNode("d1"), {.kind = KindAttribute, .name = "x"}}),
};

TEST_F(Interfaces, InheritedMembersComeAfterTheirOwnDepthFirst) {
    // D's own members come first, then depth first B, its base A, then G. A's members appear once,
    // not again under G. The missing ::Nowhere base does not stop the walk, TRUE drops the
    // inherited members, and an "AttributeDef" filter keeps only x.
    DefWriter(first).tree(kDiamond);
    open(first);
    auto *d = find<Container>("::D");
    EXPECT_EQ(ids(d->contents(&ev, const_cast<char *>("all"), FALSE)),
              (std::vector<std::string>{"::D::d1", "::D::x", "::B::b1", "::B::m", "::A::a1", "::A::m", "::G::g1",
                                        "::G::m"}));
    EXPECT_EQ(ids(d->contents(&ev, const_cast<char *>("all"), TRUE)), (std::vector<std::string>{"::D::d1", "::D::x"}));
    EXPECT_EQ(ids(d->contents(&ev, const_cast<char *>("AttributeDef"), FALSE)), std::vector<std::string>{"::D::x"});
    // Depth 1 ends each container's own search at its first match; the
    // search of the bases goes on.
    EXPECT_EQ(ids(d->lookup_name(&ev, const_cast<char *>("m"), 1, const_cast<char *>("OperationDef"), FALSE)),
              (std::vector<std::string>{"::B::m", "::A::m", "::G::m"}));
    // D itself has no m, so leaving out inherited members leaves nothing.
    EXPECT_EQ(ids(d->lookup_name(&ev, const_cast<char *>("m"), 1, const_cast<char *>("OperationDef"), TRUE)),
              std::vector<std::string>{});
}

TEST_F(Interfaces, DerivedInterfacesOfTheOwnFileAndOfLaterFiles) {
    // File 1: A, B from A, G from B, with their reference lists; file 2: D
    // from A, E from D.
    DefWriter writer(first);
    Tree one = writer.tree({interfaceNode("A", {}), interfaceNode("B", {"::A"}), interfaceNode("G", {"::B"})});
    // A's list names B and B's names G, so A's derived set reaches G through B.
    setReferences(writer, one("::A"), "A", {one("::B")});
    setReferences(writer, one("::B"), "B", {one("::G")});
    DefWriter(second).tree({interfaceNode("D", {"::A"}), interfaceNode("E", {"::D"})});
    open(first + ";" + second);
    _IDL_SEQUENCE_Contained found = {0, 0, nullptr};
    // B and G come through the reference lists of the first file; D comes from the second file by
    // its base ::A.
    find<InterfaceDef>("::A")->subclasses(&ev, &found);
    EXPECT_EQ(ids(found), (std::vector<std::string>{"::B", "::G", "::D"}));
    // Files before an interface's own are not searched.
    found = {0, 0, nullptr};
    // E derives from D but sits in D's own file, and D has no reference list, so nothing is found.
    find<InterfaceDef>("::D")->subclasses(&ev, &found);
    EXPECT_EQ(ids(found), std::vector<std::string>{});

    // A definition inside an interface is visible in it and in the
    // interfaces derived from it; an interface at the top of its file is
    // within nothing.
    InterfaceDef *b = find<InterfaceDef>("::B");
    // m is created inside B with no result type, contexts or raises. Its within list then gives B
    // and G, which derives from B.
    OperationDef *m = OperationDef::createOperationDef(&ev, irAs<Container>(b), const_cast<char *>("m"), nullptr,
                                                       OperationDef_NORMAL, nullptr, nullptr, nullptr);
    _IDL_SEQUENCE_Container within = m->within(&ev);
    std::vector<std::string> scopes;
    // Each element is freed after its id is read, and the buffer itself is freed after the loop.
    for (unsigned long i = 0; i < within._length; ++i) {
        scopes.push_back(irAs<Contained>(within._buffer[i])->_get_id(&ev));
        irAs<Contained>(within._buffer[i])->veqFree();
    }
    VEQFree(within._buffer);
    EXPECT_EQ(scopes, (std::vector<std::string>{"::B", "::G"}));
    // B is at the top of its file, so the list is empty.
    within = b->within(&ev);
    EXPECT_EQ(within._length, 0u);
    VEQFree(within._buffer);
}

// Bases and reference lists that name each other end, each interface
// listed once.
TEST_F(Interfaces, CyclesOfBasesAndOfReferencesEnd) {
    DefWriter writer(first);
    // X's base is Y, Y's is Z, and Z's are X and Y, so the bases loop back.
    Tree iids = writer.tree({interfaceNode("X", {"::Y"}, {operationNode("m")}),
                             interfaceNode("Y", {"::Z"}, {operationNode("m")}),
                             interfaceNode("Z", {"::X", "::Y"}, {operationNode("m")})});
    // The lists form X → Z, Y → X and Z, and Z → Y.
    setReferences(writer, iids("::X"), "X", {iids("::Z")});
    setReferences(writer, iids("::Y"), "Y", {iids("::X"), iids("::Z")});
    setReferences(writer, iids("::Z"), "Z", {iids("::Y")});
    open(first);
    auto *x = find<Container>("::X");
    // Depth -1 follows the bases to their end, and each m comes once even though the walk reaches
    // X again.
    EXPECT_EQ(ids(x->lookup_name(&ev, const_cast<char *>("m"), -1, const_cast<char *>("all"), FALSE)),
              (std::vector<std::string>{"::X::m", "::Y::m", "::Z::m"}));
    EXPECT_EQ(ids(x->contents(&ev, const_cast<char *>("all"), FALSE)),
              (std::vector<std::string>{"::X::m", "::Y::m", "::Z::m"}));
    _IDL_SEQUENCE_Contained found = {0, 0, nullptr};
    irAs<InterfaceDef>(x)->subclasses(&ev, &found);
    // Following the lists from X gives Z, then Z's entry Y. Y's list leads back to X and Z, and
    // neither is added again.
    EXPECT_EQ(ids(found), (std::vector<std::string>{"::Z", "::Y"}));
}

// The full description holds the interface's own operations and
// attributes, in one block that the name's VEQFree releases.
TEST_F(Interfaces, FullDescriptionsHoldOnlyTheInterfacesOwnMembers) {
    // Creates a struct type with one long member. It is freed once the file is written; the
    // parameter read back later still has kind tk_struct.
    TypeCode shape = tcNew(tk_struct, "Shape", "a", TC_long, static_cast<char *>(nullptr));
    // D gets an operation with one parameter and a context, an attribute written with mode 2, and
    // a type member that is neither. B's operation reaches D only by inheritance.
    DefWriter(first).tree(
        {interfaceNode("B", {}, {operationNode("inherited")}),
         interfaceNode("D", {"::B"},
                       {{.kind = KindOperation,
                         .name = "op",
                         .members = {{.kind = KindParameter, .name = "p", .type = shape, .mode = 2}},
                         .type = TC_long,
                         .contexts = {"c"}},
                        {.kind = KindAttribute, .name = "a", .type = shape, .mode = 2},
                        {.kind = KindType, .name = "ignored"}}),
         interfaceNode("Empty", {})});
    tcFree(shape, nullptr);
    open(first);

    InterfaceDef_FullInterfaceDescription d = find<InterfaceDef>("::D")->describe_interface(&ev);
    EXPECT_STREQ(d.name, "D");
    EXPECT_STREQ(d.id, "::D");
    EXPECT_STREQ(d.defined_in, "::");
    // Only D's own op counts: B's inherited operation and the type member are left out.
    ASSERT_EQ(d.operation._length, 1u);
    EXPECT_STREQ(d.operation._buffer[0].name, "op");
    ASSERT_EQ(d.operation._buffer[0].parameter._length, 1u);
    EXPECT_STREQ(d.operation._buffer[0].parameter._buffer[0].id, "::D::op::p");
    EXPECT_EQ(tcKind(d.operation._buffer[0].parameter._buffer[0].type, nullptr), tk_struct);
    EXPECT_STREQ(d.operation._buffer[0].contexts._buffer[0], "c");
    ASSERT_EQ(d.attribute_._length, 1u);
    // The attribute's mode 2 reads back as AttributeDef_READONLY.
    EXPECT_EQ(d.attribute_._buffer[0].mode, AttributeDef_READONLY);
    VEQFree(d.name);

    d = find<InterfaceDef>("::Empty")->describe_interface(&ev);
    EXPECT_STREQ(d.id, "::Empty");
    // An interface with no members gives sequences with a zero maximum and null buffers, not empty
    // allocations.
    EXPECT_EQ(d.operation._maximum, 0u);
    EXPECT_EQ(d.operation._buffer, nullptr);
    EXPECT_EQ(d.attribute_._length, 0u);
    EXPECT_EQ(d.attribute_._buffer, nullptr);
    VEQFree(d.name);

    auto *empty = find<InterfaceDef>("::Empty");
    Contained_Description brief = empty->describe(&ev);
    // The brief description's value is an InterfaceDef_InterfaceDescription record, released with
    // one VEQFree.
    EXPECT_STREQ(brief.name, "InterfaceDescription");
    auto *record = static_cast<InterfaceDef_InterfaceDescription *>(brief.value._value);
    EXPECT_EQ(record->id, empty->_get_id(&ev));
    VEQFree(record);
}

} // namespace

namespace {

// Deleting an interface takes the interfaces derived from it in its own
// file with it, and their members; a derived interface of another file
// stays.
TEST_F(Interfaces, DeletingAnInterfaceDeletesItsDerivedInterfacesOfTheSameFile) {
    DefWriter writer(first);
    // The first file holds A, B from A and G from B, each with a member, plus the unrelated Kept.
    // The second file holds D, which derives from A.
    Tree one = writer.tree({interfaceNode("A", {}, {operationNode("a1")}),
                            interfaceNode("B", {"::A"}, {operationNode("b1")}),
                            interfaceNode("G", {"::B"}, {{.kind = KindAttribute, .name = "g1"}}),
                            interfaceNode("Kept", {})});
    setReferences(writer, one("::A"), "A", {one("::B")});
    setReferences(writer, one("::B"), "B", {one("::G")});
    DefWriter(second).tree({interfaceNode("D", {"::A"})});
    // The second file is listed first, so file order does not decide what is deleted.
    open(second + ";" + first);
    Contained *a = repository->lookup_id(&ev, const_cast<char *>("::A"));
    ASSERT_TRUE(a);
    a->deleteFromIR(&ev);
    EXPECT_EQ(takeOpenError(&ev), 0);
    // A deleted definition reports IID 0.
    EXPECT_EQ(a->_get_iid(&ev), 0);
    a->veqFree();
    repository->saveIR(&ev);
    EXPECT_EQ(takeOpenError(&ev), 0);
    // The repository is freed and nulled so that TearDown does not free it a second time.
    repository->veqFree();
    repository = nullptr;

    // Reopening reads the saved files, so the checks see the deletion as stored.
    open(second + ";" + first);
    for (const char *gone : {"::A", "::B", "::G", "::A::a1", "::G::g1"})
        EXPECT_EQ(repository->lookup_id(&ev, const_cast<char *>(gone)), nullptr) << gone;
    // find's EXPECT fails if either is missing.
    find("::D");
    find("::Kept");
    // The first file must check without errors or leaks once the deleted definitions' space is
    // given back.
    CheckResult check = checkFile(first);
    EXPECT_EQ(check.counts.errors + check.counts.leaks, 0u) << joined(check.lines);
}

// Reference lists that name each other: the deletion visits each
// interface once and ends.
TEST_F(Interfaces, ADeletionAlongACycleOfReferenceListsEnds) {
    DefWriter writer(first);
    Tree iids = writer.tree({interfaceNode("X", {}), interfaceNode("Y", {})});
    // X's list names Y and Y's names X.
    setReferences(writer, iids("::X"), "X", {iids("::Y")});
    setReferences(writer, iids("::Y"), "Y", {iids("::X")});
    open(first);
    Contained *x = repository->lookup_id(&ev, const_cast<char *>("::X"));
    ASSERT_TRUE(x);
    x->deleteFromIR(&ev);
    x->veqFree();
    repository->saveIR(&ev);
    EXPECT_EQ(takeOpenError(&ev), 0);
    // Y goes with X through X's list, and the walk ends even though Y's list leads back to X.
    EXPECT_EQ(repository->lookup_id(&ev, const_cast<char *>("::Y")), nullptr);
    CheckResult check = checkFile(first);
    EXPECT_EQ(check.counts.errors + check.counts.leaks, 0u) << joined(check.lines);
}

// Definitions of every kind, created and saved by one process, are found
// by another as they were made.
TEST_F(Interfaces, CreatedDefinitionsOfEveryKindAreSavedAndReadBack) {
    TypeCode shape = tcNew(tk_struct, "Shape", "a", TC_long, static_cast<char *>(nullptr));
    // The file holds only module M; everything else is created through the API.
    DefWriter(first).tree({{KindModule, "M"}});
    open(first);
    auto *m = find<Container>("::M");
    std::vector<char *> raised = {const_cast<char *>("::M::E"), const_cast<char *>("::M::Missing")};
    // raises names the existing ::M::E and ::M::Missing, which is never created.
    _IDL_SEQUENCE_string raises = {2, 2, raised.data()};
    std::vector<char *> contextNames = {const_cast<char *>("ctx")};
    _IDL_SEQUENCE_string contexts = {1, 1, contextNames.data()};
    std::vector<char *> baseNames = {const_cast<char *>("::M::Base")};
    _IDL_SEQUENCE_string bases = {1, 1, baseNames.data()};
    ASSERT_TRUE(ExceptionDef::createExceptionDef(&ev, m, const_cast<char *>("E"), shape, nullptr));
    ASSERT_TRUE(ConstantDef::createConstantDef(&ev, m, const_cast<char *>("C"), TC_long, const_cast<char *>("7"),
                                               nullptr));
    // Base is created before I, whose bases list names ::M::Base.
    InterfaceDef *base = InterfaceDef::createInterfaceDef(&ev, m, const_cast<char *>("Base"), nullptr, nullptr,
                                                          nullptr);
    InterfaceDef *i = InterfaceDef::createInterfaceDef(&ev, m, const_cast<char *>("I"), &bases, nullptr, shape);
    ASSERT_TRUE(base && i);
    ASSERT_TRUE(TypeDef::createTypeDef(&ev, irAs<Container>(i), const_cast<char *>("T"), shape, nullptr));
    ASSERT_TRUE(AttributeDef::createAttributeDef(&ev, irAs<Container>(i), const_cast<char *>("a"), TC_string,
                                                 AttributeDef_READONLY, nullptr));
    OperationDef *op = OperationDef::createOperationDef(&ev, irAs<Container>(i), const_cast<char *>("op"), TC_short,
                                                        OperationDef_ONEWAY, &contexts, &raises, nullptr);
    ASSERT_TRUE(op);
    ASSERT_TRUE(ParameterDef::createParameterDef(&ev, irAs<Container>(op), const_cast<char *>("p"), shape,
                                                 ParameterDef_INOUT, nullptr));
    // saveIR writes all of it; takeOpenError returning 0 means no error was raised.
    repository->saveIR(&ev);
    EXPECT_EQ(takeOpenError(&ev), 0);
    tcFree(shape, nullptr);

    // Reads the file back in a child process that opens it anew. EXPECT failures in the child
    // reach the parent only as return code 1, while 2 and 3 mark early exits.
    int status = inChild([&] {
        Environment env{};
        Repository *other = repositoryClass()->createRepositoryFromPathname(&env, first.data());
        if (!other)
            return 2;
        Contained *found = other->lookup_id(&env, const_cast<char *>("::M::I::op"));
        if (!found)
            return 3;
        Contained_Description d = found->describe(&env);
        auto *o = static_cast<OperationDef_OperationDescription *>(d.value._value);
        EXPECT_EQ(o->mode, OperationDef_ONEWAY);
        EXPECT_EQ(tcKind(o->result, nullptr), tk_short);
        EXPECT_EQ(o->contexts._length, 1u);
        EXPECT_EQ(o->parameter._length, 1u);
        EXPECT_EQ(o->parameter._buffer[0].mode, ParameterDef_INOUT);
        EXPECT_EQ(tcKind(o->parameter._buffer[0].type, nullptr), tk_struct);
        // Two names were raised but only one exception comes back; ::M::Missing names no
        // definition.
        EXPECT_EQ(o->exceptions._length, 1u);
        VEQFree(o);
        found->veqFree();
        InterfaceDef_FullInterfaceDescription full =
            irAs<InterfaceDef>(other->lookup_id(&env, const_cast<char *>("::M::I")))->describe_interface(&env);
        EXPECT_EQ(full.attribute_._length, 1u);
        VEQFree(full.name);
        // The modifier "none" on the constant gives null.
        char *value = other->lookup_modifier(&env, const_cast<char *>("::M::C"), const_cast<char *>("none"));
        EXPECT_EQ(value, nullptr);
        _IDL_SEQUENCE_Contained derived = {0, 0, nullptr};
        auto *b = irAs<InterfaceDef>(other->lookup_id(&env, const_cast<char *>("::M::Base")));
        b->subclasses(&env, &derived);
        EXPECT_EQ(derived._length, 1u) << "the saved reference list names I";
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
    EXPECT_EQ(status, 0);
    // The parent then checks the structure of the saved file.
    CheckResult check = checkFile(first);
    EXPECT_EQ(check.counts.errors + check.counts.leaks, 0u) << joined(check.lines);
}

} // namespace
