// The method compiler and the finalized block: headers, entry forms, owners,
// modifiers, control parameters, the attribute list, result sizes and rows,
// and every failure of the method source.
#include "testutil.h"

#include <cstring>

namespace {

using csrhost::Method;
using csrtest::Plan;

// Tests the method compiler through csrhost::compile, checking the compiled plan's hex bytes, its
// item list and result size, the host's reports and printed warnings, and then the block that
// csrFinalizePlan makes. The fixture resets the host log before each test and owns a TypeCodes
// arena, so the TypeCodes built in a test live until it ends. hex expects success and returns the
// plan's bytes, while minor expects failure with no plan and returns the code. Some failures raise
// a DISPATCH report and others only return a minor code. releaseBlock frees a finalized block by
// hand: the item destructors first, then any row pointer held in the slot before the header, then
// the block.
class MethodCompile : public ::testing::Test {
  protected:
    // Clears reports and printed text so that checks see only what this test's compiles produced.
    void SetUp() override { csrhost::resetLog(); }
    // Declared before the TypeCode fields because members are initialised in declaration order,
    // and those initialisers call t.
    csrhost::TypeCodes t;
    TypeCode tvoid = t.basic(tk_void);
    TypeCode tlong = t.basic(tk_long);
    TypeCode tchar = t.basic(tk_char);
    TypeCode tstring = t.string();
    TypeCode object = t.objref("::O");

