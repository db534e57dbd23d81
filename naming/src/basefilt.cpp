// BaseFilterable: the evaluation of a filter tree over the property index
// of a naming context. The walk keeps its own stack of nodes, so a tree's
// depth does not reach the C stack; the evaluation stack holds the
// operands, and the walk stops once it failed or an exception was raised.
#define VEQ_SourceUnit "basefilt"
#define BaseFilterable_Class_Source
#include "nmfilter.xih"

#include "anyimpl.h"
#include "evaluate.h"
#include "nmlog.h"

#include <cstring>
#include <new>
#include <vector>

using namespace nmflt;

namespace {

// The walk stops when the environment holds an exception or the stack was marked failed; ev may be
// NULL, and then only the stack's flag counts.
bool stopped(Environment *ev, const filt_EvalStack *stack) {
    return (ev != nullptr && ev->_major != NO_EXCEPTION) || stack->failed;
}

// One evaluation of a tree into a stack of its own, released with it.
class Evaluation {
  public:
    // Construction runs the whole walk into stack_, which starts zeroed. The result is read
    // through selected() and lives until the destructor releases every entry still on the stack.
    Evaluation(BaseFilterable *self, Environment *ev, FilterNode *tree, FileXNaming_FileENC *context)
        : ev_(ev) {
        self->go_down(ev, tree, context, &stack_);
    }
    ~Evaluation() { stackClear(&stack_); }
    // A copy would hold the same entries, and both destructors would release them.
    Evaluation(const Evaluation &) = delete;
    Evaluation &operator=(const Evaluation &) = delete;

    // The name set that the tree selected, when the walk ended cleanly with
    // it as its one result; else NULL.
    const filt_ValueIndex *selected() {
        // Any stop, a stack of zero or of two or more entries, or a lone value or property-name
        // entry rejects the result.
        if (stopped(ev_, &stack_) || stack_.count != 1 || stackTop(&stack_)->kind != filt_name_set_entry)
            return nullptr;
        // The pointer refers into stack_, so it is valid only while this object lives; callers
        // must copy what they need before it goes out of scope.
        return &stackTop(&stack_)->u.names;
    }

  private:
    Environment *ev_;
    filt_EvalStack stack_{};
};

// Appends a copy of component to names, which grows by exactly one.
bool appendComponent(filt_Name *names, const filt_NameComponent &component) {
    // Grows by one slot only when full: with _length 3 and _maximum 3, room becomes 4. A sequence
    // with _maximum 0 gets a fresh buffer instead of a realloc; on failure the old buffer and
    // counts stay as they were and false comes back.
    if (names->_length >= names->_maximum) {
        unsigned long room = names->_maximum + 1;
        void *buffer = names->_maximum == 0 ? VEQMalloc(sizeof(filt_NameComponent))
                                            : VEQRealloc(names->_buffer, room * sizeof(filt_NameComponent));
        if (buffer == nullptr)
            return false;
        names->_buffer = static_cast<filt_NameComponent *>(buffer);
        names->_maximum = room;
    }
    // Both id and kind go through copyText, and _length counts the new slot.
    names->_buffer[names->_length++] = {copyText(component.id), copyText(component.kind)};
    return true;
}

} // namespace

VEQ_Scope void VEQLINK bflt_veqDefaultInit(BaseFilterable *veqSelf, veqInitCtrl *ctrl)
{
    veqInitCtrl globalCtrl;
    octet *myMask;
    BaseFilterableMethodDebug("BaseFilterable", "veqDefaultInit");
    BaseFilterable_BeginInitializer_veqDefaultInit;
    BaseFilterable_Init_VEQObject_veqDefaultInit(veqSelf, ctrl);
}

// Only the debug trace runs here, and nothing is pushed; the walk below never calls it.
VEQ_Scope void VEQLINK bflt_do_unary_op(BaseFilterable *, Environment *, long, filt_StackEntry *,
                                        filt_EvalStack *)
{
    BaseFilterableMethodDebug("BaseFilterable", "do_unary_op");
}

