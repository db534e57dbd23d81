// Description records laid out in one block, and the held TypeCodes and
// string sequences of the typed definitions.
#include <cstring>

#include "irdescribe.h"

#include "ircommon.h"
#include "veqtc.h"

namespace {

// Records and TypeCode copies start where the host aligns a pointer; a
// TypeCode copy's length assumes that start.
constexpr size_t kAlign = TC_HOST_ALIGN_POINTER;

// Rounds up to the next multiple of the alignment. For an alignment of 8, 13 becomes 16 and 16
// stays 16.
size_t aligned(size_t offset) { return (offset + kAlign - 1) / kAlign * kAlign; }

} // namespace

void *IRBlock::records(size_t size, size_t count) {
    // A count of zero takes no space and gives NULL.
    if (count == 0)
        return nullptr;
    size_t offset = aligned(used_);
    // used_ advances whether or not at() yields storage, so callers check for NULL before they
    // write.
    used_ = offset + size * count;
    return at(offset);
}

char *IRBlock::text(const char *text) {
    if (!text)
        return nullptr;
    // Texts are not aligned. The terminator is included, and a NULL text takes no space.
    size_t offset = used_;
    size_t size = std::strlen(text) + 1;
    used_ += size;
    auto *copy = static_cast<char *>(at(offset));
    if (copy)
        std::memcpy(copy, text, size);
    return copy;
}

TypeCode IRBlock::type(TypeCode tc) {
    size_t offset = aligned(used_);
    used_ = offset + static_cast<size_t>(tcBufferLength(tc));
    void *place = at(offset);
    if (place)
        tcCopyToBuffer(tc, place, FALSE);
    return static_cast<TypeCode>(place);
}

namespace {

// A record whose texts and type are copied into the block; its other
// members are taken as they are.
template <typename Record> void copyNamed(IRBlock &block, Record *target, const Record &source) {
    // Starting from a whole copy brings the other members over unchanged. The target is written
    // only when it is given, but the block still advances.
    Record copy = source;
    copy.name = block.text(source.name);
    copy.id = block.text(source.id);
    copy.defined_in = block.text(source.defined_in);
    copy.type = block.type(source.type);
    if (target)
        *target = copy;
}

} // namespace

void irCopyParameterDescription(IRBlock &block, ParameterDef_ParameterDescription *target,
                                const ParameterDef_ParameterDescription &source) {
    copyNamed(block, target, source);
}

void irCopyExceptionDescription(IRBlock &block, ExceptionDef_ExceptionDescription *target,
                                const ExceptionDef_ExceptionDescription &source) {
    copyNamed(block, target, source);
}

void irCopyAttributeDescription(IRBlock &block, AttributeDef_AttributeDescription *target,
                                const AttributeDef_AttributeDescription &source) {
    copyNamed(block, target, source);
}

void irCopyOperationDescription(IRBlock &block, OperationDef_OperationDescription *target,
                                const OperationDef_OperationDescription &source) {
    // Starts zeroed, so only the members set below carry values.
    OperationDef_OperationDescription copy{};
    copy.name = block.text(source.name);
    copy.id = block.text(source.id);
    copy.defined_in = block.text(source.defined_in);
    copy.result = block.type(source.result);
    copy.mode = source.mode;

    // A NULL buffer counts as zero entries, whatever _length says.
    unsigned long contexts = source.contexts._buffer ? source.contexts._length : 0;
    copy.contexts = {contexts, contexts, block.records<char *>(contexts)};
    for (unsigned long i = 0; i < contexts; ++i) {
        char *text = block.text(source.contexts._buffer[i]);
        // Each text still takes its space when the pointer array has no storage.
        if (copy.contexts._buffer)
            copy.contexts._buffer[i] = text;
    }

    unsigned long parameters = source.parameter._buffer ? source.parameter._length : 0;
    copy.parameter = {parameters, parameters, block.records<ParameterDef_ParameterDescription>(parameters)};
    for (unsigned long i = 0; i < parameters; ++i)
        irCopyParameterDescription(block, copy.parameter._buffer ? &copy.parameter._buffer[i] : nullptr,
                                   source.parameter._buffer[i]);

    unsigned long exceptions = source.exceptions._buffer ? source.exceptions._length : 0;
    copy.exceptions = {exceptions, exceptions, block.records<ExceptionDef_ExceptionDescription>(exceptions)};
    for (unsigned long i = 0; i < exceptions; ++i)
        irCopyExceptionDescription(block, copy.exceptions._buffer ? &copy.exceptions._buffer[i] : nullptr,
                                   source.exceptions._buffer[i]);
    if (target)
        *target = copy;
}

