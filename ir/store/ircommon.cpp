// Kind codes, and modifier lists and string sequences: their flat sizes,
// writing, reading into one block, text sizes, copies, comparison and dumps.
// Both kinds of list are arrays of entries of one or two strings and share
// one implementation; stored lists are read with the bounded flat-buffer
// readers, so a damaged record can neither read outside it nor make the
// reader allocate more than the record could hold.
#include "ircommon.h"

#include "veqtc.h"

#include <cstring>

namespace {

// A name's position in this table is its kind code, and both conversions below rely on it, so
// reordering the table changes every code.
constexpr const char *kKindNames[] = {"ConstantDef",  "TypeDef",     "ExceptionDef", "InterfaceDef",
                                      "ModuleDef",    "AttributeDef", "OperationDef", "ParameterDef"};
constexpr int kKinds = sizeof kKindNames / sizeof kKindNames[0];

// The strings of one entry: a modifier has a name and a value, a string
// sequence's entry is the string.
template <typename Entry> struct Slots;
// Slot 0 is the name and any other index is the value, so a loop over width 2 visits the name,
// then the value.
template <> struct Slots<IRModifier> {
    static constexpr int width = 2;
    static char *&at(IRModifier &entry, int i) { return i == 0 ? entry.name : entry.value; }
    static const char *at(const IRModifier &entry, int i) { return i == 0 ? entry.name : entry.value; }
};
template <> struct Slots<char *> {
    static constexpr int width = 1;
    static char *&at(char *&entry, int) { return entry; }
    static const char *at(char *const &entry, int) { return entry; }
};

// The smallest flat string: a length word and a zero byte.
constexpr long kMinFlatString = 5;

// Four bytes for the count word, plus the flat size of every string slot. A null buffer counts as
// no entries, which matches put writing a count of 0. For example, one modifier {"a", NULL} costs
// 4 + getStringBufSize("a") + getStringBufSize(NULL).
template <typename Entry> long bufSize(unsigned long length, const Entry *buffer) {
    long size = 4;
    for (unsigned long i = 0; buffer && i < length; ++i)
        for (int s = 0; s < Slots<Entry>::width; ++s)
            size += getStringBufSize(Slots<Entry>::at(buffer[i], s));
    return size;
}

// A null buffer forces the written count to 0, so the count always agrees with the strings that
// follow it.
template <typename Entry> char *put(char *buf, unsigned long length, const Entry *buffer) {
    if (!buffer)
        length = 0;
    buf = putIntInBuf(buf, static_cast<int32_t>(length));
    for (unsigned long i = 0; i < length; ++i)
        for (int s = 0; s < Slots<Entry>::width; ++s)
            buf = putStringInBuf(buf, Slots<Entry>::at(buffer[i], s));
    return buf;
}

// The text bytes of count stored strings, and the position after them;
// -1 when they are malformed or run past end.
long textSizeInBuf(char *buf, const char *end, long count, char **after) {
    // Each string adds next - text, measured from where its text starts to the position after the
    // flat string. A null text adds one byte, so the total matches the room
    // copyStringFromBufBounded needs in get.
    long size = 0;
    for (long i = 0; i < count; ++i) {
        char *text;
        char *next = getStringFromBufBounded(buf, end, &text);
        if (!next)
            return -1;
        size += text ? next - text : 1;
        buf = next;
    }
    if (after)
        *after = buf;
    return size;
}

template <typename Entry> long textSize(unsigned long length, const Entry *buffer) {
    long size = 0;
    for (unsigned long i = 0; buffer && i < length; ++i)
        for (int s = 0; s < Slots<Entry>::width; ++s)
            if (const char *text = Slots<Entry>::at(buffer[i], s))
                size += static_cast<long>(std::strlen(text)) + 1;
    return size;
}

// Clears the sequence first, so every failing return leaves it empty. It then validates the whole
// stored list before allocating, sizes one block for the entries and their texts, and fills that
// block.
template <typename Entry, typename Sequence> char *get(char *buf, const char *end, Sequence *sequence) {
    constexpr int width = Slots<Entry>::width;
    sequence->_maximum = 0;
    sequence->_length = 0;
    sequence->_buffer = nullptr;
    int32_t count;
    char *pos = getIntFromBufBounded(buf, end, &count);
    if (!pos || count < 0)
        return nullptr;
    // A zero count is valid: the list stays empty with a null buffer, and reading resumes after
    // the count.
    if (count == 0)
        return pos;
    // Each entry takes at least width minimal strings: a count beyond that
    // cannot be stored before end, whatever the bytes say.
    if (count > (end - pos) / (width * kMinFlatString))
        return nullptr;
    char *after;
    // The string count is computed as a long so that count * 2 cannot overflow. This pass checks
    // every string against end and yields the text total and the position after the list. The
    // bound above has already capped count: with 40 bytes left, width 2 allows at most 4 entries.
    long text = textSizeInBuf(pos, end, long{count} * width, &after);
    if (text < 0)
        return nullptr;
    size_t array = sizeof(Entry) * static_cast<size_t>(count);
    // The block is the entry array followed by the text. Three modifiers with 20 text bytes need 3
    // * sizeof(IRModifier) + 20 bytes.
    auto *block = static_cast<char *>(VEQMalloc(array + static_cast<size_t>(text)));
    if (!block)
        return after;
    auto *entries = reinterpret_cast<Entry *>(block);
    char *cursor = block + array;
    const char *blockEnd = cursor + text;
    // Each copy advances cursor by the amount textSizeInBuf counted for that string, so the cursor
    // stops at blockEnd.
    for (int32_t i = 0; i < count; ++i)
        for (int s = 0; s < width; ++s)
            pos = copyStringFromBufBounded(pos, end, &Slots<Entry>::at(entries[i], s), &cursor, blockEnd);
    // The sequence is filled in only after every string has been copied.
    sequence->_maximum = static_cast<unsigned long>(count);
    sequence->_length = static_cast<unsigned long>(count);
    sequence->_buffer = entries;
    return pos;
}

// One block: the entry array, then every non-null text after it.
template <typename Entry> Entry *copy(unsigned long length, const Entry *source) {
    // Null or empty sources yield a null buffer rather than a zero-byte block.
    if (!source || length == 0)
        return nullptr;
    size_t array = sizeof(Entry) * length;
    // textSize counts strlen + 1 for each non-null slot, which is exactly what the loop consumes,
    // so the cursor ends at the block's end.
    auto *block = static_cast<char *>(VEQMalloc(array + static_cast<size_t>(textSize(length, source))));
    if (!block)
        return nullptr;
    auto *entries = reinterpret_cast<Entry *>(block);
    char *cursor = block + array;
    for (unsigned long i = 0; i < length; ++i)
        for (int s = 0; s < Slots<Entry>::width; ++s) {
            const char *text = Slots<Entry>::at(source[i], s);
            // Cleared first so that null slots stay null and take no text bytes.
            Slots<Entry>::at(entries[i], s) = nullptr;
            if (text) {
                size_t room = std::strlen(text) + 1;
                std::memcpy(cursor, text, room);
                Slots<Entry>::at(entries[i], s) = cursor;
                cursor += room;
            }
        }
    return entries;
}

// Identical pointers, including two nulls, are equal. A null string never equals a non-null one,
// not even "".
bool sameText(const char *a, const char *b) { return a == b || (a && b && std::strcmp(a, b) == 0); }

// A null buffer is treated as an empty list whatever its length, so {5, NULL} equals {0, NULL}.
template <typename Entry> bool equal(unsigned long lengthA, const Entry *a, unsigned long lengthB, const Entry *b) {
    if (!a)
        lengthA = 0;
    if (!b)
        lengthB = 0;
    if (lengthA != lengthB)
        return false;
    for (unsigned long i = 0; i < lengthA; ++i)
        for (int s = 0; s < Slots<Entry>::width; ++s)
            if (!sameText(Slots<Entry>::at(a[i], s), Slots<Entry>::at(b[i], s)))
                return false;
    return true;
}

// Two spaces per level, and none for levels of zero or below. Level 3 prints six spaces.
void indent(long level) { veqPrintf("%*s", level > 0 ? static_cast<int>(2 * level) : 0, ""); }

bool isSuppress(const char *name) { return name && std::strcmp(name, "veqsuppress") == 0; }

} // namespace

