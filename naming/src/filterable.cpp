// Filterable and its metaclass m_filterable. Filterable carries the
// operators of the evaluation: a property name meets the value it is
// compared with as the name set that the naming context's property lookup
// answers for the value's type. m_filterable builds filter trees from
// constraint text, type-checks them and releases them; the type check walks
// the tree leaves first, one frame stack per level, and stops at the first
// node it cannot accept.
#define VEQ_SourceUnit "filterable"
#define Filterable_Class_Source
#include "nmfilter.xih"

#include "evaluate.h"
#include "typecheck.h"

#include <cstdio>
#include <cstring>

using namespace nmflt;

namespace {

// The naming context's property lookup: its fifteenth method.
using PropertyLookup = void(VEQLINK *)(FileXNaming_FileENC *, Environment *, string, TypeCode, void *);
constexpr size_t kLookupSlot = 14;

PropertyLookup lookupProcedure(FileXNaming_FileENC *context) {
    veqMToken token;
    const char *tokens = reinterpret_cast<const char *>(&FileXNaming_FileENCClassData) + sizeof(VEQClass *);
    std::memcpy(&token, tokens + kLookupSlot * sizeof(veqMToken), sizeof token);
    if (context == nullptr || token == nullptr)
        return nullptr;
    return reinterpret_cast<PropertyLookup>(veqResolve(context, token));
}

// The values of the property named by a property-name entry with the type
// of value, as a name set; empty when the lookup fails.
filt_StackEntry lookUp(FileXNaming_FileENC *context, const filt_StackEntry &name, const any &value) {
    filt_ValueIndex values{0, 0, nullptr};
    PropertyLookup lookup = lookupProcedure(context);
    char *propName = name.u.value._value != nullptr ? *static_cast<char **>(name.u.value._value) : nullptr;
    if (lookup != nullptr && propName != nullptr) {
        Environment ev{};
        lookup(context, &ev, propName, value._type, &values);
        veqExceptionFree(&ev);
    }
    return nameSetEntry(values);
}

bool isName(const filt_StackEntry *e) { return e->kind == filt_prop_name_entry; }

} // namespace

VEQ_Scope void VEQLINK flt_veqInit(Filterable *)
{
    FilterableMethodDebug("Filterable", "veqInit");
}

VEQ_Scope void VEQLINK flt_veqUninit(Filterable *)
{
    FilterableMethodDebug("Filterable", "veqUninit");
}

VEQ_Scope void VEQLINK flt_do_binary_op(Filterable *, Environment *ev, long op, filt_StackEntry *left,
                                        filt_StackEntry *right, FileXNaming_FileENC *naming_ctx,
                                        filt_EvalStack *stack)
{
    FilterableMethodDebug("Filterable", "do_binary_op");
    if (left == nullptr || right == nullptr || stack == nullptr)
        return;
    bool leftAlone = isName(left) && right->kind != filt_value_entry;
    if (leftAlone || (isName(right) && left->kind != filt_value_entry)) {
        veqSetException(ev, USER_EXCEPTION, kIllegalConstraint, nullptr);
        return;
    }
    // A property name becomes its name set; the popped entries stay the
    // caller's.
    filt_StackEntry looked{};
    const filt_StackEntry *a = left, *b = right;
    if (isName(left)) {
        looked = lookUp(naming_ctx, *left, right->u.value);
        a = &looked;
    } else if (isName(right)) {
        looked = lookUp(naming_ctx, *right, left->u.value);
        b = &looked;
    }
    stackPush(stack, binaryResult(op, *a, *b));
    entryRelease(&looked);
}

VEQ_Scope void VEQLINK flt_do_unary_op(Filterable *, Environment *, long op, filt_StackEntry *operand,
                                       filt_EvalStack *stack)
{
    FilterableMethodDebug("Filterable", "do_unary_op");
    if (op == 3 && operand != nullptr && stack != nullptr && operand->kind == filt_value_entry)
        stackPush(stack, valueEntry(nmAnyNegate(&operand->u.value)));
}

