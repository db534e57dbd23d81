// The character classes, the token table and the message printer.
#include "ppengine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Of the bytes from 128 up, only 0xEB and 0xEF are expected to have classes of their own; every
// other byte must read back as PP_C_OTHER through ppClassOf.
TEST(CharacterClasses, ClassesOfBytes) {
    ppResetCharClasses();
    for (int c = 128; c < 256; ++c) {
        uint32_t expected = c == 0xEB ? PP_C_EOC : c == 0xEF ? PP_C_EOF : PP_C_OTHER;
        EXPECT_EQ(ppClassOf(static_cast<unsigned char>(c)), expected) << c;
    }
    // These ASCII bytes, NUL and two control bytes begin no token and must be plain PP_C_OTHER in
    // the table itself.
    for (unsigned char c : {'$', '@', '`', '\0', '\x7f', '\x1f'})
        EXPECT_EQ(ppCharClass[c], PP_C_OTHER) << int(c);
    // Each entry is one primary PP_C_ class joined with PP_CL_ flags: '7' carries the octal flag
    // and '9' does not, 'a' carries the hex flag and 'g' does not.
    struct {
        unsigned char c;
        uint32_t entry;
    } cases[] = {
        {'a', PP_C_LETTER | PP_CL_IDENT | PP_CL_IDSTART | PP_CL_HEX},
        {'g', PP_C_LETTER | PP_CL_IDENT | PP_CL_IDSTART},
        {'_', PP_C_LETTER | PP_CL_IDENT | PP_CL_IDSTART},
        {'7', PP_C_DIGIT | PP_CL_IDENT | PP_CL_DIGIT | PP_CL_HEX | PP_CL_OCTAL | PP_CL_STOP},
        {'9', PP_C_DIGIT | PP_CL_IDENT | PP_CL_DIGIT | PP_CL_HEX | PP_CL_STOP},
        {'\t', PP_C_WHITE | PP_CL_WHITE},
        {'\f', PP_C_WHITE | PP_CL_WHITE},
        {'?', PP_C_QUEST | PP_CL_SLOW | PP_CL_STOP},
        {'\\', PP_C_BACKSLASH | PP_CL_SLOW | PP_CL_STOP},
        {'"', PP_C_QUOTE | PP_CL_STOP},
        {'/', PP_C_SLASH | PP_CL_STOP},
        {'*', PP_C_STAR},
        {'}', PP_C_RBRACE},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ppCharClass[c.c], c.entry) << c.c;
}

// A mapped value of -1 marks codes with no consumer-mode code; a token with no fixed spelling must
// have a null spelling and length 3.
TEST(TokenTable, SpellingsAndMappedCodes) {
    struct {
        uint32_t code;
        const char *spelling;
        int32_t mapped;
    } cases[] = {
        {PP_TK_IF, "if", -1},          {PP_TK_INCLUDE, "include", -1}, {PP_TK_IDENT, nullptr, 42},
        {PP_TK_LT, "<", 54},           {PP_TK_OROR, "||", 60},         {PP_TK_SHREQ, ">>=", 13},
        {PP_TK_ELLIPSIS, "...", 31},   {PP_TK_FLOATING, nullptr, 36},  {PP_TK_OPEN_WSTRING, nullptr, 53},
        {PP_TK_END, "<GOAL_POST>", 88}, {PP_TK_NEWLINE, "\n", 82},     {PP_TK_OTHER, nullptr, 84},
        {PP_TK_PARM, nullptr, -1},     {PP_TK_ENTER_STRING, "<enter string>", -1},
    };
    for (const auto &c : cases) {
        const PPTokenInfo &info = ppTokenTable[c.code];
        EXPECT_EQ(info.mapped, c.mapped) << c.code;
        if (c.spelling) {
            ASSERT_NE(info.spelling, nullptr) << c.code;
            EXPECT_EQ(std::string(info.spelling, static_cast<size_t>(info.length)), c.spelling);
        } else {
            EXPECT_EQ(info.spelling, nullptr) << c.code;
            EXPECT_EQ(info.length, 3);
        }
    }
}