// Only the debug trace runs here and no result is pushed onto stack; Filterable overrides it with
// the operators.
VEQ_Scope void VEQLINK bflt_do_binary_op(BaseFilterable *, Environment *, long, filt_StackEntry *,
                                         filt_StackEntry *, FileXNaming_FileENC *, filt_EvalStack *)
{
    BaseFilterableMethodDebug("BaseFilterable", "do_binary_op");
}

VEQ_Scope void VEQLINK bflt_process_filter_node(BaseFilterable *veqSelf, Environment *ev, FilterNode *node,
                                                FileXNaming_FileENC *naming_ctx, filt_EvalStack *stack)
{
    BaseFilterableMethodDebug("BaseFilterable", "process_filter_node");
    // A visited node either already has its result on the stack or was skipped by its parent's
    // short circuit, so a further call leaves the stack alone.
    if (node == nullptr || stack == nullptr || node->visited)
        return;
    switch (node->node_type) {
    case filt_constant_node:
        stackPush(stack, valueEntry(nmAnyCopy(&node->value)));
        node->visited = TRUE;
        return;
    // A property name travels as its value re-tagged as a property-name entry; Filterable's
    // do_binary_op later turns it into a name set.
    case filt_prop_name_node: {
        filt_StackEntry name = valueEntry(nmAnyCopy(&node->value));
        name.kind = filt_prop_name_entry;
        stackPush(stack, name);
        node->visited = TRUE;
        return;
    }
    case filt_operator_node: break;
    // Any other node type is logged with its text and left unvisited, pushing nothing, so its
    // parent finds one operand fewer and may fail the stack on underflow.
    default: NM_LOG_STRING(kConstraintError, kMsgBadOperand, node->text); return;
    }
    // The operator code is read from the node's value; a node with no value counts as code 0.
    long op = node->value._value != nullptr ? *static_cast<const long *>(node->value._value) : 0;
    FilterNode *right = operandIn(node->right);
    if (right != nullptr && !right->visited) {
        // The first visit, after the left operand: AND and OR may settle.
        filt_StackEntry *top = stackTop(stack);
        if (top == nullptr)
            return;
        // AND settles on a left value not equal to TRUE, or a left name set whose first entry has
        // no names; OR settles on a left value equal to TRUE. Example: TRUE on the left of OR
        // marks both nodes visited, go_down skips the right subtree, the later kAfterRight call
        // returns at once, and TRUE stays on the stack as the node's result.
        bool settled = false;
        if (op == filt_op_and)
            settled = (top->kind == filt_value_entry && !isTrue(top->u.value)) ||
                      (top->kind == filt_name_set_entry && noNames(top->u.names));
        else if (op == filt_op_or)
            settled = top->kind == filt_value_entry && isTrue(top->u.value);
        if (settled)
            node->visited = right->visited = TRUE;
        return;
    }
    // Reached on the second call, or on the first when there is no right operand. The right result
    // was pushed last, so it comes off first.
    filt_StackEntry rightEntry, leftEntry;
    if (!stackPop(stack, &rightEntry))
        return;
    // When the left pop fails, the right entry is released here, since popping made it this
    // function's.
    if (!stackPop(stack, &leftEntry)) {
        entryRelease(&rightEntry);
        return;
    }
    // do_binary_op pushes the result onto stack; the popped operands stay this function's and are
    // released right after.
    veqSelf->do_binary_op(ev, op, &leftEntry, &rightEntry, naming_ctx, stack);
    entryRelease(&leftEntry);
    entryRelease(&rightEntry);
    // Marking visited also makes the kAfterRight call a no-op when this ran on the first call.
    node->visited = TRUE;
}

