// The naming filter: constraints parsed and type-checked per second, and
// evaluations per second over a property index of many bindings, each the
// median of several runs. There is no peer to measure beside it.
//
//   naming_bench [bindings]     (default 10000)
#include "nmfilter.xh"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Seven runs, so the median that perSecond picks with nth_element at index kRuns / 2 = 3 is a true
// middle value.
constexpr int kRuns = 7;
// Binding i gets kColours[i % 5], so each colour covers every fifth binding: binding 42 gets index
// 2, "blue".
const char *const kColours[] = {"red", "green", "blue", "amber", "grey"};

// Median calls per second of body over count calls.
template <typename Body> double perSecond(size_t count, Body body) {
    // One rate per run is collected. Each rate is count divided by that run's elapsed seconds, so
    // 20000 calls in 0.04 s give 500000 per second.
    std::vector<double> runs;
    for (int run = 0; run < kRuns; ++run) {
        auto t0 = std::chrono::steady_clock::now();
        for (size_t i = 0; i < count; ++i)
            body(i);
        auto t1 = std::chrono::steady_clock::now();
        runs.push_back(static_cast<double>(count) / std::chrono::duration<double>(t1 - t0).count());
    }
    // nth_element puts the median rate at index 3 without sorting the rest, and that element is
    // returned.
    std::nth_element(runs.begin(), runs.begin() + kRuns / 2, runs.end());
    return runs[kRuns / 2];
}

// A property-name index: size i and a colour for binding "b<i>".
void fill(filt_PropNameIndex *index, size_t bindings) {
    // Two entries are inserted, size first and colour second. The loop below writes doubles
    // through _buffer[0] and strings through _buffer[1].
    create(index);
    filt_PropEntry *size = create_pni_comp();
    filt_PropEntry *colour = create_pni_comp();
    insert_pni(size, "size", tk_double, size->values._maximum, 0, size->values._buffer);
    insert_pni(colour, "colour", tk_string, colour->values._maximum, 0, colour->values._buffer);
    insert(index, size);
    insert(index, colour);
    VEQFree(size);
    VEQFree(colour);
    for (size_t i = 0; i < bindings; ++i) {
        std::string id = "b" + std::to_string(i);
        // component points into id, which lives only until the end of this iteration. Each name
        // has one component, with both length and maximum set to 1.
        filt_NameComponent component{id.data(), const_cast<char *>("binding")};
        filt_Name name{1, 1, &component};
        // The size is i itself: binding 42 has size 42.0 and colour "blue".
        any number = nmAnyDouble(static_cast<double>(i));
        any text = nmAnyString(kColours[i % 5]);
        insert_value_name(&index->_buffer[0].values, &name, &number);
        insert_value_name(&index->_buffer[1].values, &name, &text);
        // Both anys are freed after they are inserted, once per binding.
        nmAnyFree(&number);
        nmAnyFree(&text);
    }
}

// The name list is wrapped in a one-entry value index so that freeValueIndex releases it. The
// holder's buffer comes from VEQCalloc, so every other field of the entry starts zeroed.
void freeNames(filt_NameList &names) {
    filt_ValueIndex holder{1, 1, static_cast<filt_ValueEntry *>(VEQCalloc(1, sizeof(filt_ValueEntry)))};
    holder._buffer[0].names = names;
    freeValueIndex(&holder);
}

} // namespace

int main(int argc, char **argv) {
    // A non-numeric argument makes strtoul return 0, which means no bindings.
    size_t bindings = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
    Environment ev{};
    m_filterable *meta = _Filterable;
    const std::vector<std::string> constraints = {
        "size == 42",
        "size > 9000 AND colour == 'red'",
        "size < 100 OR size > 9900",
        "(size + 1) * 2 >= 4000 XOR colour != 'grey'",
    };

    std::printf("constraints parsed and type-checked (per second)\n");
    for (const std::string &text : constraints) {
        // Each call parses and type-checks one constraint, then frees the tree and the kinds list,
        // so the measured rate includes the freeing.
        double rate = perSecond(20000, [&](size_t) {
            FilterNode *tree = nullptr;
            long status = 0;
            filt_PropKindList kinds{0, 0, nullptr};
            meta->build_filter_from_string(&ev, const_cast<char *>(text.c_str()), &tree, &kinds, &status);
            freeIdList(&kinds);
            meta->clear_filter(&ev, tree);
        });
        std::printf("  %-48s %12.0f\n", text.c_str(), rate);
    }

    filt_PropNameIndex index{0, 0, nullptr};
    fill(&index, bindings);
    auto *context = new FileXNaming_FileENC;
    context->set_property_index(&ev, &index);
    auto *filter = new Filterable;
    std::printf("evaluations over %zu bindings (per second, names selected)\n", bindings);
    for (const std::string &text : constraints) {
        FilterNode *tree = parse_from_string(text.c_str());
        unsigned long selected = 0;
        // Only 5 searches per run, because each search goes over every binding.
        double rate = perSecond(5, [&](size_t) {
            filt_NameList names{0, 0, nullptr};
            if (filter->search_filter_all(&ev, tree, context, &names)) {
                // selected holds the count of the last search that succeeded; if every search
                // fails it stays 0.
                selected = names._length;
                freeNames(names);
            }
        });
        std::printf("  %-48s %12.1f %8lu\n", text.c_str(), rate, selected);
        filtFreeTree(tree);
    }
    // The filter and the context are freed before the index they were given.
    filter->veqFree();
    context->veqFree();
    freePropNameIndex(&index);
    return 0;
}
