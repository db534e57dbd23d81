// The evaluation's stack and its operations. A name set is a value index:
// the property's values with their names as a lookup gives them, or the
// one entry that an operator selected. Comparisons over a name set keep
// the names of the entries that satisfy them; AND, OR and XOR combine the
// names of two sets, or the truth of two values.
#define VEQ_SourceUnit "evaluate"
#include "evaluate.h"

#include "anyimpl.h"
#include "nmlog.h"

#include "veq.h"

#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

using namespace nmflt;

namespace {

bool isSet(const filt_StackEntry &e) { return e.kind == filt_name_set_entry; }
bool isValue(const filt_StackEntry &e) { return e.kind == filt_value_entry; }

// TRUE or FALSE as a value entry. The set operations answer FALSE where no name set can be formed.
filt_StackEntry truth(bool value) { return valueEntry(nmAnyBoolean(value ? TRUE : FALSE)); }

// Relies on the comparison codes running without gaps from filt_op_eq to filt_op_ge.
bool isComparison(long op) { return op >= filt_op_eq && op <= filt_op_ge; }

// Callers test isComparison first, so the default case stands for filt_op_ge only.
boolean compare(long op, const any *x, const any *y) {
    switch (op) {
    case filt_op_eq: return nmAnyEqual(x, y);
    case filt_op_ne: return nmAnyNotEqual(x, y);
    case filt_op_lt: return nmAnyLess(x, y);
    case filt_op_gt: return nmAnyGreater(x, y);
    case filt_op_le: return nmAnyLessEqual(x, y);
    default: return nmAnyGreaterEqual(x, y);
    }
}

// Every code other than a comparison, AND, OR or XOR reaches this from twoOperands, and any code
// besides add, subtract and multiply divides.
any arithmetic(long op, const any *x, const any *y) {
    switch (op) {
    case filt_op_add: return nmAnyAdd(x, y);
    case filt_op_subtract: return nmAnySubtract(x, y);
    case filt_op_multiply: return nmAnyMultiply(x, y);
    default: return nmAnyDivide(x, y);
    }
}

// The names of a set's first entry; an empty list when it has none.
const filt_NameList &firstNames(const filt_ValueIndex &set) {
    // Static, so the reference returned for an empty set stays valid after return.
    static const filt_NameList kNone{0, 0, nullptr};
    // Operators combine only a set's first entry, even when a lookup gave it more.
    return set._length > 0 && set._buffer != nullptr ? set._buffer[0].names : kNone;
}

// A name as one text that no other name shares: each component's id and
// kind with their lengths, a missing text apart from an empty one.
std::string keyOf(const filt_Name &name) {
    // Lengths keep splits apart: a component with id "ab" and kind "c" gives 2:ab1:c, one with id
    // "a" and kind "bc" gives 1:a2:bc. A NULL text gives -;, an empty one 0:.
    std::string key;
    for (unsigned long i = 0; i < name._length; ++i)
        for (const char *text : {name._buffer[i].id, name._buffer[i].kind})
            key += text == nullptr ? std::string("-;") : std::to_string(std::strlen(text)) + ":" + text;
    return key;
}

// A name set of one entry with an empty value holding copies of names; the
// value FALSE when there are none.
filt_StackEntry selection(const std::vector<const filt_Name *> &names) {
    // No names gives the value FALSE rather than an empty set, so a later AND settles on it as on
    // a false value.
    if (names.empty())
        return truth(false);
    // The entry's value stays as VEQCalloc zeroed it; only its name list is filled.
    filt_ValueIndex set{1, 1, static_cast<filt_ValueEntry *>(VEQCalloc(1, sizeof(filt_ValueEntry)))};
    if (set._buffer == nullptr)
        return truth(false);
    filt_NameList &list = set._buffer[0].names;
    list._buffer = static_cast<filt_Name *>(VEQCalloc(names.size(), sizeof(filt_Name)));
    list._maximum = list._buffer != nullptr ? names.size() : 0;
    for (const filt_Name *name : names)
        appendName(&list, name);
    return nameSetEntry(set);
}

filt_StackEntry setWithValue(long op, const filt_ValueIndex &set, const any &c, bool setFirst) {
    // Equality keeps only the first entry whose value matches, copied whole with its value and all
    // its names; later matches are never examined.
    if (op == filt_op_eq) {
        for (unsigned long i = 0; i < set._length; ++i) {
            const filt_ValueEntry &e = set._buffer[i];
            if (setFirst ? nmAnyEqual(&e.value, &c) : nmAnyEqual(&c, &e.value)) {
                auto *buffer = static_cast<filt_ValueEntry *>(VEQCalloc(1, sizeof(filt_ValueEntry)));
                if (buffer == nullptr)
                    return truth(false);
                filt_ValueIndex one{1, 1, buffer};
                copy_val_index_comp(&one._buffer[0], e);
                return nameSetEntry(one);
            }
        }
        return truth(false);
    }
    // Other comparisons gather the names of every matching entry into one selection. setFirst
    // keeps the operand order: for lt with the set on the right, each entry is tested as c <
    // value.
    if (isComparison(op)) {
        std::vector<const filt_Name *> names;
        for (unsigned long i = 0; i < set._length; ++i) {
            const filt_ValueEntry &e = set._buffer[i];
            if (setFirst ? compare(op, &e.value, &c) : compare(op, &c, &e.value))
                for (unsigned long n = 0; n < e.names._length; ++n)
                    names.push_back(&e.names._buffer[n]);
        }
        return selection(names);
    }
    // Of arithmetic, only add applies to a set: each value becomes value + c, or c + value, with
    // its names unchanged. Any other operator, or an empty set, gives FALSE.
    if (op != filt_op_add || set._length == 0)
        return truth(false);
    filt_ValueIndex sum;
    copy_val_index(set, &sum);
    for (unsigned long i = 0; i < sum._length; ++i) {
        any &v = sum._buffer[i].value;
        any added = setFirst ? nmAnyAdd(&v, &c) : nmAnyAdd(&c, &v);
        nmAnyFree(&v);
        v = added;
    }
    return nameSetEntry(sum);
}

filt_StackEntry twoOperands(long op, const filt_StackEntry &a, const filt_StackEntry &b) {
    // Two values compare or compute; a set with a value, in either order, goes to setWithValue;
    // two sets, or any property-name entry, give FALSE.
    if (isValue(a) && isValue(b)) {
        if (isComparison(op))
            return truth(compare(op, &a.u.value, &b.u.value));
        return valueEntry(arithmetic(op, &a.u.value, &b.u.value));
    }
    if (isSet(a) && isValue(b))
        return setWithValue(op, a.u.names, b.u.value, true);
    if (isValue(a) && isSet(b))
        return setWithValue(op, b.u.names, a.u.value, false);
    return truth(false);
}

filt_StackEntry conjunction(const filt_StackEntry &a, const filt_StackEntry &b) {
    // Only a value equal to FALSE counts as false here.
    if (isValue(a) && isValue(b))
        return truth(!isFalse(a.u.value) && !isFalse(b.u.value));
    if (!isSet(a) || !isSet(b))
        return truth(false);
    // Each name of B pairs with at most one equal name of A, in A's order.
    const filt_NameList &x = firstNames(a.u.names), &y = firstNames(b.u.names);
    std::unordered_map<std::string, unsigned long> unmatched;
    for (unsigned long j = 0; j < y._length; ++j)
        ++unmatched[keyOf(y._buffer[j])];
    std::vector<const filt_Name *> names;
    // Example: A = [p, q, p] and B = [p, q] give counts p:1 and q:1; A's walk keeps p and q and
    // drops the second p, whose count is already 0.
    for (unsigned long i = 0; i < x._length; ++i) {
        auto at = unmatched.find(keyOf(x._buffer[i]));
        if (at != unmatched.end() && at->second > 0) {
            --at->second;
            names.push_back(&x._buffer[i]);
        }
    }
    return selection(names);
}

filt_StackEntry disjunction(const filt_StackEntry &a, const filt_StackEntry &b) {
    // False only when both values equal FALSE.
    if (isValue(a) && isValue(b))
        return truth(!(isFalse(a.u.value) && isFalse(b.u.value)));
    std::vector<const filt_Name *> names;
    // A set with a value, in either order, keeps the set's names and ignores the value.
    if (isSet(a) != isSet(b)) {
        const filt_NameList &only = firstNames(isSet(a) ? a.u.names : b.u.names);
        for (unsigned long i = 0; i < only._length; ++i)
            names.push_back(&only._buffer[i]);
        return selection(names);
    }
    if (!isSet(a))
        return truth(false);
    const filt_NameList &x = firstNames(a.u.names), &y = firstNames(b.u.names);
    // All of A's names come first in their order, duplicates included; B adds only names not yet
    // taken. Example: A = [p, p] and B = [p, r] give [p, p, r].
    std::unordered_set<std::string> taken;
    for (unsigned long i = 0; i < x._length; ++i) {
        names.push_back(&x._buffer[i]);
        taken.insert(keyOf(x._buffer[i]));
    }
    for (unsigned long j = 0; j < y._length; ++j)
        if (taken.insert(keyOf(y._buffer[j])).second)
            names.push_back(&y._buffer[j]);
    return selection(names);
}

// Exclusive or: exactly one true value; the names in exactly one set.
filt_StackEntry exclusion(const filt_StackEntry &a, const filt_StackEntry &b) {
    if (isValue(a) && isValue(b))
        return truth(isTrue(a.u.value) != isTrue(b.u.value));
    if (!isSet(a) || !isSet(b))
        return truth(false);
    const filt_NameList &x = firstNames(a.u.names), &y = firstNames(b.u.names);
    std::unordered_set<std::string> inX, inY;
    for (unsigned long i = 0; i < x._length; ++i)
        inX.insert(keyOf(x._buffer[i]));
    for (unsigned long j = 0; j < y._length; ++j)
        inY.insert(keyOf(y._buffer[j]));
    std::vector<const filt_Name *> names;
    // Duplicates inside one set are kept: A = [p, p, q] and B = [q, r] give [p, p, r].
    for (unsigned long i = 0; i < x._length; ++i)
        if (!inY.count(keyOf(x._buffer[i])))
            names.push_back(&x._buffer[i]);
    for (unsigned long j = 0; j < y._length; ++j)
        if (!inX.count(keyOf(y._buffer[j])))
            names.push_back(&y._buffer[j]);
    return selection(names);
}

} // namespace

