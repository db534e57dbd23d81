// Filter trees and the three parse entries. An operand's block becomes its
// operator node's sequence, so a long chain builds in linear time, and a
// tree is released by a walk with its own stack, so its depth is bounded
// by memory only. All state of a parse lives in its ParseState. Text is
// read by the environment's locale on the parsing thread alone: the
// process's locale, which its host program formats with, stays as it is.
#define VEQ_SourceUnit "parse"
#include "parse.h"

#include "anyimpl.h"
#include "nmlog.h"

#include "veq.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <new>
#include <string>
#include <vector>

using namespace nmflt;

namespace {

FilterNode *newNode(filt_node_type type, any value, const char *text, size_t length, bool keepLength) {
    auto *node = static_cast<FilterNode *>(VEQCalloc(1, sizeof(FilterNode)));
    if (node == nullptr) {
        nmAnyFree(&value);
        return nullptr;
    }
    node->node_type = type;
    node->value = value;
    if (text != nullptr) {
        node->text = static_cast<char *>(VEQMalloc(length + 1));
        if (node->text == nullptr) {
            nmAnyFree(&node->value);
            VEQFree(node);
            return nullptr;
        }
        std::memcpy(node->text, text, length);
        node->text[length] = '\0';
        node->text_length = keepLength ? static_cast<int32_t>(length) : 0;
    }
    return node;
}

// The operand's own block becomes the sequence's buffer: nothing is
// copied or allocated.
void moveIn(filt_NodeSeq &s, FilterNode *operand) { s = {1, 1, operand}; }

// The locale the environment names (LC_ALL, LC_CTYPE, LANG), made on the
// first parse; none when the environment names one the system lacks.
locale_t environmentLocale() {
    static const locale_t made = newlocale(LC_ALL_MASK, "", locale_t{});
    return made;
}

// Puts the environment's locale in effect on this thread for a scope.
class EnvironmentLocale {
  public:
    EnvironmentLocale() {
        if (locale_t locale = environmentLocale())
            previous_ = uselocale(locale);
    }
    ~EnvironmentLocale() {
        if (previous_ != locale_t{})
            uselocale(previous_);
    }
    EnvironmentLocale(const EnvironmentLocale &) = delete;
    EnvironmentLocale &operator=(const EnvironmentLocale &) = delete;

  private:
    locale_t previous_{};
};

// The character at text: its bytes, with the character in *wide; 0 when
// the bytes form none. Bytes below 0x80 are ASCII in every locale.
size_t characterAt(const char *text, size_t length, wchar_t *wide) {
    auto byte = static_cast<unsigned char>(text[0]);
    if (byte < 0x80) {
        *wide = static_cast<wchar_t>(byte);
        return 1;
    }
    std::mbstate_t state{};
    size_t n = std::mbrtowc(wide, text, length, &state);
    return n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2) ? 0 : n;
}

bool asciiLetter(wchar_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

FilterNode *parse(ParseState &p, const char *text) {
    EnvironmentLocale locale;
    if (!scannerOpen(&p, text))
        return nullptr;
    int result = runGrammar(&p);
    scannerClose(&p);
    nmSetFree(&p.set);
    if (result == 0)
        return p.tree;
    filtFreeTree(p.tree);
    return nullptr;
}

} // namespace

