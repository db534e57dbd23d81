// Constraint text from outside: parsed and type-checked by the metaclass,
// then evaluated by both searches over a small property index.
#include "nmfilter.xh"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// One World is built per process by the static in the fuzzer's entry point. Its index binds a to 4
// under x and 9 under y, b to 2 under y, and c to the text red under z.
struct World {
    World() {
#ifdef NMTEST_REPOSITORY
        // The repository variable is set first, before any VEQ object is made.
        setenv("VEQIR", NMTEST_REPOSITORY, 1);
#endif
        create(&index);
        add("a", nmAnyDouble(4), "x");
        add("a", nmAnyDouble(9), "y");
        add("b", nmAnyDouble(2), "y");
        add("c", nmAnyString("red"), "z");
        context->set_property_index(&ev, &index);
    }

    void add(const char *prop, any value, const char *id) {
        // Entries are keyed by property name and TypeCode kind, so a text and a number under one
        // name go to separate entries.
        TCKind kind = tcKind(value._type, nullptr);
        filt_PropEntry *entry = nullptr;
        for (unsigned long i = 0; i < index._length && entry == nullptr; ++i)
            if (index._buffer[i].kind == kind && std::string(index._buffer[i].prop_name) == prop)
                entry = &index._buffer[i];
        // A missing entry is created, inserted and its shell freed. The entry used afterwards is
        // the last element of the index's own buffer.
        if (entry == nullptr) {
            filt_PropEntry *fresh = create_pni_comp();
            insert_pni(fresh, prop, kind, fresh->values._maximum, 0, fresh->values._buffer);
            insert(&index, fresh);
            VEQFree(fresh);
            entry = &index._buffer[index._length - 1];
        }
        // The name is a single component with id and the kind "k". It points at the caller's text
        // and lives only for the insert call.
        filt_NameComponent component{const_cast<char *>(id), const_cast<char *>("k")};
        filt_Name name{1, 1, &component};
        insert_value_name(&entry->values, &name, &value);
        // The value is freed once insert_value_name returns, whether it was inserted or not.
        nmAnyFree(&value);
    }

    Environment ev{};
    filt_PropNameIndex index{0, 0, nullptr};
    FileXNaming_FileENC *context = new FileXNaming_FileENC;
    Filterable *filter = new Filterable;
};

void freeNames(filt_NameList &names) {
    // The list is freed by wrapping it in a one-entry value index and freeing that, the same way
    // filter_test releases it.
    filt_ValueIndex holder{1, 1, static_cast<filt_ValueEntry *>(VEQCalloc(1, sizeof(filt_ValueEntry)))};
    holder._buffer[0].names = names;
    freeValueIndex(&holder);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static World world;
    // Copying into a std::string gives the parser a NUL-terminated, writable buffer of the input's
    // bytes.
    std::string text(reinterpret_cast<const char *>(data), size);
    FilterNode *tree = nullptr;
    long status = 0;
    filt_PropKindList kinds{0, 0, nullptr};
    m_filterable *meta = _Filterable;
    // The kinds list is filled during the type check and freed at the end of every input, whether
    // or not a tree was built.
    meta->build_filter_from_string(&world.ev, text.data(), &tree, &kinds, &status);
    if (tree != nullptr) {
        filt_NameList all{0, 0, nullptr};
        if (world.filter->search_filter_all(&world.ev, tree, world.context, &all))
            freeNames(all);
        // Any exception a search raised is freed before the next one, so each search starts on a
        // clean Environment.
        veqExceptionFree(&world.ev);
        filt_Name any{0, 0, nullptr};
        if (world.filter->search_filter_any(&world.ev, tree, world.context, &any)) {
            VEQFree(any._buffer[0].id);
            VEQFree(any._buffer[0].kind);
            VEQFree(any._buffer);
        }
        veqExceptionFree(&world.ev);
    }
    freeIdList(&kinds);
    // clear_filter is called on every input, including those where the tree stayed null.
    meta->clear_filter(&world.ev, tree);
    return 0;
}