namespace nmflt {

const char kIllegalConstraint[] = "::ExtendedNaming::ExtendedNamingContext::IllegalConstraintExpression";

bool stackPush(filt_EvalStack *stack, filt_StackEntry entry) {
    // A count outside 0 to FILT_STACK_DEPTH - 1 refuses the push. The entry is released even then,
    // so the caller never keeps it after a push.
    if (stack->count < 0 || stack->count >= FILT_STACK_DEPTH) {
        NM_LOG_LONG(kFilterInternalError, kMsgStackOverflow, stack->count);
        entryRelease(&entry);
        stack->failed = TRUE;
        return false;
    }
    stack->entries[stack->count++] = entry;
    return true;
}

bool stackPop(filt_EvalStack *stack, filt_StackEntry *entry) {
    // Only counts from 1 to FILT_STACK_DEPTH can pop; the entry then belongs to the caller, who
    // must release it.
    if (stack->count <= 0 || stack->count > FILT_STACK_DEPTH) {
        NM_LOG(kFilterInternalError, kMsgStackUnderflow);
        stack->failed = TRUE;
        return false;
    }
    *entry = stack->entries[--stack->count];
    return true;
}

filt_StackEntry *stackTop(filt_EvalStack *stack) {
    return stack->count > 0 && stack->count <= FILT_STACK_DEPTH ? &stack->entries[stack->count - 1] : nullptr;
}

void stackClear(filt_EvalStack *stack) {
    filt_StackEntry entry;
    // The range test stops at a corrupt count without logging an underflow. The count is then
    // forced to 0, and the failed flag is left as it was.
    while (stack->count > 0 && stack->count <= FILT_STACK_DEPTH && stackPop(stack, &entry))
        entryRelease(&entry);
    stack->count = 0;
}

filt_StackEntry valueEntry(any value) {
    filt_StackEntry e{};
    e.kind = filt_value_entry;
    e.u.value = value;
    return e;
}

filt_StackEntry nameSetEntry(filt_ValueIndex names) {
    filt_StackEntry e{};
    e.kind = filt_name_set_entry;
    e.u.names = names;
    return e;
}

void entryRelease(filt_StackEntry *entry) {
    if (entry->kind == filt_name_set_entry)
        freeValueIndex(&entry->u.names);
    else if (entry->kind == filt_value_entry || entry->kind == filt_prop_name_entry)
        nmAnyFree(&entry->u.value);
    // The kind is reset after freeing, so the entry no longer claims the released contents.
    entry->kind = 0;
}

bool isTrue(const any &value) {
    static const boolean kTrue = TRUE;
    // A boolean any over a static constant, compared with nmAnyEqual. A value equal to neither
    // TRUE nor FALSE makes both isTrue and isFalse false.
    any t{TC_boolean, const_cast<boolean *>(&kTrue)};
    return nmAnyEqual(&value, &t);
}

bool isFalse(const any &value) {
    static const boolean kFalse = FALSE;
    any f{TC_boolean, const_cast<boolean *>(&kFalse)};
    return nmAnyEqual(&value, &f);
}

// An empty set and a set whose first entry has no names both count as having no names.
bool noNames(const filt_ValueIndex &names) { return firstNames(names)._length == 0; }

filt_StackEntry binaryResult(long op, const filt_StackEntry &a, const filt_StackEntry &b) {
    // A std::bad_alloc from the strings, vectors and hash containers of the set operations becomes
    // the value FALSE; either way the operands stay with the caller.
    try {
        switch (op) {
        case filt_op_and: return conjunction(a, b);
        case filt_op_or: return disjunction(a, b);
        case filt_op_xor: return exclusion(a, b);
        default: return twoOperands(op, a, b);
        }
    } catch (const std::bad_alloc &) {
        return truth(false);
    }
}

} // namespace nmflt