// The fixture routes only the message stream to memory, calling ppTerm before each test and again
// after it.
class Messages : public ::testing::Test {
protected:
    void SetUp() override {
        ppTerm();
        err_ = open_memstream(&text_, &size_);
        ppSetStreams(nullptr, err_);
    }
    void TearDown() override {
        ppTerm();
        ppSetStreams(nullptr, nullptr);
        std::fclose(err_);
        std::free(text_);
    }
    // fflush brings text_ and size_ up to date; taken_ marks where the last take stopped, so each
    // call returns only the messages written since.
    std::string take() {
        std::fflush(err_);
        std::string s(text_ + taken_, size_ - taken_);
        taken_ = size_;
        return s;
    }

private:
    FILE *err_ = nullptr;
    char *text_ = nullptr;
    size_t size_ = 0;
    size_t taken_ = 0;
};

// The macro is passed before the parameter, yet both texts name the parameter first, so each
// insert lands in its own slot of the message text.
TEST_F(Messages, InsertsGoToTheirSlotsWhateverTheCallOrder) {
    PPText macro{1, "M"};
    PPText parm{1, "p"};
    ppMessage(PP_MSG_EMPTY_ARG, nullptr, &macro, &parm);
    EXPECT_EQ(take(), "Empty argument specified for parameter p of the macro M\n");
    ppMessage(PP_MSG_INCOMPLETE_ARG, nullptr, &macro, &parm);
    EXPECT_EQ(take(), "Incomplete argument specified for parameter p of macro M\n");
}

// An unsigned insert beyond the int range prints in full, and a counted text prints only its
// length: {3, "abcdef"} shows as abc.
TEST_F(Messages, NumbersCharactersAndCountedTexts) {
    ppMessage(PP_MSG_OPEN_COMMENT, nullptr, 4000000000u);
    EXPECT_EQ(take(), "Comment which began on line 4000000000 did not end before the end of file\n");
    PPText escape{4, "\\400"};
    ppMessage(PP_MSG_ESCAPE_RANGE, nullptr, &escape, 255ul);
    EXPECT_EQ(take(), "Escape sequence \\400 is out of the range 0-255\n");
    ppMessage(PP_MSG_ILLEGAL_CHAR, nullptr, static_cast<int>('$'));
    EXPECT_EQ(take(), "Illegal character $\n");
    PPText cut{3, "abcdef"};
    ppMessage(PP_MSG_UNKNOWN_DIRECTIVE, nullptr, &cut);
    EXPECT_EQ(take(), "Unknown preprocessing directive abc ignored\n");
    ppMessage(PP_MSG_BAD_ESCAPE, nullptr, &cut);
    EXPECT_EQ(take(), "Illegal escape sequence abc. The \\ is ignored\n");
    ppMessage(PP_MSG_CANNOT_OPEN, nullptr, "x.idl", "No such file or directory");
    EXPECT_EQ(take(), "Unable to open file x.idl. Reason: No such file or directory\n");
    ppMessage(PP_MSG_INTERNAL, nullptr, "pptknize", 985);
    EXPECT_EQ(take(), "Preprocessor internal error. File pptknize: Line 985\n");
    // Numbers without a text are not written.
    ppMessage(3, nullptr);
    EXPECT_EQ(take(), "");
}

// The message names the first path given to ppRegisterFile; a position whose first field is 5 has
// no registered name and prints "".
TEST_F(Messages, PositionNamesTheFileAsOpened) {
    ppRegisterFile("dir/a.idl", "a.idl");
    PPPosition at{0, 12, 3, 12, 3, 0};
    ppMessage(PP_MSG_MISSING_ENDIF, &at);
    EXPECT_EQ(take(), "\"dir/a.idl\", line 12: Missing #endif directive\n");
    PPPosition outside{5, 7, 1, 7, 1, 0};
    ppMessage(PP_MSG_NO_FINAL_NEWLINE, &outside);
    EXPECT_EQ(take(), "\"\", line 7: Expecting newline character before end of file\n");
}

}  // namespace
