// The property-name index: growth by 16, one value entry per equal value,
// searches by name and kind, deep copies and the printed form.
#include "support.h"

#include "veq.h"

namespace nmtest {
namespace {

TEST(PropertyIndex, GrowsBySixteenKeepingItsEntries) {
    filt_PropNameIndex pni{0, 0, nullptr};
    create(&pni);
    EXPECT_EQ(pni._maximum, 16u);
    std::vector<std::string> names;
    filt_PropEntry *first = nullptr;
    for (int i = 0; i < 17; ++i) {
        filt_PropEntry *entry = create_pni_comp();
        names.push_back("p" + std::to_string(i));
        // The component hands its own values fields back to insert_pni, is copied into the index
        // by insert, and only then is released with VEQFree, so the names checked after the loop
        // must be readable through the index alone.
        insert_pni(entry, names.back().c_str(), tk_long, entry->values._maximum, 0, entry->values._buffer);
        insert(&pni, entry);
        VEQFree(entry);
        // The buffer address after the first insert is kept so that the test can later see that
        // the seventeenth insert moved the entries to a larger block.
        if (i == 0)
            first = pni._buffer;
    }
    // Growth goes in steps of 16: the seventeenth entry raises the room from 16 to 32, and every
    // name keeps its place.
    EXPECT_EQ(pni._maximum, 32u);
    EXPECT_EQ(pni._length, 17u);
    EXPECT_NE(pni._buffer, first);
    for (int i = 0; i < 17; ++i)
        EXPECT_STREQ(pni._buffer[i].prop_name, names[i].c_str());
    // Freeing a filled index resets its buffer to null and its maximum to zero.
    freePropNameIndex(&pni);
    EXPECT_EQ(pni._buffer, nullptr);
    EXPECT_EQ(pni._maximum, 0u);
}

TEST(PropertyIndex, EqualValuesShareAnEntry) {
    filt_ValueIndex vi{0, 0, nullptr};
    Name x({"x/k"}), y({"y/k"}), z({"z/k"});
    Any five(nmAnyLong(5)), fiveReal(nmAnyDouble(5.0)), six(nmAnyLong(6));
    // Each value joins the entry of an equal value or starts a new one: the long 5 and the double
    // 5.0 land in one entry, which keeps the first value's long kind, and 6 starts a second.
    insert_value_name(&vi, x.get(), five.get());
    insert_value_name(&vi, y.get(), fiveReal.get()); // equal after promotion
    insert_value_name(&vi, z.get(), six.get());
    ASSERT_EQ(vi._length, 2u);
    EXPECT_EQ(vi._maximum, 16u);
    EXPECT_EQ(textsOf(vi._buffer[0].names), (std::vector<std::string>{"x/k", "y/k"}));
    EXPECT_EQ(text(&vi._buffer[0].value), "5 (long)");

    filt_NameList shared{0, 0, nullptr};
    // search_pni hands back the index's own name list rather than a copy, so shared is not freed
    // here; freeing vi releases what it points to.
    EXPECT_TRUE(search_pni(&vi, six.get(), &shared));
    EXPECT_EQ(shared._buffer, vi._buffer[1].names._buffer); // the index's own buffer
    Any seven(nmAnyLong(7));
    // A value with no entry gives false.
    EXPECT_FALSE(search_pni(&vi, seven.get(), &shared));

    // The destination's value is replaced, its names become copies.
    filt_ValueIndex one{1, 1, static_cast<filt_ValueEntry *>(VEQCalloc(1, sizeof(filt_ValueEntry)))};
    // The destination starts with a long 1, which copy_val_index_comp replaces by 5; the names
    // arrive in a buffer of their own, so each index frees its own list.
    one._buffer[0].value = nmAnyLong(1);
    copy_val_index_comp(&one._buffer[0], vi._buffer[0]);
    EXPECT_EQ(text(&one._buffer[0].value), "5 (long)");
    EXPECT_EQ(textsOf(one._buffer[0].names), (std::vector<std::string>{"x/k", "y/k"}));
    EXPECT_NE(one._buffer[0].names._buffer, vi._buffer[0].names._buffer);
    freeValueIndex(&one);
    freeValueIndex(&vi);
}

TEST(PropertyIndex, SearchMatchesNameAndKindAndCopies) {
    PropertyIndex index;
    Any red(nmAnyString("red")), size(nmAnyLong(10));
    index.add("colour", red.get(), {"a/b"});
    index.add("size", size.get(), {"a/b"});
    filt_ValueIndex found{0, 0, nullptr};
    // A search must match both the property name and the kind: colour is held only as a string, so
    // asking for a long fails, and a miss leaves found's buffer null.
    EXPECT_FALSE(search(index.get(), "colour", tk_long, &found)); // only held as a string
    EXPECT_FALSE(search(index.get(), "weight", tk_long, &found));
    EXPECT_EQ(found._buffer, nullptr);
    ASSERT_TRUE(search(index.get(), "colour", tk_string, &found));
    ASSERT_EQ(found._length, 1u);
    // A hit hands back a copy in a new buffer with room for 16 entries, which the caller frees.
    EXPECT_NE(found._buffer, index.get()->_buffer[0].values._buffer);
    EXPECT_EQ(text(&found._buffer[0].value), "\"red\"");
    EXPECT_EQ(found._maximum, 16u);
    freeValueIndex(&found);

    // copy duplicates the whole index, down to the property-name strings; the copy itself is heap
    // memory, so its contents are freed before the struct.
    filt_PropNameIndex *whole = copy(index.get());
    ASSERT_EQ(whole->_length, 2u);
    EXPECT_NE(whole->_buffer[1].prop_name, index.get()->_buffer[1].prop_name);
    EXPECT_STREQ(whole->_buffer[1].prop_name, "size");
    EXPECT_EQ(textsOf(whole->_buffer[1].values._buffer[0].names), std::vector<std::string>{"a/b"});
    freePropNameIndex(whole);
    VEQFree(whole);
}

TEST(PropertyIndex, PrintsEveryPropertyValueAndName) {
    PropertyIndex index;
    Any red(nmAnyString("red"));
    index.add("colour", red.get(), {"a/b"});
    // Adding the same property and value a second time, under another name, adds a name to the one
    // value entry, so the print shows one property line, one value line and two name lines.
    index.add("colour", red.get(), {"c/d", "e/f"});
    EXPECT_EQ(printed([&] { print_tree(index.get()); }),
              "\nProp Name(type): colour(19)\n\tProp Value: \"red\" \n\t\t<[a/b]>\n\t\t<[c/d];[e/f]>\n");
}

TEST(PropertyIndex, FreeingWithoutBufferChangesNothing) {
    // With a null buffer nothing is freed and the stored maximum stays as it was.
    filt_PropNameIndex pni{5, 0, nullptr};
    freePropNameIndex(&pni);
    EXPECT_EQ(pni._maximum, 5u);
    filt_PropKindList kinds{7, 0, nullptr};
    freeIdList(&kinds);
    EXPECT_EQ(kinds._maximum, 7u);
    kinds = {16, 1, static_cast<filt_PropKind *>(VEQCalloc(16, sizeof(filt_PropKind)))};
    // Freeing a real kind list resets both its buffer and its maximum.
    freeIdList(&kinds);
    EXPECT_EQ(kinds._buffer, nullptr);
    EXPECT_EQ(kinds._maximum, 0u);
}

} // namespace
} // namespace nmtest