    Method longInLong() {
        Method m;
        m.name = "f";
        m.result = tlong;
        m.params = {{"a", tlong, 0}};
        return m;
    }
    // An empty string on failure makes the comparison fail instead of dereferencing a missing
    // plan; the printed log explains the failed compile.
    std::string hex(const Method &m) {
        Plan plan;
        EXPECT_EQ(csrhost::compile(m, plan.out()), 0) << csrhost::printed();
        return plan.c ? plan.hex() : "";
    }
    // Checks that a failing compile leaves no plan, whatever code it returns.
    int32_t minor(const Method &m) {
        Plan plan;
        int32_t code = csrhost::compile(m, plan.out());
        EXPECT_EQ(plan.c, nullptr);
        return code;
    }
    // A struct wrapping an n-char array, so the result size is n bytes: chars(128) gives
    // resultSize 128.
    TypeCode chars(long n) { return t.structure("Chars", {{"c", t.array(tchar, n)}}); }
};

TEST_F(MethodCompile, ExamplesOfTheFormat) {
    Method m = longInLong();
    // The second byte is the body length: two body bytes here, none for void f() with no
    // parameters.
    EXPECT_EQ(hex(m), "06 02 83 43");
    m.modifiers = {{"dual_owned_result", ""}};
    // With a modifier, an extension byte (08) follows the header and precedes the length, which
    // grows to 4.
    EXPECT_EQ(hex(m), "16 08 04 83 03 41 03");

    Method oneway;
    oneway.name = "g";
    oneway.result = tvoid;
    oneway.oneway = true;
    oneway.oidl = true;
    EXPECT_EQ(hex(oneway), "09 00");
    oneway.oneway = oneway.oidl = false;
    EXPECT_EQ(hex(oneway), "02 00");
}

TEST_F(MethodCompile, PlainEntriesCarryDirectionAndObjectOwnership) {
    Method m;
    m.name = "f";
    m.result = tstring;
    m.resultOwner = 1;
    // Each parameter is name, type, direction and owner.
    m.params = {{"a", tlong, 0, 1}, {"b", tlong, 1}, {"c", tlong, 2, 1}};
    EXPECT_EQ(hex(m), "06 04 b4 63 83 e3");
}

TEST_F(MethodCompile, FlagBytesFollowOwnersAndModifiers) {
    struct Case {
        const char *about;
        std::vector<std::pair<const char *, const char *>> modifiers;
        unsigned char resultOwner;
        std::vector<csrhost::Param> params;
        const char *bytes;
    } cases[] = {
        {"result owned by the object", {{"dual_owned_result", ""}}, 1, {}, "16 08 02 86 03"},
        {"dual-owned result", {}, 2, {}, "16 08 02 83 03"},
        {"caller-owned in, out, inout",
         {{"dual_owned_parameters", ""}},
         0,
         {{"a", tlong, 0}, {"b", tlong, 1}, {"c", tlong, 2}},
         "16 08 08 81 03 41 03 81 03 c0 03"},
        {"listed in dual_owned_parameters",
         {{"dual_owned_parameters", "x, c"}},
         0,
         {{"a", tlong, 0}, {"c", tlong, 2}},
         "16 08 06 81 03 41 03 c2 03"},
        {"suppress_inout_free",
         {{"suppress_inout_free", "c,d"}},
         0,
         {{"c", tlong, 2}, {"d", tlong, 2, 1}, {"e", tlong, 2, 1}},
         "16 08 08 81 03 c1 03 c7 03 c6 03"},
        {"dual-owned parameters",
         {},
         0,
         {{"a", tlong, 0, 2}, {"b", tlong, 1, 2}, {"c", tlong, 2, 2}},
         "16 08 08 81 03 41 03 83 03 c0 03"},
        {"unknown parameter owner adds nothing",
         {{"dual_owned_result", ""}},
         0,
         {{"a", tlong, 1, 9}},
         "16 08 04 83 03 80 03"},
    };
    // Every case compiles f returning long with the case's result owner, parameters and modifiers.
    for (const auto &c : cases) {
        Method m;
        m.name = "f";
        m.result = tlong;
        m.resultOwner = c.resultOwner;
        m.params = c.params;
        m.modifiers = c.modifiers;
        EXPECT_EQ(hex(m), c.bytes) << c.about;
    }
}

// "a, b" used to list only a: blanks after commas dropped the names.
TEST_F(MethodCompile, ParameterListsIgnoreBlanksAroundNames) {
    Method m;
    m.name = "f";
    m.result = tvoid;
    m.params = {{"a", object, 0}, {"b", object, 0}, {"c", object, 0}, {"d", object, 0}};
    // Blanks and tabs around names are skipped, and the unknown name x is ignored; d is in neither
    // list, so it stays a plain entry.
    m.modifiers = {{"pass_by_copy_parameters", "a, b"}, {"maybe_by_value_parameters", "\tc ,x"}};
    EXPECT_EQ(hex(m), "02 07 5f 2a 5f 2a 5f 2b 56"); // 42 and 43 take the escape
}

TEST_F(MethodCompile, ObjectModesReachStructMembers) {
    Method m;
    m.name = "f";
    m.result = t.structure("S", {{"o", object}, {"l", tlong}});
    m.modifiers = {{"pass_by_copy_result", ""}};
    // pass_by_copy_result also applies to the object member inside the returned struct, which gets
    // the same 2a byte that by-copy parameters get.
    EXPECT_EQ(hex(m), "06 08 8c 10 08 04 00 2a 08 03");
}

TEST_F(MethodCompile, BothObjectModesAreAnError) {
    Method m = longInLong();
    m.modifiers = {{"pass_by_copy_result", ""}, {"maybe_by_value_result", ""}};
    // Conflicting object modes only print a warning and return CSR_BAD_METHOD; no report is
    // raised.
    EXPECT_EQ(minor(m), CSR_BAD_METHOD);
    EXPECT_EQ(
        csrhost::printed(),
        "Warning: method f cannot have both modifiers pass_by_copy_result and maybe_by_value_result.\n");
    csrhost::resetLog();
    m.modifiers = {{"pass_by_copy_parameters", "a"}, {"maybe_by_value_parameters", "a"}};
    EXPECT_EQ(minor(m), CSR_BAD_METHOD);
    EXPECT_EQ(csrhost::printed(), "Warning: method f cannot have both modifiers pass_by_copy_parameters and "
                                  "maybe_by_value_parameters.\n");
    EXPECT_TRUE(csrhost::reports().empty());
}

TEST_F(MethodCompile, ControlParameters) {
    Method init;
    init.name = "veqInit";
    init.result = tvoid;
    init.params = {{"ctrl", tvoid, 2}, {"x", tlong, 0}};
    init.modifiers = {{"init", ""}};
    // The control parameter encodes as 57 09 whatever its type and direction.
    EXPECT_EQ(hex(init), "02 03 57 09 43");

    Method destruct;
    destruct.name = "veqDestruct";
    destruct.result = tvoid;
    destruct.params = {{"flags", tlong, 0}, {"ctrl", t.basic(tk_null), 1}};
    // For veqDestruct the control parameter is the second one, and changing its direction does not
    // alter the bytes.
    EXPECT_EQ(hex(destruct), "02 03 43 57 09");
    destruct.params[1].direction = 7; // forced in
    EXPECT_EQ(hex(destruct), "02 03 43 57 09");
}

TEST_F(MethodCompile, ContextsAndExceptionsMakeTheAttributeList) {
    TypeCode u = t.unionType("U", tlong, {{TCREGULAR_CASE, 1, "a", tlong}});
    Method m;
    m.name = "f";
    m.result = tvoid;
    m.params = {{"p", u, 0}};
    m.contexts = {"a.*", "b"};
    m.exceptions = {{"::M::Empty", t.basic(tk_null)}, {"::M::Bad", t.structure("Bad", {{"why", u}})}};
    Plan plan;
    ASSERT_EQ(csrhost::compile(m, plan.out()), 0);
    // The items are the contexts, the exception table, p's union, and the union inside the Bad
    // exception, which is added while the exception is described.
    ASSERT_EQ(plan.c->itemCount, 4u);
    const unsigned char kinds[] = {CSR_ITEM_CONTEXT, CSR_ITEM_EXCEPTIONS, CSR_ITEM_UNION, CSR_ITEM_UNION};
    EXPECT_EQ(std::memcmp(plan.c->itemKinds, kinds, 4), 0);
    EXPECT_EQ(plan.hex(), "12 07 04 5f 21 03 03");

    auto *ctx = static_cast<veqcsr_Context_Attributes *>(plan.c->items[0]);
    EXPECT_STREQ(ctx->names[0], "a.*");
    EXPECT_STREQ(ctx->names[1], "b");
    EXPECT_EQ(ctx->names[2], nullptr);
    auto *exc = static_cast<veqcsr_Exception_Attributes *>(plan.c->items[1]);
    ASSERT_EQ(exc->count, 2);
    EXPECT_STREQ(exc->entries[0].name, "::M::Empty");
    // An exception of type tk_null has an empty description: length 0 and no bytes.
    EXPECT_EQ(exc->entries[0].tdc.length, 0);
    EXPECT_EQ(exc->entries[0].tdc.bytes, nullptr);
    EXPECT_STREQ(exc->entries[1].name, "::M::Bad");
    // ReqPtr, then the struct whose union refers to item 2, made for the exception.
    EXPECT_EQ(csrhost::hex(exc->entries[1].tdc.bytes, static_cast<size_t>(exc->entries[1].tdc.length)),
              "19 0c 10 08 04 00 21 02 03");
    // A void result has size 0.
    EXPECT_EQ(plan.c->resultSize, 0u);
}

TEST_F(MethodCompile, ExceptionTableWithoutContextsIsItemZero) {
    Method m;
    m.name = "f";
    m.result = tvoid;
    m.exceptions = {{"E", t.basic(tk_null)}};
    Plan plan;
    ASSERT_EQ(csrhost::compile(m, plan.out()), 0);
    EXPECT_EQ(plan.hex(), "12 05 00");
    EXPECT_EQ(plan.c->itemKinds[0], CSR_ITEM_EXCEPTIONS);
}

TEST_F(MethodCompile, ResultSizes) {
    struct Case {
        const char *about;
        TypeCode result;
        uint32_t size;
    } cases[] = {
        {"long", tlong, 16},
        {"struct of 127", chars(127), 127},
        {"struct of 128", chars(128), 128},
        {"union", t.unionType("U", tchar, {{TCREGULAR_CASE, 1, "d", t.basic(tk_double)}}), 16},
        {"array of 200: returned by pointer", t.array(tchar, 200), 16},
        // Foreign results used to count 16 whatever their length.
        {"foreign of 200", t.foreign("F", "struct, static(m, a)", 200), 200},
        {"sequence", t.sequence(tlong), 16},
    };
    // Long, union and sequence results count 16, structs count their own size, and a 200-char
    // array counts 16 because it is returned by pointer.
    for (const auto &c : cases) {
        Method m;
        m.name = "f";
        m.result = c.result;
        Plan plan;
        ASSERT_EQ(csrhost::compile(m, plan.out()), 0) << c.about;
        EXPECT_EQ(plan.c->resultSize, c.size) << c.about;
    }
}

TEST_F(MethodCompile, VoidParameterMakesNoPlan) {
    Method m = longInLong();
    m.params.push_back({"v", tvoid, 0});
    // A void parameter fails with CSR_VOID_VALUE and neither reports nor prints anything.
    EXPECT_EQ(minor(m), CSR_VOID_VALUE);
    EXPECT_TRUE(csrhost::reports().empty());
    EXPECT_TRUE(csrhost::printed().empty());
}

TEST_F(MethodCompile, FailingSourceCallbacks) {
    struct Case {
        const char *callback;
        int index;
        int32_t minor;
        bool dispatch;
    } cases[] = {
        {"parameterCount", -1, CSR_BAD_METHOD, true},
        {"resultInfo", -1, CSR_BAD_METHOD, true},
        {"contextNames", -1, CSR_BAD_METHOD, true},
        {"callStyle", -1, CSR_BAD_METHOD, true},
        {"parameterInfo", 1, CSR_BAD_METHOD, true},
        {"exceptionCount", -1, CSR_BAD_EXCEPTION_COUNT, false},
        // Its status used to be ignored, leaving the identifier unset.
        {"exceptionInfo", 1, CSR_BAD_METHOD, true},
    };
    // Each case makes one named source callback fail; the second parameter, the context and the
    // two exceptions make sure every listed callback is reached.
    for (const auto &c : cases) {
        csrhost::resetLog();
        Method m = longInLong();
        m.params.push_back({"b", tlong, 0});
        m.contexts = {"ctx"};
        m.exceptions = {
            {"E1", t.structure("E1", {{"u", t.unionType("U", tlong, {{TCREGULAR_CASE, 1, "a", tlong}})}})},
            {"E2", t.basic(tk_null)}};
        m.failing = c.callback;
        m.failingIndex = c.index;
        EXPECT_EQ(minor(m), c.minor) << c.callback;
        // Dispatch failures raise exactly one DISPATCH report carrying CSR_BAD_METHOD, while a
        // failing exceptionCount only returns CSR_BAD_EXCEPTION_COUNT.
        if (c.dispatch) {
            ASSERT_EQ(csrhost::reports().size(), 1u) << c.callback;
            EXPECT_EQ(csrhost::reports()[0].name, "DISPATCH");
            EXPECT_EQ(csrhost::reports()[0].minor, CSR_BAD_METHOD);
        } else {
            EXPECT_TRUE(csrhost::reports().empty());
        }
    }
}

TEST_F(MethodCompile, BadOwnersAndDirections) {
    Method m = longInLong();
    // Owner 3 is rejected for the result with and without dual_owned_result, and both owner 3 and
    // direction 3 are rejected for a parameter, all without reports.
    m.resultOwner = 3;
    EXPECT_EQ(minor(m), CSR_BAD_METHOD);
    m.modifiers = {{"dual_owned_result", ""}};
    EXPECT_EQ(minor(m), CSR_BAD_METHOD);
    m = longInLong();
    m.params[0].owner = 3;
    EXPECT_EQ(minor(m), CSR_BAD_METHOD);
    m = longInLong();
    m.params[0].direction = 3;
    EXPECT_EQ(minor(m), CSR_BAD_METHOD);
    EXPECT_TRUE(csrhost::reports().empty());
}

TEST_F(MethodCompile, LongBodiesWidenTheLengthAfterTheExtension) {
    Method m;
    m.name = "f";
    m.result = tvoid;
    // With suppress_inout_free each long parameter takes two bytes, so 130 of them make a 260-byte
    // body, 0x104 in the four-byte length form.
    m.params.assign(130, {"p", tlong, 0});
    m.modifiers = {{"suppress_inout_free", ""}};
    Plan plan;
    ASSERT_EQ(csrhost::compile(m, plan.out()), 0);
    EXPECT_EQ(plan.hex().substr(0, 17), "12 08 80 00 01 04");
    // The body starts after the header, the extension and four length bytes, so the plan is 6 +
    // 260 = 266 bytes.
    EXPECT_EQ(plan.c->body, plan.c->plan + 6);
    EXPECT_EQ(plan.c->bodyLength, 260u);
    EXPECT_EQ(plan.c->planLength, 266u);
}

TEST_F(MethodCompile, BodyLengthOfOneHundredTwentySevenAndEight) {
    Method m;
    m.name = "f";
    m.result = tvoid;
    // 127 one-byte entries fit the one-byte length 7f; the 128th switches to the four-byte form 80
    // 00 00 80.
    m.params.assign(127, {"p", tlong, 0});
    Plan plain;
    ASSERT_EQ(csrhost::compile(m, plain.out()), 0);
    EXPECT_EQ(plain.hex().substr(0, 8), "02 7f 43");
    m.params.push_back({"p", tlong, 0});
    Plan wide;
    ASSERT_EQ(csrhost::compile(m, wide.out()), 0);
    EXPECT_EQ(wide.hex().substr(0, 17), "02 80 00 00 80 43");

    // With an extension byte: header and extension stay where they are.
    m.modifiers = {{"dual_owned_parameters", ""}};
    // 62 two-byte longs give 124 bytes, and the length 7f leaves 3 for the sequence; the char adds
    // 2 more, so the length becomes 129 (81) in the four-byte form.
    m.params.assign(62, {"p", tlong, 0});
    m.params.push_back({"s", t.sequence(tlong), 0});
    Plan ext;
    ASSERT_EQ(csrhost::compile(m, ext.out()), 0);
    EXPECT_EQ(ext.hex().substr(0, 11), "12 08 7f 41");
    m.params.push_back({"c", tchar, 0});
    Plan extWide;
    ASSERT_EQ(csrhost::compile(m, extWide.out()), 0);
    EXPECT_EQ(extWide.hex().substr(0, 20), "12 08 80 00 00 81 41");
}

// --- Finalized blocks ---------------------------------------------------------------

// The block starts one pointer before the header byte when it has a slot.
void releaseBlock(unsigned char *plan, bool slot,
                  const std::vector<std::pair<CsrItemDestructor, void *>> &items) {
    // Each item record is released through its own destructor before the block is freed.
    for (const auto &[destructor, record] : items)
        destructor(record);
    // With a slot, the allocation begins one pointer before the header byte.
    unsigned char *block = slot ? plan - sizeof(void *) : plan;
    if (slot) {
        // The slot holds either a row pointer or null.
        void *row = nullptr;
        std::memcpy(&row, block, sizeof row);
        if (row) csrServices.release(row);
    }
    csrServices.release(block);
}

TEST_F(MethodCompile, FinalizedBlockLayout) {
    Method m;
    m.name = "f";
    m.result = chars(128);
    m.modifiers = {{"dual_owned_result", ""}};
    m.contexts = {"c1"};
    Plan plan;
    ASSERT_EQ(csrhost::compile(m, plan.out()), 0);
    const std::string bytes = plan.hex();
    const uint32_t length = plan.c->planLength;
    void *context = plan.c->items[0];
    std::vector<std::pair<CsrItemDestructor, void *>> items = {{plan.c->destructors[0], context}};

    // A 128-byte result finalized with 0 gets a long-return row whose pointer sits in the slot
    // before the header.
    unsigned char *block = csrFinalizePlan(plan.c, 0);
    plan.c = nullptr;
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block[0], 0x96); // ISMPLAN set
    // Apart from the first byte, where ISMPLAN is now set, the block repeats the compiled bytes;
    // substr(3) skips the first "xx ".
    EXPECT_EQ(csrhost::hex(block + 1, length - 1), bytes.substr(3));
    veqMpRowLongret *row = nullptr;
    std::memcpy(&row, block - sizeof(void *), sizeof row);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->header.next, nullptr);
    EXPECT_EQ(row->header.rowType, VEQ_MP_ROWTYPE_LONGRET);
    EXPECT_EQ(row->resultSize, 128);
    void *word = nullptr;
    // The context item's pointer is stored at CSR_ATTR_OFFSET(length), which is pointer-aligned.
    std::memcpy(&word, block + CSR_ATTR_OFFSET(length), sizeof word);
    EXPECT_EQ(word, context);
    EXPECT_EQ(CSR_ATTR_OFFSET(length) % sizeof(void *), 0u);
    releaseBlock(block, true, items);
}