char *irStructName(TypeCode tc, Environment *ev) {
    any name = tcParameter(tc, ev, 0);
    // Parameter 0 of the TypeCode is read; its value holds a char pointer, and NULL is returned
    // when there is no value.
    return name._value ? *static_cast<char **>(name._value) : nullptr;
}

_IDL_SEQUENCE_Container irEnclosingScope(Environment *ev, Contained *definition) {
    IRCritical critical;
    _IDL_SEQUENCE_Container result = {0, 0, nullptr};
    Container *enclosing = definition->_get_defined_in_obj(ev);
    // A definition defined directly in its repository gets an empty sequence. Otherwise the
    // sequence gets one entry, which gains a use through irAddToObjectList.
    if (enclosing != definition->_get_repository(ev))
        irAddToObjectList(&result, ev, enclosing);
    return result;
}

void *irDescriptionOf(const Contained_Description &description, TypeCode expected) {
    TypeCode type = description.value._type;
    if (!description.value._value || !type)
        return nullptr;
    // Pointer equality is tried before tcEqual, which is given no Environment.
    return type == expected || tcEqual(type, nullptr, expected) ? description.value._value : nullptr;
}

bool irReplaceType(TypeCode *held, TypeCode given) {
    IRPrivateEnv env;
    // An equal type leaves the held one in place and reports no change.
    if (tcEqual(*held, env.get(), given))
        return false;
    tcFree(*held, env.get());
    *held = tcCopy(given, env.get());
    return true;
}

void irFreeType(TypeCode *held) {
    IRPrivateEnv env;
    tcFree(*held, env.get());
    *held = nullptr;
}

char *irReadType(char *buffer, const char *end, TypeCode *held) {
    TypeCode read = nullptr;
    char *pos = buffer ? getTypeCodeFromBufBounded(buffer, end, &read) : nullptr;
    if (!pos)
        return nullptr;
    // The held type is freed only after a successful read, so a failed read keeps the old value.
    irFreeType(held);
    *held = read;
    return pos;
}

bool irReplaceMode(unsigned long *held, unsigned long mode) {
    if (*held == mode)
        return false;
    *held = mode;
    return true;
}

char *irReadMode(char *buffer, const char *end, unsigned long *held) {
    int32_t mode;
    // Read as a signed 32-bit value and stored unsigned, so -1 becomes 4294967295.
    buffer = buffer ? getIntFromBufBounded(buffer, end, &mode) : nullptr;
    if (buffer)
        *held = static_cast<uint32_t>(mode);
    return buffer;
}

bool irReplaceStrings(_IDL_SEQUENCE_string *held, const _IDL_SEQUENCE_string *given) {
    // Answers false, leaving held as it was, when the strings are equal or the copy fails.
    if (irEqualStrings(held, given))
        return false;
    _IDL_SEQUENCE_string *copy = irCopyStrings(given);
    if (!copy)
        return false;
    // The copy lost the strings when given was non-empty but the copy came back without a buffer;
    // held is kept.
    bool lost = given && given->_buffer && given->_length > 0 && !copy->_buffer;
    if (lost) {
        VEQFree(copy);
        return false;
    }
    VEQFree(held->_buffer);
    *held = *copy;
    VEQFree(copy);
    return true;
}

char *irReadStrings(char *buffer, const char *end, _IDL_SEQUENCE_string *held) {
    if (!buffer)
        return nullptr;
    _IDL_SEQUENCE_string read{};
    char *pos = irGetStrings(buffer, end, &read);
    if (!pos)
        return nullptr;
    // The held buffer is replaced only after a successful read.
    VEQFree(held->_buffer);
    *held = read;
    return pos;
}

Contained *irPlaceNew(Environment *ev, Contained *made, Container *container, const char *name) {
    if (!made)
        return nullptr;
    made->allocDef(ev, container, const_cast<char *>(name));
    // An iid of zero means allocDef did not place the definition; the object is freed and NULL is
    // returned.
    if (made->_get_iid(ev) == 0) {
        made->veqFree();
        return nullptr;
    }
    // Reached only with a nonzero iid.
    made->fixedDirty(ev);
    return made;
}

void irDumpType(const char *label, TypeCode tc, long level) {
    IRPrivateEnv env;
    // The label and the printed TypeCode are preceded by the prefix for the given level.
    veqPrefixLevel(static_cast<int>(level));
    veqPrintf("%s", label);
    tcPrint(tc, env.get());
}
