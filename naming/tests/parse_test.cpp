// The constraint language: groupings, what ends a parse early, every kind
// of syntax error with its one record, and the limits of the parser's
// stacks and of token texts.
#include "support.h"

#include "veq.h"


namespace nmtest {
namespace {

// The one record a failed parse is expected to leave. The stack-overflow test builds a record with
// the same two numbers but different text.
const Record kSyntaxError = record(55202, 209, {"syntax error"});

// One row of the table below. name becomes the test's suffix through the lambda at the end, text
// goes to the parser, and tree is compared with shape() of the result.
struct Parse {
    const char *name;
    const char *text;
    const char *tree; // NULL: a syntax error
};

class Parsing : public ::testing::TestWithParam<Parse> {};

// stdoutOf wraps the parse because the scanner echoes characters it cannot match to standard
// output. A row without a tree must yield no tree and exactly one syntax-error record; any other
// row must log nothing.
TEST_P(Parsing, BuildsTheTreeOrLogsOneSyntaxError) {
    const Parse &c = GetParam();
    LogWatch log;
    Tree tree;
    stdoutOf([&] { tree.reset(parse_from_string(c.text)); });
    if (c.tree == nullptr) {
        EXPECT_EQ(tree, nullptr) << shape(tree.get());
        EXPECT_EQ(log.records(), std::vector<Record>{kSyntaxError});
        return;
    }
    EXPECT_EQ(shape(tree.get()), c.tree);
    EXPECT_TRUE(log.records().empty());
}

// OR binds loosest, then AND, then XOR, and OR and AND group left to right; x - y - 1 == 0 becomes
// (((x - y) - 1) == 0). Keywords are taken in all capitals or all lower case, while Or and words
// merely containing a keyword are names. A parse stops quietly at the first token that cannot
// extend a complete comparison: a name, NOT, a closing parenthesis, $ or {. The same tokens inside
// parentheses, or before a comparison is complete, are errors.
INSTANTIATE_TEST_SUITE_P(
    Table, Parsing,
    ::testing::Values(
        Parse{"Comparison", "a == 1.5", "(a == 1.5)"},
        Parse{"LogicalPrecedence", "a < 1 OR b > 2 AND c == 3 XOR d == 4",
              "((a < 1) OR ((b > 2) AND ((c == 3) XOR (d == 4))))"},
        Parse{"LogicalLeftToRight", "a == 1 OR b == 2 OR c == 3", "(((a == 1) OR (b == 2)) OR (c == 3))"},
        Parse{"MinusLeftToRight", "x - y - 1 == 0", "(((x - y) - 1) == 0)"},
        Parse{"TimesBeforePlus", "x + y * 2 >= 0", "((x + (y * 2)) >= 0)"},
        Parse{"DivisionLeftToRight", "x / 2 / 3 < 1", "(((x / 2) / 3) < 1)"},
        Parse{"Concatenation", "name == 'red' + 'dish'", "(name == ('red' + 'dish'))"},
        Parse{"StringsCompared", "'a' + 'b' != 'ab'", "(('a' + 'b') != 'ab')"},
        Parse{"Parentheses", "(a == 1) AND (b == 2)", "((a == 1) AND (b == 2))"},
        Parse{"InnerParentheses", "(x + 1) * 2 <= 4", "(((x + 1) * 2) <= 4)"},
        Parse{"LowerCaseKeywords", "a == 1 or b == 2 and c == 3", "((a == 1) OR ((b == 2) AND (c == 3)))"},
        Parse{"WordsAroundKeywords", "Or == 1 AND order == 2 AND index == 3 AND AND_x == 4",
              "((((Or == 1) AND (order == 2)) AND (index == 3)) AND (AND_x == 4))"},
        Parse{"NumberWithPoint", "a == 10.", "(a == 10.)"},
        Parse{"NextTokenIgnored", "a == 1 b == 2", "(a == 1)"},
        Parse{"ReservedWordEnds", "a == 1 NOT", "(a == 1)"},
        Parse{"ClosingParenthesisEnds", "a == 1)", "(a == 1)"},
        Parse{"DollarEnds", "a == 1 $ garbage", "(a == 1)"},
        Parse{"SetAfterTheEnd", "a == 1 {1 'x' y}", "(a == 1)"},
        Parse{"Newlines", "a\n==\n1", "(a == 1)"},
        Parse{"StringOnTheLeft", "'abc' == name", nullptr},
        Parse{"ChainedComparison", "a == b == c", nullptr},
        Parse{"ChainedAfterSum", "a + 1 == 2 < 3", nullptr},
        Parse{"LeadingNot", "NOT a == 1", nullptr},
        Parse{"SetLiteral", "a in {1 2}", nullptr},
        Parse{"SetAsOperand", "a == {1 2}", nullptr},
        Parse{"OpenParenthesis", "(a == 1", nullptr},
        Parse{"InsideParentheses", "(a == 1 b == 2)", nullptr},
        Parse{"UnaryMinus", "-1 == a", nullptr},
        Parse{"LeadingPoint", "a == .5", nullptr},
        Parse{"SingleEquals", "a = 1", nullptr},
        Parse{"UnterminatedQuote", "a == 'x\nb == 2", nullptr},
        Parse{"BareNameOnTheRight", "a == 1 AND b", nullptr},
        Parse{"BareNameOnTheLeft", "a AND b == 1", nullptr},
        Parse{"StringsSubtracted", "'a' - 'b' == 'c'", nullptr},
        Parse{"Empty", "", nullptr},
        Parse{"OnlyBlanks", " \t\r", nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

// The layout behind shape(): an operator node keeps its operator code in value, has no text and
// result_kind 0, and holds each operand as a one-element left or right sequence. A name's
// text_length stays 0, while a constant records its length, 3 for both 1.5 and 'red', so a
// string's quotes are not counted. Constants have no children.
TEST(ParseTree, NodesCarryTheirValuesAndTexts) {
    Tree tree(parse_from_string("a == 1.5 OR b == 'red'"));
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->node_type, filt_operator_node);
    EXPECT_EQ(*static_cast<long *>(tree->value._value), filt_op_or);
    EXPECT_EQ(tree->text, nullptr);
    EXPECT_EQ(tree->result_kind, 0);
    EXPECT_EQ(tree->left._length, 1u);
    const FilterNode &eq = tree->left._buffer[0];
    EXPECT_EQ(*static_cast<long *>(eq.value._value), filt_op_eq);
    const FilterNode &name = eq.left._buffer[0];
    EXPECT_EQ(name.node_type, filt_prop_name_node);
    EXPECT_STREQ(*static_cast<char **>(name.value._value), "a");
    EXPECT_STREQ(name.text, "a");
    EXPECT_EQ(name.text_length, 0);
    const FilterNode &number = eq.right._buffer[0];
    EXPECT_EQ(number.node_type, filt_constant_node);
    EXPECT_EQ(tcKind(number.value._type, nullptr), tk_double);
    EXPECT_EQ(*static_cast<double *>(number.value._value), 1.5);
    EXPECT_STREQ(number.text, "1.5");
    EXPECT_EQ(number.text_length, 3);
    const FilterNode &red = tree->right._buffer[0].right._buffer[0];
    EXPECT_STREQ(*static_cast<char **>(red.value._value), "red");
    EXPECT_EQ(red.text_length, 3);
    EXPECT_EQ(number.left._length + number.right._length, 0u);
}

// Characters the scanner cannot match are echoed and skipped. A lone = fails the parse, but # and
// the newline in the second text are echoed and dropped, leaving a == 1. The watch spans both
// calls yet sees one record, so the second parse logs nothing.
TEST(ParseText, UnmatchedCharactersAndNewlinesAreEchoed) {
    LogWatch log;
    EXPECT_EQ(stdoutOf([] { EXPECT_EQ(parse_from_string("a = 1"), nullptr); }), "=");
    Tree tree;
    EXPECT_EQ(stdoutOf([&] { tree.reset(parse_from_string("a #==\n 1")); }), "#\n");
    EXPECT_EQ(shape(tree.get()), "(a == 1)");
    EXPECT_EQ(log.records(), std::vector<Record>{kSyntaxError});
}

// A null text fails silently, with no tree and no record, unlike the empty text in the table,
// which logs a syntax error.
TEST(ParseText, ANullTextFailsWithoutARecord) {
    LogWatch log;
    EXPECT_EQ(parse_from_string(nullptr), nullptr);
    EXPECT_TRUE(log.records().empty());
}

// 200 nested parentheses exceed the parser's stack and log the overflow text under the
// syntax-error numbers. 40 still fit, so the limit lies between the two, and the parentheses leave
// no trace in the shape.
TEST(ParseText, DeepNestingOverflowsTheParserStack) {
    LogWatch log;
    std::string deep = std::string(200, '(') + "a == 1" + std::string(200, ')');
    EXPECT_EQ(parse_from_string(deep.c_str()), nullptr);
    EXPECT_EQ(log.records(), std::vector<Record>{record(55202, 209, {"yacc stack overflow"})});
    std::string fits = std::string(40, '(') + "a == 1" + std::string(40, ')');
    Tree tree(parse_from_string(fits.c_str()));
    EXPECT_EQ(shape(tree.get()), "(a == 1)");
}

// Each text holds a token longer than the scanner keeps: a 300-character name or string, or a
// 250-digit number. Each must fail with one syntax error, even where the token follows a complete
// comparison or sits inside a set. A fresh watch per text keeps the counts apart. A 199-character
// name still fits with its whole text, so the name limit lies between 199 and 300.
TEST(ParseText, TokensLongerThanTheirRoomFailCleanly) {
    std::string longName(300, 'x');
    std::string longNumber(250, '7');
    std::string longString = "'" + std::string(300, 's') + "'";
    for (const std::string &text :
         {longName + " == 1", "a == 1 OR " + longName + " == 2", "a == " + longNumber, "a == " + longString,
          "a == 1 " + longName, "a == 1 {" + longName + "}"}) {
        LogWatch log;
        EXPECT_EQ(parse_from_string(text.c_str()), nullptr) << text.substr(0, 20);
        EXPECT_EQ(log.records(), std::vector<Record>{kSyntaxError});
    }
    std::string longest(199, 'y');
    Tree tree(parse_from_string((longest + " == 1").c_str()));
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(std::string(tree->left._buffer[0].text), longest);
}

// An open set must not leave the scanner inside it. After a complete comparison the set is
// dropped, a text starting with one fails, and the next parse still reads b == 2 normally.
TEST(ParseText, AnUnclosedSetLeavesTheNextParseAlone) {
    Tree first(parse_from_string("a == 1 {x 'y' 3"));
    EXPECT_EQ(shape(first.get()), "(a == 1)");
    EXPECT_EQ(parse_from_string("{x 'y'"), nullptr);
    Tree next(parse_from_string("b == 2"));
    EXPECT_EQ(shape(next.get()), "(b == 2)");
}

// The file's text stops at $ just as a string's does, and its newlines are skipped. Once the block
// ends the test expects the same path to fail, with one record that carries the path under a
// number other than the syntax error's.
TEST(ParseFile, ReadsTheFileOrLogsItsPath) {
    std::string path;
    {
        TempFile file("colour == 'red'\nAND size > 10\n$ whatever");
        path = file.path();
        Tree tree;
        stdoutOf([&] { tree.reset(parse_from_file(file.path())); });
        EXPECT_EQ(shape(tree.get()), "((colour == 'red') AND (size > 10))");
    }
    LogWatch log;
    EXPECT_EQ(parse_from_file(path.c_str()), nullptr);
    EXPECT_EQ(log.records(), std::vector<Record>{record(55202, 208, {path})});
}

// Both calls must fail: the first with no operator node, the second with op, which already holds
// its operands from parsing. Each failure logs its own record, in call order. The test still owns
// left and right and frees them with filtFreeTree, while Tree frees op.
TEST(OperatorNodes, MoveTheirOperandsInOnce) {
    Tree op(parse_from_string("a == 1"));
    LogWatch log;
    FilterNode *left = parse_from_string("b == 2");
    FilterNode *right = parse_from_string("c == 3");
    EXPECT_EQ(make_operator_node(nullptr, left, right), nullptr);
    EXPECT_EQ(make_operator_node(op.get(), left, right), nullptr); // it has its operands
    EXPECT_EQ(log.records(), (std::vector<Record>{record(55201, 210), record(55201, 211)}));
    filtFreeTree(left);
    filtFreeTree(right);
}

} // namespace
} // namespace nmtest