TEST_F(MethodCompile, FinalizedBlockWithoutRow) {
    Method m = longInLong();
    Plan plan;
    ASSERT_EQ(csrhost::compile(m, plan.out()), 0);
    // With 1 the block still has a slot, but for this 16-byte long result the slot is null.
    unsigned char *block = csrFinalizePlan(plan.c, 1);
    plan.c = nullptr;
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(csrhost::hex(block, 4), "06 02 83 43");
    void *slot = block; // anything but NULL
    std::memcpy(&slot, block - sizeof(void *), sizeof slot);
    EXPECT_EQ(slot, nullptr);
    releaseBlock(block, true, {});

    Method small;
    small.name = "g";
    small.result = chars(127);
    Plan plan2;
    ASSERT_EQ(csrhost::compile(small, plan2.out()), 0);
    block = csrFinalizePlan(plan2.c, 0);
    plan2.c = nullptr;
    ASSERT_NE(block, nullptr);
    // A 127-byte struct result gets neither ISMPLAN nor a slot, so the block is freed from its
    // header byte.
    EXPECT_EQ(block[0] & CSR_ISMPLAN, 0);
    releaseBlock(block, false, {});
}

TEST_F(MethodCompile, RunTimeCompilesAllowOnlyDynamicForeignTypes) {
    Method m;
    m.name = "f";
    m.result = tvoid;
    // In a run-time compile the opaque foreign type is marked dynamic (isStatic 0); the same
    // method compiled at build time marks it static.
    m.runtime = true;
    m.params = {{"x", t.foreign("F", "opaque", 8), 0}};
    Plan plan;
    ASSERT_EQ(csrhost::compile(m, plan.out()), 0);
    EXPECT_EQ(static_cast<veqcsr_Foreign_Attributes *>(plan.c->items[0])->isStatic, 0);
    m.runtime = false;
    Plan build;
    ASSERT_EQ(csrhost::compile(m, build.out()), 0);
    EXPECT_EQ(static_cast<veqcsr_Foreign_Attributes *>(build.c->items[0])->isStatic, 1);
}

} // namespace