// --- m_filterable -------------------------------------------------------------

namespace {

constexpr long kOk = FILT_STATUS_OK;
constexpr long kNotAcceptable = FILT_STATUS_NOT_ACCEPTABLE;

} // namespace

VEQ_Scope void VEQLINK mflt_veqInit(m_filterable *)
{
    m_filterableMethodDebug("m_filterable", "M_veqInit");
}

VEQ_Scope void VEQLINK mflt_veqUninit(m_filterable *)
{
    m_filterableMethodDebug("m_filterable", "M_veqUninit");
}

VEQ_Scope void VEQLINK mflt_interpret_filter_node(m_filterable *, Environment *, long level, FilterNode *node,
                                                  filt_FrameStacks *frames, filt_PropKindList *kinds,
                                                  long *status)
{
    m_filterableMethodDebug("m_filterable", "M_interpret_filter_node");
    nmflt::checkNode(level, node, frames, kinds, status);
}

VEQ_Scope void VEQLINK mflt_interpret_filter(m_filterable *veqSelf, Environment *ev, long level,
                                             FilterNode *node, filt_FrameStacks *frames,
                                             filt_PropKindList *kinds, long *status)
{
    m_filterableMethodDebug("m_filterable", "M_interpret_filter");
    if (node == nullptr || status == nullptr || *status == kNotAcceptable)
        return;
    // Beyond the frame stacks the tree is too deep to check.
    if (!nmflt::levelInRange(level, status))
        return;
    if (FilterNode *left = operandIn(node->left))
        veqSelf->interpret_filter(ev, level + 1, left, frames, kinds, status);
    if (*status == kNotAcceptable)
        return;
    if (FilterNode *right = operandIn(node->right))
        veqSelf->interpret_filter(ev, level + 1, right, frames, kinds, status);
    if (*status == kNotAcceptable)
        return;
    veqSelf->interpret_filter_node(ev, level, node, frames, kinds, status);
}

VEQ_Scope void VEQLINK mflt_build_filter(m_filterable *, Environment *, FilterNode **tree, long *status)
{
    m_filterableMethodDebug("m_filterable", "M_build_filter");
    for (;;) {
        std::fputs("Enter expression: \n", stdout);
        std::fflush(stdout);
        if (FilterNode *parsed = parse_from_stdin()) {
            *tree = parsed;
            *status = kOk;
            return;
        }
        // Every further parse of an exhausted input would fail as well.
        if (std::feof(stdin) || std::ferror(stdin)) {
            *status = kNotAcceptable;
            return;
        }
    }
}

VEQ_Scope void VEQLINK mflt_build_filter_from_file(m_filterable *, Environment *, string path,
                                                   FilterNode **tree, long *status)
{
    m_filterableMethodDebug("m_filterable", "M_build_filter_from_file");
    FilterNode *parsed = parse_from_file(path);
    if (parsed == nullptr) {
        *status = kNotAcceptable;
        return;
    }
    *tree = parsed;
    *status = kOk;
}

VEQ_Scope void VEQLINK mflt_build_filter_from_string(m_filterable *veqSelf, Environment *ev, string text,
                                                     FilterNode **tree, filt_PropKindList *kinds,
                                                     long *status)
{
    m_filterableMethodDebug("m_filterable", "M_build_filter_from_string");
    FilterNode *parsed = parse_from_string(text);
    if (parsed == nullptr) {
        *status = kNotAcceptable;
        return;
    }
    *tree = parsed;
    *status = kOk;
    filt_FrameStacks frames{};
    veqSelf->interpret_filter(ev, 0, parsed, &frames, kinds, status);
}

VEQ_Scope void VEQLINK mflt_clear_filter(m_filterable *, Environment *, FilterNode *tree)
{
    m_filterableMethodDebug("m_filterable", "M_clear_filter");
    filtFreeTree(tree);
}
