// Filter trees and the three parse entries. An operand's block becomes its
// operator node's sequence, so a long chain builds in linear time, and a
// tree is released by a walk with its own stack, so its depth is bounded
// by memory only. All state of a parse lives in its ParseState.
#define VEQ_SourceUnit "parse"
#include "parse.h"

#include "anyimpl.h"
#include "nmlog.h"

#include "veq.h"

#include <charconv>
#include <cmath>
#include <cstring>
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

FilterNode *parse(ParseState &p, const char *text) {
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
