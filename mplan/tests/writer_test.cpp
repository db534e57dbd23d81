// The C-source writer: exact text for the small cases, repeatable tags, and
// end to end: every sample plan written as C compiles with -Wall -Werror and,
// loaded, holds the same block as csrFinalizePlan makes.
#include "testutil.h"

#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>

// Hands the test's environment to the spawned compiler and tool.
extern char **environ;

namespace {

using csrhost::Method;
using csrtest::captured;
using csrtest::Plan;

// row names a method-information row, or none when null; the result is all the text the writer
// produced.
std::string writeSource(CsrCompiled *c, const char *name, const char *row = nullptr) {
    return captured([&](FILE *out) { csrWritePlanSource(c, name, out, row); });
}

TEST(PlanWriter, PlanWithoutAttributesOrRow) {
    csrhost::TypeCodes t;
    Method m;
    m.name = "f";
    m.result = t.basic(tk_long);
    m.params = {{"a", t.basic(tk_long), 0}};
    Plan plan;
    ASSERT_EQ(csrhost::compile(m, plan.out()), 0);
    // The plan is printed as a comment and then written as bytes; csr is declared with 8 bytes
    // although the plan has 4, and with no row there is no rows slot.
    EXPECT_EQ(writeSource(plan.c, "I_f_mp"), "/* Contract specification:\n"
                                             "[CALLTYPE_IDL (2)][RESULT][VERSION 0]\n"
                                             "RESULT[out]: Long\n"
                                             "ARG 1[in]: Long\n"
                                             "*/\n"
                                             "static struct {  unsigned char csr[8]; } I_f_mp={ {\n"
                                             "0x06, 0x02, 0x83, 0x43},\n"
                                             "};\n");
    // Without a row the compiled plan keeps its first byte 06.
    EXPECT_EQ(plan.c->plan[0], 0x06);

    // With a method-information row the slot appears and ISMPLAN is set.
    std::string text = writeSource(plan.c, "I_f_mp", "I_f_mp_minfoRow");
    EXPECT_NE(text.find("static struct { void * rows; unsigned char csr[8]; } I_f_mp={&I_f_mp_minfoRow, {\n"
                        "0x86, 0x02, 0x83, 0x43},\n};\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(plan.c->plan[0], 0x86);
}

TEST(PlanWriter, SixBytePlanDeclaresEight) {
    csrhost::TypeCodes t;
    Method m;
    m.name = "f";
    m.result = t.string();
    m.params = {{"a", t.basic(tk_long), 0}, {"b", t.basic(tk_long), 1}, {"c", t.basic(tk_long), 2}};
    Plan plan;
    ASSERT_EQ(csrhost::compile(m, plan.out()), 0);
    // Six plan bytes are also declared as csr[8].
    ASSERT_EQ(plan.c->planLength, 6u);
    EXPECT_NE(writeSource(plan.c, "s")
                  .find("static struct {  unsigned char csr[8]; } s={ {\n"
                        "0x06, 0x04, 0x94, 0x43, 0x83, 0xc3},\n};\n"),
              std::string::npos);
}

TEST(PlanWriter, AttributesRowAndTags) {
    csrhost::TypeCodes t;
    Method m;
    m.name = "g";
    // A 130-char result gives a result size of 130, at least 128, so the writer emits a longret
    // row p_lrrow itself and sets ISMPLAN with no row name given; the first byte comes out as 96.
    m.result = t.structure("Big", {{"c", t.array(t.basic(tk_char), 130)}});
    m.contexts = {"one", "two"};
    m.exceptions = {{"::E", t.basic(tk_null)}, {"::F", t.structure("F", {{"l", t.basic(tk_long)}})}};
    Plan plan;
    ASSERT_EQ(csrhost::compile(m, plan.out()), 0);
    // The attribute records are written before the plan struct, which gains an attrlist with one
    // address per item.
    std::string text = writeSource(plan.c, "p");
    // Tags count from the stream position of the plan (0 here).
    const char *expected =
        "char *p_ctxt00000001[3] = {\"one\", \"two\", 0};\n"
        "static struct veqcsr_Context_Attributes p_attr00000002 = {p_ctxt00000001};\n"
        "unsigned char p_tdcs00000003[7] = {0x19, 0x0c, 0x08, 0x08, 0x02, 0x00, 0x03};\n"
        "static struct veqcsr_exception_entry p_exn00000004[2] = {\n"
        "\t{\"::E\",{0,NULL}},\n"
        "\t{\"::F\",{7, p_tdcs00000003}}};\n"
        "static struct veqcsr_Exception_Attributes p_attr00000004 = {2, p_exn00000004};\n"
        "static veqMpRowLongret p_lrrow = {{0, VEQ_MP_ROWTYPE_LONGRET}, 130};\n"
        "static struct { void * rows; unsigned char csr[24]; void * attrlist[2];} p={&p_lrrow, {\n";
    EXPECT_NE(text.find(expected), std::string::npos) << text;
    // The attribute list follows the csr bytes, in item order.
    EXPECT_NE(text.find("},\n{\t (void *)&p_attr00000002,\n\t (void *)&p_attr00000004}\n};\n"),
              std::string::npos)
        << text;
    // The comment shows the plan before ISMPLAN was set.
    EXPECT_NE(text.find("[CALLTYPE_IDL (2)][RESULT][EXT_HEADER][VERSION 0][HASATTR]"), std::string::npos);
    EXPECT_EQ(text.find("[ISMPLAN]"), std::string::npos);
    EXPECT_NE(text.find("{\n0x96, "), std::string::npos);

    // The same plan written twice: tags differ within one file, the text from
    // run to run does not.
    plan.c->plan[0] &= 0x7F;
    // Both writes share one stream; the second's tags start past the first's text, so q never
    // reuses 00000001.
    std::string twice = captured([&](FILE *out) {
        csrWritePlanSource(plan.c, "p", out, nullptr);
        plan.c->plan[0] &= 0x7F;
        csrWritePlanSource(plan.c, "q", out, nullptr);
    });
    // The first write, with the same inputs on an empty stream, must reproduce text exactly.
    EXPECT_EQ(twice.substr(0, text.size()), text);
    EXPECT_EQ(twice.find("q_ctxt00000001"), std::string::npos);
    plan.c->plan[0] &= 0x7F;
    // A fresh stream restarts the tags, so the output matches text byte for byte.
    EXPECT_EQ(writeSource(plan.c, "p"), text);
}

TEST(PlanWriter, UnionAndForeignRecords) {
    csrhost::TypeCodes t;
    Method m;
    m.name = "h";
    m.result = t.basic(tk_void);
    // Three items, a union and two foreigns, give attrlist[3].
    m.params = {
        {"u",
         t.unionType("U", t.basic(tk_short),
                     {{TCREGULAR_CASE, -1, "a", t.basic(tk_long)}, {TCDEFAULT_CASE, 0, "b", t.string()}}),
         0},
        {"s", t.foreign("S", "static(mine, 12)", 8), 0},
        {"d", t.foreign("D", "struct, dynamic(My::M, x)", 16), 0}};
    Plan plan;
    ASSERT_EQ(csrhost::compile(m, plan.out()), 0);
    std::string text = writeSource(plan.c, "u");
    // The short discriminator's label -1 is written as 65535, and the union record {1,2,...} holds
    // defaultIndex 1 and count 2. A static foreign gets an extern declaration of its marshaler and
    // its argument both as text and as a pointer-sized number; written foreign records are marked
    // veqcsr_Compiled.
    const char *expected = "unsigned char u_tdcs00000001[1] = {0x03};\n"
                           "unsigned char u_tdcs00000002[1] = {0x14};\n"
                           "static struct veqcsr_union_case u_case00000003[2] = {\n"
                           "\t{65535,{1,u_tdcs00000001}},\n"
                           "\t{0,{1,u_tdcs00000002}}};\n"
                           "static struct veqcsr_Union_Attributes u_attr00000003 = {1,2,u_case00000003};\n"
                           "extern veqcsr_Static_foreign_marshaler mine;\n"
                           "static struct veqcsr_ForeignStatic_Attributes u_ForeignStatic00000004 = "
                           "{\"mine\", mine, \"12\", (void *)(12)};\n"
                           "static struct veqcsr_Foreign_Attributes u_attr00000004 = "
                           "{veqcsr_Compiled,1,&u_ForeignStatic00000004,NULL};\n"
                           "static struct veqcsr_ForeignDynamic_Attributes u_ForeignDynamic00000005 = "
                           "{\"My::M\", 0, 0, \"x\"};\n"
                           "static struct veqcsr_Foreign_Attributes u_attr00000005 = "
                           "{veqcsr_Compiled,0,NULL,&u_ForeignDynamic00000005};\n"
                           "static struct {  unsigned char csr[24]; void * attrlist[3];} u={ {\n";
    EXPECT_NE(text.find(expected), std::string::npos) << text;
}

// --- End to end --------------------------------------------------------------------

int run(std::vector<std::string> args) {
    // args is taken by value because posix_spawnp needs non-const char pointers. The program is
    // found on PATH, and the result is its exit status, or -1 when spawning fails or the child
    // does not exit normally.
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Compares an attribute record written as C with the compiler's own.
void expectSameTdc(const veqcsr_tdc &a, const veqcsr_tdc &b) {
    // Lengths must match; for empty tdcs the two pointers themselves must be equal.
    ASSERT_EQ(a.length, b.length);
    if (a.length)
        EXPECT_EQ(std::memcmp(a.bytes, b.bytes, static_cast<size_t>(a.length)), 0);
    else
        EXPECT_EQ(a.bytes, b.bytes);
}

void expectSameRecord(unsigned char kind, const void *loaded, const void *compiled) {
    switch (kind) {
    case CSR_ITEM_CONTEXT: {
        auto *a = static_cast<const veqcsr_Context_Attributes *>(loaded);
        auto *b = static_cast<const veqcsr_Context_Attributes *>(compiled);
        // Both name lists end in a null pointer; the compiler's list is walked and the loaded one
        // must end at the same index.
        int i = 0;
        for (; b->names[i]; ++i)
            EXPECT_STREQ(a->names[i], b->names[i]);
        EXPECT_EQ(a->names[i], nullptr);
        break;
    }
    case CSR_ITEM_EXCEPTIONS: {
        auto *a = static_cast<const veqcsr_Exception_Attributes *>(loaded);
        auto *b = static_cast<const veqcsr_Exception_Attributes *>(compiled);
        ASSERT_EQ(a->count, b->count);
        for (int32_t i = 0; i < a->count; ++i) {
            EXPECT_STREQ(a->entries[i].name, b->entries[i].name);
            expectSameTdc(a->entries[i].tdc, b->entries[i].tdc);
        }
        break;
    }
    case CSR_ITEM_UNION: {
        auto *a = static_cast<const veqcsr_Union_Attributes *>(loaded);
        auto *b = static_cast<const veqcsr_Union_Attributes *>(compiled);
        EXPECT_EQ(a->defaultIndex, b->defaultIndex);
        ASSERT_EQ(a->count, b->count);
        for (int32_t i = 0; i < a->count; ++i) {
            EXPECT_EQ(a->cases[i].label, b->cases[i].label);
            expectSameTdc(a->cases[i].tdc, b->cases[i].tdc);
        }
        break;
    }
    default: {
        // Any other kind is taken as a foreign record. Only the loaded record is checked for
        // veqcsr_Compiled, since the compiler's own holds 0 there, and a static marshaler's
        // address must have been bound by the loader.
        auto *a = static_cast<const veqcsr_Foreign_Attributes *>(loaded);
        auto *b = static_cast<const veqcsr_Foreign_Attributes *>(compiled);
        EXPECT_EQ(a->compiled, veqcsr_Compiled);
        ASSERT_EQ(a->isStatic, b->isStatic);
        if (a->isStatic) {
            EXPECT_STREQ(a->staticInfo->marshalerName, b->staticInfo->marshalerName);
            EXPECT_STREQ(a->staticInfo->argument, b->staticInfo->argument);
            EXPECT_NE(a->staticInfo->marshaler, nullptr);
        } else {
            EXPECT_STREQ(a->dynamicInfo->className, b->dynamicInfo->className);
            EXPECT_STREQ(a->dynamicInfo->argument, b->dynamicInfo->argument);
            EXPECT_EQ(a->dynamicInfo->majorVersion, b->dynamicInfo->majorVersion);
        }
    }
    }
}

class WrittenPlans : public ::testing::TestWithParam<size_t> {};

TEST_P(WrittenPlans, CompileAndMatchTheFinalizedBlock) {
    const csrhost::Sample &sample = csrhost::samples()[GetParam()];
    namespace fs = std::filesystem;
    // One directory per process and sample, so concurrent runs do not collide.
    fs::path dir = fs::temp_directory_path() / ("veqcsr_" + std::to_string(getpid()) + "_" + sample.name);
    fs::create_directories(dir);

    Plan plan;
    ASSERT_EQ(csrhost::compile(sample.method, plan.out()), 0);
    const std::string name = std::string(sample.name) + "_mp";
    {
        std::ofstream unit(dir / "unit.c");
        // A static foreign's marshaler is written as an extern declaration, so unit.c defines
        // myMarshaler for RTLD_NOW to bind; planBlock exports the address of the static plan
        // struct so dlsym can reach it.
        unit << "#include <veqcsr.h>\n"
                "void myMarshaler(void *a, void *v, int32_t d, int32_t f, void *s, Environment *ev)\n"
                "{ (void)a; (void)v; (void)d; (void)f; (void)s; (void)ev; }\n"
                "#include \"plan.c\"\n"
                "const void *planBlock(void) { return &"
             << name << "; }\n";
    }
    FILE *out = std::fopen((dir / "plan.c").c_str(), "w");
    ASSERT_NE(out, nullptr);
    std::fputs("/* generated */\n", out);
    csrWritePlanSource(plan.c, name.c_str(), out, nullptr);
    std::fclose(out);

    const std::string cc = VEQCSR_TEST_CC;
    // -Werror turns any warning in the generated source into a failed compile; -fPIC is needed for
    // the shared object.
    const std::vector<std::string> flags = {"-Wall",
                                            "-Werror",
                                            "-fPIC",
                                            "-I" VEQCSR_TEST_INCLUDE,
                                            "-I" VEQCSR_TEST_BASE_INCLUDE,
                                            "-I" + dir.string()};
    std::vector<std::string> compileArgs = {cc, "-c"};
    compileArgs.insert(compileArgs.end(), flags.begin(), flags.end());
    compileArgs.insert(compileArgs.end(), {(dir / "unit.c").string(), "-o", (dir / "unit.o").string()});
    ASSERT_EQ(run(compileArgs), 0) << "cc -c failed for " << sample.name;
    ASSERT_EQ(run({cc, "-shared", (dir / "unit.o").string(), "-o", (dir / "unit.so").string()}), 0);

    // RTLD_NOW binds every symbol at load, so an undefined marshaler fails here rather than later.
    void *lib = dlopen((dir / "unit.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto planBlock = reinterpret_cast<const void *(*)()>(dlsym(lib, "planBlock"));
    ASSERT_NE(planBlock, nullptr);
    const auto *loaded = static_cast<const unsigned char *>(planBlock());

    // The finalized block of the same plan; the writer already set ISMPLAN
    // where it wrote a row, which finalizing sets again.
    const uint32_t length = plan.c->planLength;
    const uint32_t items = plan.c->itemCount;
    std::vector<unsigned char> kinds(plan.c->itemKinds, plan.c->itemKinds + items);
    std::vector<std::pair<CsrItemDestructor, void *>> records;
    for (uint32_t i = 0; i < items; ++i)
        records.push_back({plan.c->destructors[i], plan.c->items[i]});
    // A result size of 128 or more means a longret row pointer precedes the block, as in
    // AttributesRowAndTags.
    const bool hasRow = plan.c->resultSize >= 128;
    unsigned char *block = csrFinalizePlan(plan.c, 0);
    ASSERT_NE(block, nullptr);
    plan.c = nullptr;

    // In that case the written struct starts with the rows pointer, so its csr bytes sit one
    // pointer in.
    const unsigned char *csr = loaded + (hasRow ? sizeof(void *) : 0);
    EXPECT_EQ(csrhost::hex(csr, length), csrhost::hex(block, length)) << sample.name;
    if (hasRow) {
        veqMpRowLongret *mine = nullptr;
        const veqMpRowLongret *theirs = nullptr;
        // The finalized block keeps its row pointer just before itself; memcpy reads the pointers
        // because byte addresses carry no alignment guarantee.
        std::memcpy(&mine, block - sizeof(void *), sizeof mine);
        std::memcpy(&theirs, loaded, sizeof theirs);
        ASSERT_NE(theirs, nullptr);
        EXPECT_EQ(theirs->header.next, nullptr);
        EXPECT_EQ(theirs->header.rowType, mine->header.rowType);
        EXPECT_EQ(theirs->resultSize, mine->resultSize);
    }
    for (uint32_t i = 0; i < items; ++i) {
        // Where the interpreter's rule finds the attribute words.
        const void *loadedRecord = nullptr;
        const void *record = nullptr;
        // CSR_ATTR_OFFSET(length) gives where the attribute pointers start after a plan of that
        // length. The finalized block must hold the very records the compiler made, while the
        // loaded one holds equal copies.
        std::memcpy(&loadedRecord, csr + CSR_ATTR_OFFSET(length) + i * sizeof(void *), sizeof loadedRecord);
        std::memcpy(&record, block + CSR_ATTR_OFFSET(length) + i * sizeof(void *), sizeof record);
        EXPECT_EQ(record, records[i].second);
        expectSameRecord(kinds[i], loadedRecord, record);
    }
    dlclose(lib);

    // No Plan owns the finalized block, so the test releases the records, the row and the block
    // itself, starting from the row slot when there is one.
    for (const auto &[destructor, record] : records)
        destructor(record);
    unsigned char *start = hasRow ? block - sizeof(void *) : block;
    if (hasRow) {
        void *row = nullptr;
        std::memcpy(&row, start, sizeof row);
        csrServices.release(row);
    }
    csrServices.release(start);
    fs::remove_all(dir);
}

// Each sample runs as its own test, named after the sample.
INSTANTIATE_TEST_SUITE_P(Samples, WrittenPlans, ::testing::Range<size_t>(0, csrhost::samples().size()),
                         [](const ::testing::TestParamInfo<size_t> &info) {
                             return std::string(csrhost::samples()[info.param].name);
                         });

TEST(PlanTool, PrintsSamplesInEachForm) {
    namespace fs = std::filesystem;
    fs::path out = fs::temp_directory_path() / ("veqcsr_tool_" + std::to_string(getpid()));
    // Runs the tool with stdout sent to the temporary file, truncated on each run, and returns the
    // exit code with the text. Unlike posix_spawnp, posix_spawn does not search PATH, so
    // VEQCSR_TOOL is used as the path given.
    auto capture = [&out](std::vector<std::string> args) {
        args.insert(args.begin(), VEQCSR_TOOL);
        std::string command;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        int status = -1;
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0)
            waitpid(pid, &status, 0);
        posix_spawn_file_actions_destroy(&actions);
        std::ifstream in(out);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return std::make_pair(WIFEXITED(status) ? WEXITSTATUS(status) : -1, text);
    };
    // The default form prints each sample's name and plan bytes in hex, one line per sample.
    EXPECT_EQ(capture({"longInLong", "dualOwnedResult", "onewayOidl"}),
              std::make_pair(0, std::string("longInLong: 06 02 83 43\ndualOwnedResult: 16 08 04 83 03 41 03\n"
                                            "onewayOidl: 09 00\n")));
    EXPECT_EQ(capture({"-f", "text", "longInLong"}),
              std::make_pair(0, std::string("[CALLTYPE_IDL (2)][RESULT][VERSION 0]\nRESULT[out]: Long\n"
                                            "ARG 1[in]: Long\n")));
    auto c = capture({"-f", "c", "voidNoParams"});
    EXPECT_EQ(c.first, 0);
    EXPECT_NE(
        c.second.find("static struct {  unsigned char csr[8]; } voidNoParams_mp={ {\n0x02, 0x00},\n};\n"),
        std::string::npos);
    // An unknown sample exits with 1 and an unknown format with 2.
    EXPECT_EQ(capture({"noSuchSample"}).first, 1);
    EXPECT_EQ(capture({"-f", "xml"}).first, 2);
    fs::remove(out);
}

} // namespace
