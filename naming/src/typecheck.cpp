// The type check of a filter tree, leaves first: each node leaves a
// shallow copy of itself on the frame stack of its level, and an operator
// checks the copies its operands left one level deeper. Property names
// take the kind they are compared with, logical operators take no
// property name, and constants meet constants of the same kind or of
// numeric kinds.
#define VEQ_SourceUnit "typecheck"
#include "typecheck.h"

#include "anyimpl.h"
#include "nmlog.h"

#include "veq.h"

#include <cstring>

using namespace nmflt;

namespace {

constexpr long kOk = FILT_STATUS_OK;
constexpr long kNotAcceptable = FILT_STATUS_NOT_ACCEPTABLE;
// Growth step for the property-kind list: each recordKind call adds this many pairs of capacity,
// so a list starting at 0 grows to 16, then to 32.
constexpr unsigned long kKindRoom = 16;

// The operator code is stored as a long in the node's value. A missing value or a value of any
// other kind yields 0.
long operatorOf(const FilterNode &node) {
    return node.value._value != nullptr && kindOf(node.value._type) == tk_long
               ? *static_cast<const long *>(node.value._value)
               : 0;
}

bool isLogical(long op) {
    return op == filt_op_not || op == filt_op_and || op == filt_op_or || op == filt_op_xor;
}

// Arithmetic and ordering: the operators whose constant must be numeric.
bool ordersNumbers(long op) {
    switch (op) {
    case filt_op_add:
    case filt_op_subtract:
    case filt_op_multiply:
    case filt_op_divide:
    case filt_op_lt:
    case filt_op_gt:
    case filt_op_le:
    case filt_op_ge: return true;
    default: return false;
    }
}

// Stores a shallow copy of node on the stack of its level. On success status is left as it was.
bool push(filt_FrameStacks *frames, long level, const FilterNode &node, long *status) {
    if (!levelInRange(level, status))
        return false;
    filt_FrameLevel &l = frames->level[level];
    // A negative count is rejected in the same way as a full stack.
    if (l.count < 0 || l.count >= FILT_FRAME_DEPTH) {
        NM_LOG(kFilterInternalError, kMsgFrameOverflow);
        *status = kNotAcceptable;
        return false;
    }
    l.nodes[l.count++] = node;
    return true;
}

// Takes the top copy at level. An out-of-range level, or an empty or overfull stack, logs an
// underflow and fails without writing *node.
bool pop(filt_FrameStacks *frames, long level, FilterNode *node, long *status) {
    if (level < 0 || level >= FILT_FRAME_LEVELS || frames->level[level].count <= 0 ||
        frames->level[level].count > FILT_FRAME_DEPTH) {
        NM_LOG(kFilterInternalError, kMsgFrameUnderflow);
        *status = kNotAcceptable;
        return false;
    }
    filt_FrameLevel &l = frames->level[level];
    *node = l.nodes[--l.count];
    return true;
}

// A property-name node holds a char pointer in its value. The pointer is returned as is, and the
// result is null when there is no value.
const char *nameOf(const FilterNode &node) {
    return node.value._value != nullptr ? *static_cast<char *const *>(node.value._value) : nullptr;
}

// Equal pointers match, including two nulls. Otherwise both pointers must be non-null and hold
// equal text.
bool sameText(const char *a, const char *b) {
    return a == b || (a != nullptr && b != nullptr && !std::strcmp(a, b));
}

// Records (name, kind) unless it is there; the list first gets room for 16
// more pairs.
void recordKind(filt_PropKindList *kinds, const char *name, TCKind kind) {
    if (kinds == nullptr)
        return;
    // Capacity grows before the duplicate search, so it also grows when the pair is already
    // recorded.
    unsigned long room = kinds->_maximum + kKindRoom;
    auto *buffer = static_cast<filt_PropKind *>(VEQCalloc(room, sizeof(filt_PropKind)));
    if (buffer == nullptr)
        return;
    if (kinds->_buffer != nullptr) {
        std::memcpy(buffer, kinds->_buffer, kinds->_length * sizeof(filt_PropKind));
        VEQFree(kinds->_buffer);
    }
    kinds->_buffer = buffer;
    kinds->_maximum = room;
    for (unsigned long i = 0; i < kinds->_length; ++i)
        if (kinds->_buffer[i].kind == kind && sameText(kinds->_buffer[i].prop_name, name))
            return;
    // Only the name pointer is stored, so the text must outlive the list.
    kinds->_buffer[kinds->_length++] = {const_cast<char *>(name), kind};
}

// A property name compared with something of kind k.
void nameWith(FilterNode *node, const FilterNode &name, TCKind k, filt_PropKindList *kinds, long *status) {
    *status = kOk;
    // A node that is itself a logical operator rejects a property-name operand.
    if (isLogical(operatorOf(*node))) {
        *status = kNotAcceptable;
        NM_LOG_STRING(kConstraintError, kMsgBadOperand, node->text);
        return;
    }
    // The node takes the kind of the other side. A name compared with a tk_long constant makes the
    // node tk_long.
    node->result_kind = k;
    recordKind(kinds, nameOf(name), k);
}

void constants(FilterNode *node, const FilterNode &left, const FilterNode &right, long *status) {
    *status = kOk;
    TCKind kl = kindOf(left.value._type), kr = kindOf(right.value._type);
    // A long and a double pass as numeric, and the node keeps the left kind. A string against a
    // long fails unless the right side is tk_sequence.
    if (kl == kr || (isNumeric(kl) && isNumeric(kr)) || kr == tk_sequence)
        node->result_kind = kl;
    else
        *status = kNotAcceptable;
}

void constantWithOperator(FilterNode *node, const FilterNode &constant, const FilterNode &op, long *status) {
    *status = kOk;
    if (isLogical(operatorOf(*node))) {
        *status = kNotAcceptable;
        return;
    }
    TCKind k = kindOf(constant.value._type);
    // The constant must be numeric and the other operand's operator arithmetic or ordering. For
    // example, a long constant beside an add node passes, while a string constant fails.
    if (isNumeric(k) && ordersNumbers(operatorOf(op)))
        node->result_kind = k;
    else
        *status = kNotAcceptable;
}

void checkOperator(long level, FilterNode *node, filt_FrameStacks *frames, filt_PropKindList *kinds,
                   long *status) {
    FilterNode right, left;
    // The top copy is taken as the right operand and the copy under it as the left, so operands
    // must be pushed left first.
    if (!pop(frames, level + 1, &right, status) || !pop(frames, level + 1, &left, status))
        return;
    constexpr int kConst = filt_constant_node, kName = filt_prop_name_node, kOp = filt_operator_node;
    int l = left.node_type, r = right.node_type;
    if (l == kName && r == kName)
        *status = kNotAcceptable;
    else if (l == kName && r == kConst)
        nameWith(node, left, kindOf(right.value._type), kinds, status);
    else if (l == kConst && r == kName)
        nameWith(node, right, kindOf(left.value._type), kinds, status);
    else if (l == kName && r == kOp)
        nameWith(node, left, right.result_kind, kinds, status);
    else if (l == kOp && r == kName)
        nameWith(node, right, left.result_kind, kinds, status);
    else if (l == kConst && r == kConst)
        constants(node, left, right, status);
    else if (l == kConst && r == kOp)
        constantWithOperator(node, left, right, status);
    else if (l == kOp && r == kConst)
        constantWithOperator(node, right, left, status);
    else if (l == kOp && r == kOp) {
        // Two operator operands are not compared with each other; the left result kind is taken.
        node->result_kind = left.result_kind;
        *status = kOk;
    } else
        *status = kNotAcceptable;
    // The node is pushed whatever the checks decided, so the parent level still finds a copy. The
    // status from the check stands unless the push fails.
    push(frames, level, *node, status);
}

} // namespace

namespace nmflt {

bool levelInRange(long level, long *status) {
    if (level >= 0 && level < FILT_FRAME_LEVELS)
        return true;
    NM_LOG(kFilterInternalError, kMsgFrameOverflow);
    *status = kNotAcceptable;
    return false;
}

void checkNode(long level, FilterNode *node, filt_FrameStacks *frames, filt_PropKindList *kinds,
               long *status) {
    // With a null argument the call returns at once and status is not written.
    if (node == nullptr || frames == nullptr || status == nullptr)
        return;
    // Leaves only record themselves for their parent, and status is set to ok only when the push
    // succeeds.
    if (node->node_type == filt_constant_node || node->node_type == filt_prop_name_node) {
        if (push(frames, level, *node, status))
            *status = kOk;
        return;
    }
    // Every other node type is checked as an operator, whose two operands must already sit at
    // level + 1.
    checkOperator(level, node, frames, kinds, status);
}

} // namespace nmflt