// Converts the name to a kernel identifier and compares it with each table name in turn, keeping
// the first match. The identifier is freed whichever way the search ends.
octet irKindFromClassName(const char *className) {
    veqId id = veqIdFromString(className);
    if (!id)
        return IR_KIND_UNKNOWN;
    octet kind = IR_KIND_UNKNOWN;
    for (int i = 0; i < kKinds && kind == IR_KIND_UNKNOWN; ++i) {
        // The comparison takes the address of a char pointer, so each table entry is passed
        // through a non-const local.
        auto *text = const_cast<char *>(kKindNames[i]);
        if (veqCompareIds(id, &text))
            kind = static_cast<octet>(i);
    }
    VEQFree(id);
    return kind;
}

const char *irClassNameFromKind(int32_t kind) { return kind >= 0 && kind < kKinds ? kKindNames[kind] : nullptr; }

// --- Modifier lists -------------------------------------------------------

long irModifiersBufSize(const IRModifierList *list) {
    // A null list costs only the count word, which irPutModifiers writes as 0.
    return list ? bufSize(list->_length, list->_buffer) : 4;
}

char *irPutModifiers(char *buf, const IRModifierList *list) {
    return list ? put(buf, list->_length, list->_buffer) : putIntInBuf(buf, 0);
}

char *irGetModifiers(char *buf, const char *end, IRModifierList *list) { return get<IRModifier>(buf, end, list); }

