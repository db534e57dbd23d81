// VEQDContext and NVList in the core stand-in: context values are names with
// text values, found by patterns whose trailing "*" matches any rest; a
// named-value list carries the matches. Both keep copies of their texts.
#define VEQ_SourceUnit "context"
#define VEQDContext_Class_Source
#define NVList_Class_Source
#include "veqdcore.xih"

#include "minors.h"
#include "veqd.h"

#include <map>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;
using Values = std::map<std::string, std::string>;

constexpr long kOk = 0;

// Makes the list's pair vector on first use and keeps it in the items slot. When that allocation
// fails, items stays null, so every caller checks for null and answers kNoMemory, and the next
// call tries again.
Pairs *pairsOf(NVList *list) {
    void *&items = NVListGetData(list)->items;
    if (items == nullptr)
        items = new (std::nothrow) Pairs;
    return static_cast<Pairs *>(items);
}

// Makes the context's value map on first use, like pairsOf. Because it is a std::map, each name
// holds one value and iteration runs in name order.
Values *valuesOf(VEQDContext *context) {
    void *&values = VEQDContextGetData(context)->values;
    if (values == nullptr)
        values = new (std::nothrow) Values;
    return static_cast<Values *>(values);
}

// A pattern ending in "*" compares only the text before the star. For example, "ab*" matches "ab"
// and "abc" but not "a", and "*" alone matches every name. Any other pattern must equal the name
// exactly.
bool matches(const std::string &pattern, const std::string &name) {
    if (!pattern.empty() && pattern.back() == '*')
        return name.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
    return name == pattern;
}

} // namespace

VEQ_Scope void VEQLINK nvl_veqUninit(NVList *veqSelf)
{
    NVListMethodDebug("NVList", "veqUninit");
    // Resetting items after the delete means a later pairsOf builds a fresh vector instead of
    // reusing freed memory.
    delete static_cast<Pairs *>(NVListGetData(veqSelf)->items);
    NVListGetData(veqSelf)->items = nullptr;
}

VEQ_Scope long VEQLINK nvl_get_count(NVList *veqSelf, Environment *, long *count)
{
    NVListMethodDebug("NVList", "get_count");
    Pairs *pairs = pairsOf(veqSelf);
    // A failed allocation is reported ahead of a missing count pointer.
    if (pairs == nullptr || count == nullptr)
        return pairs == nullptr ? kNoMemory : kBadArgument;
    *count = static_cast<long>(pairs->size());
    return kOk;
}

VEQ_Scope long VEQLINK nvl_get_item(NVList *veqSelf, Environment *, long index, string *name, string *value)
{
    NVListMethodDebug("NVList", "get_item");
    Pairs *pairs = pairsOf(veqSelf);
    if (pairs == nullptr)
        return kNoMemory;
    // The returned name and value point into the list's own copies. They stay valid only until the
    // next add_item or until the list is freed, and the caller must not free them.
    if (index < 0 || static_cast<size_t>(index) >= pairs->size() || name == nullptr || value == nullptr)
        return kBadArgument;
    *name = (*pairs)[static_cast<size_t>(index)].first.data();
    *value = (*pairs)[static_cast<size_t>(index)].second.data();
    return kOk;
}

VEQ_Scope long VEQLINK nvl_add_item(NVList *veqSelf, Environment *, string name, string value)
{
    NVListMethodDebug("NVList", "add_item");
    Pairs *pairs = pairsOf(veqSelf);
    if (pairs == nullptr)
        return kNoMemory;
    if (name == nullptr)
        return kBadArgument;
    try {
        // Both texts are copied into the list, and a null value is stored as an empty string.
        pairs->emplace_back(name, value != nullptr ? value : "");
    } catch (const std::bad_alloc &) {
        return kNoMemory;
    }
    return kOk;
}

VEQ_Scope long VEQLINK nvl_free(NVList *veqSelf, Environment *)
{
    NVListMethodDebug("NVList", "free");
    veqSelf->veqFree();
    return kOk;
}

VEQ_Scope void VEQLINK ctx_veqUninit(VEQDContext *veqSelf)
{
    VEQDContextMethodDebug("VEQDContext", "veqUninit");
    delete static_cast<Values *>(VEQDContextGetData(veqSelf)->values);
    VEQDContextGetData(veqSelf)->values = nullptr;
}

// The two unnamed parameters are ignored; only prop_name selects values. The caller owns the new
// list, whose entries come in name order. On a failed add_item the partial list is freed and that
// status is returned.
VEQ_Scope long VEQLINK ctx_get_values(VEQDContext *veqSelf, Environment *ev, string, long, string prop_name,
                                      NVList **values)
{
    VEQDContextMethodDebug("VEQDContext", "get_values");
    Values *own = valuesOf(veqSelf);
    if (own == nullptr)
        return kNoMemory;
    if (prop_name == nullptr || values == nullptr)
        return kBadArgument;
    // The NVList class object is created on first use, before any instance is made.
    if (_NVList == nullptr)
        NVListNewClass(NVList_MajorVersion, NVList_MinorVersion);
    auto *list = new NVList;
    if (list == nullptr)
        return kNoMemory;
    for (const auto &[name, value] : *own) {
        if (!matches(prop_name, name))
            continue;
        // add_item only reads these texts and copies them, so casting away const does not let the
        // map's strings change.
        long status = list->add_item(ev, const_cast<char *>(name.c_str()), const_cast<char *>(value.c_str()));
        if (status != kOk) {
            list->veqFree();
            return status;
        }
    }
    *values = list;
    return kOk;
}

VEQ_Scope long VEQLINK ctx_set_one_value(VEQDContext *veqSelf, Environment *, string prop_name, string value)
{
    VEQDContextMethodDebug("VEQDContext", "set_one_value");
    Values *own = valuesOf(veqSelf);
    if (own == nullptr)
        return kNoMemory;
    if (prop_name == nullptr)
        return kBadArgument;
    // Setting an existing name replaces its value, and a null value is stored as an empty string.
    try {
        (*own)[prop_name] = value != nullptr ? value : "";
    } catch (const std::bad_alloc &) {
        return kNoMemory;
    }
    return kOk;
}

VEQ_Scope long VEQLINK ctx_destroy(VEQDContext *veqSelf, Environment *, long)
{
    VEQDContextMethodDebug("VEQDContext", "destroy");
    // The unnamed flags argument is ignored.
    veqSelf->veqFree();
    return kOk;
}
