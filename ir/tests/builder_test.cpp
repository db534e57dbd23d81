// The builder: the shapes that method descriptions read, made through the
// create procedures, described in the building process and, once saved,
// by another process.
#include "irdeftest.h"

#include "irbuild.h"

#include "veqtc.h"

namespace {

using namespace irbuild;

// What the shapes must answer, in whichever process reads them.
int checkShapes(Repository *repository, Environment *ev) {
    // Every failed check is both reported through ADD_FAILURE and counted, so a child process can
    // hand the count back as its result.
    int failures = 0;
    auto expect = [&](bool condition, const char *what) {
        if (!condition) {
            ADD_FAILURE() << what;
            ++failures;
        }
    };
    // Looks an operation up by id, takes its description and releases the looked-up object at
    // once. The description is kept and later freed by the caller with VEQFree.
    auto operation = [&](const char *id) {
        Contained *found = repository->lookup_id(ev, const_cast<char *>(id));
        expect(found != nullptr, id);
        auto *d = found ? static_cast<OperationDef_OperationDescription *>(found->describe(ev).value._value) : nullptr;
        if (found)
            found->veqFree();
        return d;
    };
    OperationDef_OperationDescription *add = operation(shapes::kAdd);
    // A missing operation ends the check with a count above zero.
    if (add == nullptr)
        return failures + 1;
    expect(add->parameter._length == 3, "add has three parameters");
    // Parameter modes are read only when exactly three parameters came back, so indexing never
    // runs past the buffer.
    if (add->parameter._length == 3) {
        expect(add->parameter._buffer[0].mode == ParameterDef_IN, "a is in");
        expect(add->parameter._buffer[1].mode == ParameterDef_OUT, "b is out");
        expect(add->parameter._buffer[2].mode == ParameterDef_INOUT, "text is inout");
        expect(tcKind(add->parameter._buffer[2].type, nullptr) == tk_string, "text is a string");
    }
    // Reading the second context checks both the order and that the wildcard text was stored as
    // given.
    expect(add->contexts._length == 2 && std::strcmp(add->contexts._buffer[1], "lang*") == 0, "add's contexts");
    expect(add->exceptions._length == 1 && std::strcmp(add->exceptions._buffer[0].id, shapes::kFailed) == 0 &&
               tcKind(add->exceptions._buffer[0].type, nullptr) == tk_struct,
           "add raises Failed");
    expect(add->mode == OperationDef_NORMAL && tcKind(add->result, nullptr) == tk_long, "add is normal, long");
    VEQFree(add);

    OperationDef_OperationDescription *ping = operation(shapes::kPing);
    if (ping == nullptr)
        return failures + 1;
    expect(ping->mode == OperationDef_ONEWAY && tcKind(ping->result, nullptr) == tk_void, "ping is one-way");
    VEQFree(ping);

    OperationDef_OperationDescription *find = operation(shapes::kFind);
    if (find == nullptr)
        return failures + 1;
    // find was created raising Failed and Missing; only the id that resolves is kept.
    expect(find->exceptions._length == 1, "a raised id that names nothing is left out");
    VEQFree(find);

    for (auto [id, mode] : {std::pair{shapes::kSize, AttributeDef_NORMAL}, {shapes::kLabel, AttributeDef_READONLY}}) {
        Contained *found = repository->lookup_id(ev, const_cast<char *>(id));
        expect(found != nullptr && irAs<AttributeDef>(found)->_get_mode(ev) == mode, id);
        if (found)
            found->veqFree();
    }

    // The found modifier value is the caller's to free; Plain's lookup gives null, which needs no
    // freeing.
    char *style = repository->lookup_modifier(ev, const_cast<char *>(shapes::kStyled), const_cast<char *>("callstyle"));
    expect(style != nullptr && std::strcmp(style, "oidl") == 0, "Styled's call style");
    VEQFree(style);
    expect(repository->lookup_modifier(ev, const_cast<char *>(shapes::kPlain), const_cast<char *>("callstyle")) ==
               nullptr,
           "Plain has no call style");

    Contained *plain = repository->lookup_id(ev, const_cast<char *>(shapes::kPlain));
    if (plain == nullptr)
        return failures + 1;
    // Starts empty so subclasses() has a clean sequence to fill.
    _IDL_SEQUENCE_Contained derived = {0, 0, nullptr};
    irAs<InterfaceDef>(plain)->subclasses(ev, &derived);
    expect(namesOf(ev, derived) == std::vector<std::string>{"Styled"}, "Plain's subclasses");
    plain->veqFree();
    return failures;
}

class Builders : public ::testing::Test {
protected:
    // dir is declared before path, so it is built first and path can be derived from it.
    TempDir dir;
    std::string path = dir.path("shapes.ir");
};

// Another process reads the saved shapes.
class E2EBuilders : public Builders {};

TEST_F(E2EBuilders, ShapesAreDescribedAsBuiltAndAfterTheSave) {
    {
        irbuild::Builder builder(path);
        ASSERT_TRUE(builder.repository());
        ASSERT_TRUE(buildShapes(builder));
        // The 16 creates traced in Builder::counted.
        EXPECT_EQ(builder.count(), 16u);
        EXPECT_EQ(checkShapes(builder.repository(), builder.ev()), 0);
        // The inner block ends the builder, freeing its repository, before any other process opens
        // the saved file.
        ASSERT_TRUE(builder.save());
    }
    std::string output;
    EXPECT_EQ(runProgram({IRCHECK_PROGRAM, path}, &output), 0) << output;
    // The same checks run in a child process over a fresh builder; 99 marks a file that did not
    // open, apart from any check count.
    EXPECT_EQ(inChild([&] {
                  Environment ev{};
                  irbuild::Builder reader(path);
                  return reader.repository() ? checkShapes(reader.repository(), &ev) : 99;
              }),
              0);
}

// Created definitions keep their container's use until the repository
// goes: none is destroyed before the save writes it.
TEST_F(Builders, CreatedDefinitionsLiveUntilTheRepositoryGoes) {
    irbuild::Builder builder(path);
    ASSERT_TRUE(builder.repository());
    // "flag" has no value, which the builder turns into a null value pointer.
    ModuleDef *m = builder.module(builder.root(), "M", {{"k", "v"}, {"flag", std::nullopt}});
    ASSERT_TRUE(m);
    TypeDef *t = builder.typeDef(irbuild::Builder::container(m), "T", TC_long);
    ASSERT_TRUE(t);
    // A use count of 1 is the one use the module holds over its typedef.
    EXPECT_EQ(stateOf(irAs<Contained>(t)).useCount, 1u);
    EXPECT_STREQ(irFindModifier(builder.ev(), irAs<VEQObject>(m), "k"), "v");
    EXPECT_EQ(builder.count(), 2u);
}

} // namespace