long irModifierTextSizeInBuf(char *buf, const char *end, long count) {
    // Each modifier stores two strings, a name and a value. A negative count is malformed.
    return count < 0 ? -1 : textSizeInBuf(buf, end, 2 * count, nullptr);
}

long irModifierTextSize(const IRModifierList *list) { return list ? textSize(list->_length, list->_buffer) : 0; }

void irCopyModifiers(IRModifierList *target, const IRModifierList *source) {
    target->_buffer = source ? copy(source->_length, source->_buffer) : nullptr;
    // The length is kept only when a buffer was made, so a failed copy leaves {0, 0, NULL}.
    target->_length = target->_buffer ? source->_length : 0;
    target->_maximum = target->_length;
}

boolean irEqualModifiers(IRModifierList a, IRModifierList b) {
    return equal(a._length, a._buffer, b._length, b._buffer) ? TRUE : FALSE;
}

void irDumpModifiers(IRModifierList list, long level) {
    // The header count leaves out the "veqsuppress" entry. Nothing at all is printed when no other
    // modifier remains; for example, three modifiers with one suppress entry print "2 modifiers:".
    unsigned long length = list._buffer ? list._length : 0;
    unsigned long count = length;
    for (unsigned long i = 0; i < length; ++i)
        if (isSuppress(list._buffer[i].name)) {
            --count;
            break;
        }
    if (count == 0)
        return;
    indent(level);
    veqPrintf("%ld modifier%s:\n", static_cast<long>(count), count == 1 ? "" : "s");
    for (unsigned long i = 0; i < length; ++i) {
        const IRModifier &m = list._buffer[i];
        if (isSuppress(m.name))
            continue;
        // A nameless modifier shows as "". A null or empty value prints the name alone.
        const char *name = m.name ? m.name : "\"\"";
        indent(level);
        if (m.value && *m.value)
            veqPrintf("  %s = %s\n", name, m.value);
        else
            veqPrintf("  %s\n", name);
    }
}

// --- String sequences -------------------------------------------------------

long irStringsBufSize(const _IDL_SEQUENCE_string *sequence) {
    return sequence ? bufSize(sequence->_length, sequence->_buffer) : 4;
}

char *irPutStrings(char *buf, const _IDL_SEQUENCE_string *sequence) {
    return sequence ? put(buf, sequence->_length, sequence->_buffer) : putIntInBuf(buf, 0);
}

char *irGetStrings(char *buf, const char *end, _IDL_SEQUENCE_string *sequence) {
    return get<char *>(buf, end, sequence);
}

long irStringTextSizeInBuf(char *buf, const char *end, long count) {
    // A string sequence stores one string per entry.
    return count < 0 ? -1 : textSizeInBuf(buf, end, count, nullptr);
}

long irStringTextSize(const _IDL_SEQUENCE_string *sequence) {
    return sequence ? textSize(sequence->_length, sequence->_buffer) : 0;
}

_IDL_SEQUENCE_string *irCopyStrings(const _IDL_SEQUENCE_string *sequence) {
    // The record is allocated even for an empty or null source, so the caller gets {0, 0, NULL}
    // rather than NULL in that case.
    auto *result = static_cast<_IDL_SEQUENCE_string *>(VEQMalloc(sizeof(_IDL_SEQUENCE_string)));
    if (!result)
        return nullptr;
    result->_buffer = sequence ? copy(sequence->_length, sequence->_buffer) : nullptr;
    result->_length = result->_buffer ? sequence->_length : 0;
    result->_maximum = result->_length;
    return result;
}

boolean irEqualStrings(const _IDL_SEQUENCE_string *a, const _IDL_SEQUENCE_string *b) {
    // A null sequence compares as an empty one.
    return equal(a ? a->_length : 0, a ? a->_buffer : nullptr, b ? b->_length : 0, b ? b->_buffer : nullptr)
               ? TRUE
               : FALSE;
}

void irDumpStrings(const _IDL_SEQUENCE_string *sequence, const char *label, long level) {
    if (!sequence || !sequence->_buffer || sequence->_length == 0)
        return;
    if (!label)
        label = "";
    size_t labelLength = std::strlen(label);
    const char *ending = "s";
    // The plural "s" is dropped for a single entry or a label already ending in "s". With 3
    // entries, "name" prints "3 names:" and "aliases" prints "3 aliases:"; with 1 entry, "name"
    // prints "1 name:".
    if (sequence->_length == 1 || (labelLength > 0 && label[labelLength - 1] == 's'))
        ending = "";
    indent(level);
    veqPrintf("%ld %s%s:\n", static_cast<long>(sequence->_length), label, ending);
    for (unsigned long i = 0; i < sequence->_length; ++i) {
        indent(level);
        // A null string prints as "".
        veqPrintf("  \"%s\"\n", sequence->_buffer[i] ? sequence->_buffer[i] : "");
    }
}