namespace nmflt {

void syntaxError(ParseState *p, const char *message) {
    if (p->reported)
        return;
    p->reported = true;
    if (std::strcmp(message, "memory exhausted") == 0)
        message = "yacc stack overflow";
    NM_LOG_STRING(kConstraintError, kMsgSyntax, message);
}

size_t readInput(ParseState *p, char *buffer, size_t room) {
    if (p->input == nullptr)
        return 0;
    if (!p->lineInput)
        return std::fread(buffer, 1, room, p->input);
    // From standard input a line at a time, so that what follows the line
    // on which a parse ends is left for the next one.
    size_t n = 0;
    while (n < room) {
        int c = std::getc(p->input);
        if (c == EOF)
            break;
        buffer[n++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    return n;
}

size_t identifierLength(const char *text, size_t length) {
    size_t at = 0;
    while (at < length) {
        wchar_t c = 0;
        size_t n = characterAt(text + at, length - at, &c);
        bool ascii = n == 1 && c < 0x80;
        bool letter = n > 0 && (ascii ? asciiLetter(c) : std::iswalpha(static_cast<wint_t>(c)) != 0);
        bool follows = n > 0 && at > 0 &&
                       (ascii ? (c >= '0' && c <= '9') || c == '_' : std::iswalnum(static_cast<wint_t>(c)) != 0);
        if (!letter && !follows)
            break;
        at += n;
    }
    return at;
}

size_t characterLength(const char *text, size_t length) {
    wchar_t c = 0;
    size_t n = characterAt(text, length, &c);
    return n > 0 ? n : 1;
}

FilterNode *constantNumber(const char *digits, size_t length) {
    double number = 0;
    auto [end, error] = std::from_chars(digits, digits + length, number);
    if (error == std::errc::result_out_of_range)
        number = HUGE_VAL;
    return newNode(filt_constant_node, nmAnyDouble(number), digits, length, true);
}

FilterNode *constantString(const char *text, size_t length) {
    std::string value(text, length);
    return newNode(filt_constant_node, nmAnyString(value.c_str()), text, length, true);
}

FilterNode *constantSet(const bhfilt_set_of_any *set) {
    return newNode(filt_constant_node, nmSetToAny(set), nullptr, 0, false);
}

FilterNode *propertyName(const char *name, size_t length) {
    std::string value(name, length);
    return newNode(filt_prop_name_node, nmAnyString(value.c_str()), name, length, false);
}

FilterNode *operatorNode(long code) {
    return newNode(filt_operator_node, nmAnyLong(static_cast<int32_t>(code)), nullptr, 0, false);
}

} // namespace nmflt

extern "C" {

FilterNode *make_operator_node(FilterNode *op, FilterNode *left, FilterNode *right) {
    if (op == nullptr || left == nullptr || right == nullptr) {
        NM_LOG(kFilterInternalError, kMsgNoOperator);
        return nullptr;
    }
    if (op->right._length != 0 || op->left._length != 0) {
        NM_LOG(kFilterInternalError, kMsgOperandTaken);
        return nullptr;
    }
    moveIn(op->right, right);
    moveIn(op->left, left);
    return op;
}

void filtFreeTree(FilterNode *root) {
    if (root == nullptr)
        return;
    // Each item is a node to release, or (node NULL) a buffer to free once
    // the nodes in it are released.
    struct Item {
        FilterNode *node;
        void *buffer;
    };
    try {
        std::vector<Item> pending{{root, nullptr}};
        while (!pending.empty()) {
            Item item = pending.back();
            pending.pop_back();
            if (item.node == nullptr) {
                VEQFree(item.buffer);
                continue;
            }
            FilterNode &node = *item.node;
            nmAnyFree(&node.value);
            VEQFree(node.text);
            node.text = nullptr;
            for (filt_NodeSeq *s : {&node.left, &node.right}) {
                if (s->_buffer == nullptr)
                    continue;
                pending.push_back({nullptr, s->_buffer});
                for (unsigned long i = 0; i < s->_length; ++i)
                    pending.push_back({&s->_buffer[i], nullptr});
                *s = {0, 0, nullptr};
            }
        }
    } catch (const std::bad_alloc &) {
        // Without memory for the walk what is left of the tree stays.
    }
    VEQFree(root);
}

FilterNode *parse_from_string(const char *text) {
    if (text == nullptr)
        return nullptr;
    ParseState p;
    return parse(p, text);
}

FilterNode *parse_from_stdin(void) {
    ParseState p;
    p.input = stdin;
    p.lineInput = true;
    return parse(p, nullptr);
}

FilterNode *parse_from_file(const char *path) {
    FILE *file = path != nullptr ? std::fopen(path, "r") : nullptr;
    if (file == nullptr) {
        NM_LOG_STRING(kConstraintError, kMsgFileOpen, path);
        return nullptr;
    }
    ParseState p;
    p.input = file;
    FilterNode *tree = parse(p, nullptr);
    std::fclose(file);
    return tree;
}

} // extern "C"