VEQ_Scope void VEQLINK bflt_go_down(BaseFilterable *veqSelf, Environment *ev, FilterNode *node,
                                    FileXNaming_FileENC *naming_ctx, filt_EvalStack *stack)
{
    BaseFilterableMethodDebug("BaseFilterable", "go_down");
    if (node == nullptr || stack == nullptr)
        return;
    // Each node is met three times: on the way down, after its left
    // operand, and after its right one.
    enum Phase { kDown, kAfterLeft, kAfterRight };
    struct Step {
        FilterNode *node;
        Phase phase;
    };
    try {
        // A vector of steps stands in for the C stack. Steps are taken last in, first out, so a
        // node's next phase is pushed before the operand that must be walked first.
        std::vector<Step> steps{{node, kDown}};
        // Once stopped, the remaining steps are dropped, and whatever is on the stack stays for
        // the caller to inspect and clear.
        while (!steps.empty() && !stopped(ev, stack)) {
            Step step = steps.back();
            steps.pop_back();
            FilterNode *n = step.node;
            FilterNode *left = operandIn(n->left), *right = operandIn(n->right);
            switch (step.phase) {
            case kDown:
                // Flags from an earlier evaluation of the same tree are cleared here. The right
                // operand's flag is cleared too, because kAfterLeft tests it before the right
                // subtree's own kDown runs, and a stale TRUE would skip that subtree.
                n->visited = FALSE;
                if (right != nullptr)
                    right->visited = FALSE;
                steps.push_back({n, kAfterLeft});
                if (left != nullptr)
                    steps.push_back({left, kDown});
                break;
            case kAfterLeft:
                // Trace of 1 + 2: 1 is pushed at its own kAfterLeft; here the + node finds 2
                // unvisited and returns; 2 is walked and pushed; the kAfterRight call pops 2, then
                // 1.
                veqSelf->process_filter_node(ev, n, naming_ctx, stack);
                steps.push_back({n, kAfterRight});
                // A right operand that the short circuit marked visited is not walked.
                if (right != nullptr && !right->visited)
                    steps.push_back({right, kDown});
                break;
            case kAfterRight: veqSelf->process_filter_node(ev, n, naming_ctx, stack); break;
            }
        }
    } catch (const std::bad_alloc &) {
        // A std::bad_alloc thrown while the steps vector grows sets the stack's failed flag, which
        // selected() then rejects.
        stack->failed = TRUE;
    }
}

VEQ_Scope boolean VEQLINK bflt_check_flt(BaseFilterable *, Environment *, void *)
{
    BaseFilterableMethodDebug("BaseFilterable", "check_flt");
    // Answers FALSE whatever it is given.
    return FALSE;
}

VEQ_Scope boolean VEQLINK bflt_search_filter_any(BaseFilterable *veqSelf, Environment *ev, FilterNode *tree,
                                                 FileXNaming_FileENC *naming_ctx, filt_Name *names)
{
    BaseFilterableMethodDebug("BaseFilterable", "do_filter");
    // The Evaluation owns the result stack until this function returns, so the component is copied
    // into names before then.
    Evaluation evaluation(veqSelf, ev, tree, naming_ctx);
    const filt_ValueIndex *set = evaluation.selected();
    // Any stop, a missing names sequence, an empty set, or a first entry without names answers
    // FALSE.
    if (set == nullptr || names == nullptr || set->_length == 0 || set->_buffer[0].names._length == 0)
        return FALSE;
    const filt_Name &first = set->_buffer[0].names._buffer[0];
    // Only the first component of the first name of the first entry is appended. A name with no
    // components gives FALSE, and so does a failed append.
    return first._length > 0 && appendComponent(names, first._buffer[0]);
}

VEQ_Scope boolean VEQLINK bflt_search_filter_all(BaseFilterable *veqSelf, Environment *ev, FilterNode *tree,
                                                 FileXNaming_FileENC *naming_ctx, filt_NameList *names)
{
    BaseFilterableMethodDebug("BaseFilterable", "search_filter_all");
    Evaluation evaluation(veqSelf, ev, tree, naming_ctx);
    const filt_ValueIndex *set = evaluation.selected();
    // A set whose first entry has no names still answers TRUE, with an empty sequence.
    if (set == nullptr || names == nullptr || set->_length == 0)
        return FALSE;
    const filt_NameList &selected = set->_buffer[0].names;
    filt_NameList copy{0, 0, nullptr};
    // Each name is copied with appendName, since the set is released together with the Evaluation
    // on return.
    for (unsigned long i = 0; i < selected._length; ++i)
        appendName(&copy, &selected._buffer[i]);
    // The caller's sequence holds exactly the names.
    copy._maximum = copy._length;
    *names = copy;
    return TRUE;
}
