// TypeCodes inside message bodies: the kind as a long (TCKind minus 1), the
// parameters of the kinds that have them inside an encapsulation, and a
// name table that turns recursive TypeCodes into indirections. Positions
// of the indirections count in a frame of the encoding's own: each
// encapsulation's base is its parent's base plus the parent's offset where
// it begins, and a kind written in the outer stream has position -1.
#include "interp.h"

#include "chunked.h"
#include "guards.h"
#include "veqd.h"
#include "veqdcomm.h"
#include "raise.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

// Entries are found by name (the latest entry of a name) and by position;
// an entry that leaves the table is unlinked from both and stays in place,
// so that pointers to the others stay good.
struct TcWireNames {
    // One TypeCode that can be pointed back to, by the name of a struct or union or by the
    // position of its kind.
    struct Entry {
        std::string name; // empty for a TypeCode that is not a struct or union
        // False for entries made for other TypeCodes, which are found by position only.
        bool named;
        TypeCode tc; // NULL while a struct or union is still being read
        // kOuter for a kind in the outer stream, which is never entered by position.
        long position;
        // False once removed; the entry itself stays in the deque.
        bool live;
    };
    // A deque keeps earlier entries in place as new ones are pushed at the back, which the
    // pointers in names and positions rely on.
    std::deque<Entry> entries;
    // Every live named entry of a name, oldest first.
    std::unordered_map<std::string, std::vector<Entry *>> names;
    // A later entry at the same position replaces the earlier one here.
    std::unordered_map<long, Entry *> positions;
    // Nodes built by the reader for the TypeCode at the top level.
    unsigned long built = 0;

    // Entered by name only when named and by position only when not kOuter.
    Entry *add(const std::string &name, bool named, TypeCode tc, long position) {
        entries.push_back({name, named, tc, position, true});
        Entry *entry = &entries.back();
        if (named)
            names[name].push_back(entry);
        if (position != -1)
            positions[position] = entry;
        return entry;
    }
    Entry *byName(const std::string &name) {
        auto at = names.find(name);
        return at == names.end() || at->second.empty() ? nullptr : at->second.back();
    }
    Entry *byPosition(long position) {
        auto at = positions.find(position);
        return at != positions.end() ? at->second : nullptr;
    }
    // A second remove does nothing; the position is unlinked only while it still leads to this
    // entry, since a later add may have taken it.
    void remove(Entry *entry) {
        if (!entry->live)
            return;
        entry->live = false;
        if (entry->named) {
            std::vector<Entry *> &same = names[entry->name];
            same.erase(std::find(same.begin(), same.end(), entry));
        }
        auto at = positions.find(entry->position);
        if (at != positions.end() && at->second == entry)
            positions.erase(at);
    }
    // Removes the entries made after the first count.
    void truncate(size_t count) {
        // Newest first, so each is unlinked before it leaves the deque.
        while (entries.size() > count) {
            remove(&entries.back());
            entries.pop_back();
        }
    }
};

namespace {

// Read or written in place of a kind to mark an indirection, followed by a signed offset.
constexpr unsigned long kIndirection = 0xFFFFFFFFul;
// The position of a kind in the outer stream, where there is no frame to count from.
constexpr long kOuter = -1;
// Each level takes a stack frame and an encapsulation; input that nests
// deeper than any real type is refused before it can exhaust the stack.
// A TypeCode read at the top level holds at most kMaxNodes nodes, copies
// of earlier parts included, and no copy takes it deeper or grows a block
// of a megabyte.
constexpr long kMaxDepth = 200;
constexpr unsigned long kMaxNodes = 65536;
// A copy is one block (tcCopy): it stays well below a megabyte.
constexpr unsigned long kMaxCopyBytes = 512 * 1024;

const char kMarshal[] = "MARSHAL";

// The kinds whose parameters follow the kind inside an encapsulation of their own.
bool hasParameters(TCKind kind) {
    switch (kind) {
    case tk_objref:
    case tk_struct:
    case tk_union:
    case tk_enum:
    case tk_sequence:
    case tk_array:
    case tk_pointer:
    case tk_foreign:
        return true;
    default:
        return false;
    }
}

// The discriminator kinds a union may have; reader and writer both refuse any other.
bool isLabelKind(TCKind kind) {
    switch (kind) {
    case tk_boolean:
    case tk_char:
    case tk_short:
    case tk_ushort:
    case tk_long:
    case tk_ulong:
    case tk_enum:
        return true;
    default:
        return false;
    }
}

// A union label as the default field compares it: in 32 bits, as wide as
// the discriminator's kind.
long labelValue(TCKind discriminator, const TCLabel &label) {
    // For example a char or boolean label 0xFF compares as 255, a short label 0xFFFF as -1 and an
    // unsigned short one as 65535, and a long label 0xFFFFFFFF as -1 whatever the width of long.
    switch (discriminator) {
    case tk_boolean:
    case tk_char:
        return static_cast<unsigned char>(label.c);
    case tk_short:
        return static_cast<short>(label.s);
    case tk_ushort:
        return label.s;
    default:
        return static_cast<int32_t>(static_cast<uint32_t>(label.l));
    }
}

// The caller has checked the tag; nothing is checked here.
template <typename Rec> Rec *as(TypeCode tc) {
    return reinterpret_cast<Rec *>(tc);
}

// One TypeCode walk (a write or a read) of a run.
class Walk {
  public:
    explicit Walk(InterpState &state) : st(state) {}

  protected:
    // The encapsulation being read or written and the position its offset 0 stands for; empty in
    // the outer stream.
    struct Frame {
        VEQDTrans_Encapsulation *enc = nullptr;
        long base = 0;
    };

    InterpState &st;
    Frame frame;

    bool failed() const { return st.ev->_major != NO_EXCEPTION; }

    // Returns false so callers can end with return fail(...).
    bool fail(const char *name, unsigned long minor) {
        dcomm::raise(st.ev, name, minor, "tcwire", __LINE__);
        return false;
    }

    // The position of the next 4-byte field: its aligned offset in the
    // current encapsulation plus the encapsulation's base.
    long positionHere() {
        if (st.tcDepth == 0)
            return kOuter;
        // Example: base 8 and offset 5 give 8 + 8 = 16, the position of the next long after
        // alignment.
        unsigned long offset = frame.enc->_get_offset(st.ev);
        return frame.base + static_cast<long>((offset + 3) & ~3ul);
    }

    // The base of an encapsulation that begins here.
    long baseHere() {
        // Unlike positionHere, not aligned: the encapsulation begins where the offset stands. In
        // the outer stream the base is 0.
        return st.tcDepth == 0 ? 0 : frame.base + static_cast<long>(frame.enc->_get_offset(st.ev));
    }

    // Runs body with enc as the run's stream, one level deeper.
    template <typename Body> bool inside(VEQDTrans_Encapsulation *enc, long base, Body body) {
        // Stream, frame and depth are restored whatever body returns, so a failure deep down
        // leaves the run's stream as it was.
        VEQDTrans_OptimizedStreamIO *outer = st.stream;
        Frame saved = frame;
        st.stream = enc;
        frame = {enc, base};
        ++st.tcDepth;
        bool done = body();
        --st.tcDepth;
        frame = saved;
        st.stream = outer;
        return done;
    }

    TcWireNames &names() {
        // Made on first use and shared by every level; TopLevel deletes it.
        if (st.tcNames == nullptr)
            st.tcNames = new TcWireNames;
        return *st.tcNames;
    }
};

struct EncapFree {
    void operator()(VEQDTrans_Encapsulation *enc) const { enc->veqFree(); }
};
using EncapPtr = std::unique_ptr<VEQDTrans_Encapsulation, EncapFree>;

EncapPtr newEncap() {
    return EncapPtr(new VEQDTrans_Encapsulation);
}

// ---- Writing -------------------------------------------------------------------------------

class Writer : public Walk {
  public:
    using Walk::Walk;

    bool write(TypeCode tc) {
        // A null TypeCode is written as 0, which reads back as the kind of value 1.
        if (tc == nullptr)
            return writeLong(0);
        TCKind kind = tc->tag;
        if (kind >= tk_null && kind <= tk_Principal)
            return writeLong(kind - 1);
        if (kind == tk_string)
            return writeLong(kind - 1) &&
                   writeULong(static_cast<unsigned long>(as<TCStringRec>(tc)->maxBound));
        if (kind == tk_self)
            return writeSelf(as<TCSelfRec>(tc)->selfName);
        // Any other kind without parameters cannot be written.
        if (!hasParameters(kind))
            return fail(kMarshal, CSR_BAD_TYPECODE);
        // Taken before the kind is written, so an indirection later points at the kind's own
        // aligned position.
        long position = positionHere();
        if (!writeLong(kind - 1))
            return false;
        if (kind == tk_struct || kind == tk_union) {
            std::string name =
                nameOf(kind == tk_struct ? as<TCStructRec>(tc)->structName : as<TCUnionRec>(tc)->unionName);
            // Only the first struct or union of a name is entered; later ones of that name leave
            // it in place.
            if (names().byName(name) == nullptr)
                names().add(name, true, tc, position);
        }
        // The parameters go to an encapsulation of their own, one level deeper.
        return encapsulated([&] { return writeParameters(tc); });
    }

  private:
    static std::string nameOf(const char *name) { return name != nullptr ? name : ""; }

    bool writeLong(long value) {
        st.stream->write_longs(st.ev, &value, 1);
        return !failed();
    }
    bool writeULong(unsigned long value) {
        st.stream->write_ulongs(st.ev, &value, 1);
        return !failed();
    }
    bool writeString(const char *text) {
        // A null text is written as empty: length 1 and a zero byte.
        std::string copy = nameOf(text);
        if (!writeULong(copy.size() + 1))
            return false;
        st.stream->write_chars(st.ev, copy.data(), copy.size() + 1);
        return !failed();
    }

    // A type whose kind went to the outer stream is written in full the
    // first time it recurs, so that deeper recurrences have a position to
    // point back to.
    bool writeSelf(const char *selfName) {
        // A self reference with no written type of that name cannot be encoded.
        std::string name = nameOf(selfName);
        TcWireNames::Entry *entry = names().byName(name);
        if (entry == nullptr)
            return fail(kMarshal, kBadData);
        if (entry->position == kOuter) {
            TypeCode whole = entry->tc;
            // Removing the outer entry lets write enter the name again at an inner position when
            // no older entry of it is left. Example: struct S at the top level with a member
            // referring to S: the member is written as S in full, and a reference inside it
            // becomes an indirection to that copy.
            names().remove(entry);
            return write(whole);
        }
        long target = entry->position;
        if (!writeULong(kIndirection))
            return false;
        // The offset counts from the offset field's own position, as readIndirection reads it: a
        // target at 12 seen from an offset at 40 is written as -28.
        return writeLong(target - positionHere());
    }

    template <typename Body> bool encapsulated(Body body) {
        // Refused before any nesting when the depth or the stack runs out.
        if (st.tcDepth >= kMaxDepth || dcomm::stackShort())
            return fail(kMarshal, kBadData);
        // The base is where the length will stand, taken before the encapsulation is opened, as
        // readEncapsulated takes it.
        long base = baseHere();
        EncapPtr enc = newEncap();
        enc->begin_write_size_unknown(st.ev);
        if (failed())
            return false;
        // Written into a buffer of its own; the outer stream gets the length and bytes only after
        // the body succeeds.
        bool done = inside(enc.get(), base, body);
        octet *bytes = nullptr;
        long length = 0;
        enc->end_write_size_unknown(st.ev, &bytes, &length);
        // The buffer is freed on every path once the encapsulation is ended.
        std::unique_ptr<octet, void (*)(void *)> owned(bytes, [](void *block) { VEQFree(block); });
        if (!done)
            return false;
        if (!writeULong(static_cast<unsigned long>(length)))
            return false;
        st.stream->write_octets(st.ev, bytes, static_cast<unsigned long>(length));
        return !failed();
    }

    bool writeParameters(TypeCode tc) {
        switch (tc->tag) {
        case tk_objref:
            // The object reference's name is written as empty.
            return writeString(as<TCObjrefRec>(tc)->interfaceId) && writeString("");
        case tk_struct: {
            auto *rec = as<TCStructRec>(tc);
            // A struct is an empty repository id, its name and member count, then each member's
            // name and TypeCode; an enum below is the same with member names only.
            if (!writeString("") || !writeString(rec->structName) ||
                !writeULong(static_cast<unsigned long>(rec->rptCount)))
                return false;
            for (long i = 0; i < rec->rptCount; ++i)
                if (!writeString(rec->mbrs[i].mbrName) || !write(rec->mbrs[i].mbrTc))
                    return false;
            return true;
        }
        case tk_union:
            return writeUnion(as<TCUnionRec>(tc));
        case tk_enum: {
            auto *rec = as<TCEnumRec>(tc);
            if (!writeString("") || !writeString(rec->enumName) ||
                !writeULong(static_cast<unsigned long>(rec->rptCount)))
                return false;
            for (long i = 0; i < rec->rptCount; ++i)
                if (!writeString(rec->enumId[i]))
                    return false;
            return true;
        }
        case tk_sequence:
        case tk_array: {
            auto *rec = as<TCSequenceRec>(tc);
            // Arrays go through the sequence record too: element TypeCode, then bound.
            return write(rec->tc) && writeULong(static_cast<unsigned long>(rec->maxBound));
        }
        case tk_pointer:
            return write(as<TCPointerRec>(tc)->tc);
        case tk_foreign: {
            auto *rec = as<TCForeignRec>(tc);
            return writeString(rec->typeName) && writeString(rec->context) && writeLong(rec->length);
        }
        default:
            return fail(kMarshal, CSR_BAD_TYPECODE);
        }
    }

    // The default field carries the default member's label, not its index.
    bool writeUnion(TCUnionRec *rec) {
        // A union without a discriminator TypeCode counts as tk_null and is refused.
        TCKind discriminator = rec->swTc != nullptr ? rec->swTc->tag : tk_null;
        if (!isLabelKind(discriminator))
            return fail(kMarshal, CSR_BAD_TYPECODE);
        // -1 when no member is the default case.
        long defaultLabel = -1;
        for (long i = 0; i < rec->rptCount; ++i)
            if (rec->mbrs[i].labelFlag == TCDEFAULT_CASE) {
                defaultLabel = labelValue(discriminator, rec->mbrs[i].labelValue);
                break;
            }
        // Order: empty repository id, name, discriminator TypeCode, default label, member count,
        // then each member's label, name and TypeCode.
        if (!writeString("") || !writeString(rec->unionName) || !write(rec->swTc) ||
            !writeLong(defaultLabel) || !writeULong(static_cast<unsigned long>(rec->rptCount)))
            return false;
        for (long i = 0; i < rec->rptCount; ++i) {
            const TCUnionMember &member = rec->mbrs[i];
            if (!writeLabel(discriminator, member.labelValue) || !writeString(member.mbrName) ||
                !write(member.mbrTc))
                return false;
        }
        return true;
    }

    bool writeLabel(TCKind discriminator, const TCLabel &label) {
        // Each label is written at the discriminator's width; tk_ulong as unsigned and any other
        // kind as a signed long.
        switch (discriminator) {
        case tk_boolean: {
            boolean value = static_cast<boolean>(label.c);
            st.stream->write_booleans(st.ev, &value, 1);
            return !failed();
        }
        case tk_char: {
            char value = label.c;
            st.stream->write_chars(st.ev, &value, 1);
            return !failed();
        }
        case tk_short: {
            short value = static_cast<short>(label.s);
            st.stream->write_shorts(st.ev, &value, 1);
            return !failed();
        }
        case tk_ushort: {
            unsigned short value = label.s;
            st.stream->write_ushorts(st.ev, &value, 1);
            return !failed();
        }
        case tk_ulong:
            return writeULong(label.l);
        default:
            return writeLong(static_cast<long>(label.l));
        }
    }
};

// ---- Reading -------------------------------------------------------------------------------

struct TcFree {
    // Frees with tcFree and no Environment.
    void operator()(TypeCode tc) const { tcFree(tc, nullptr); }
};
using TcPtr = std::unique_ptr<TypeCodeHeader, TcFree>;

struct TextFree {
    void operator()(char *text) const { VEQFree(text); }
};
using Text = std::unique_ptr<char, TextFree>;

struct VaFree {
    void operator()(VaBuf *builder) const { veqVaBuf_destroy(builder); }
};

class Reader : public Walk {
  public:
    using Walk::Walk;

    TcPtr read() {
        // Taken before the kind is read, matching the position the writer entered for it.
        long position = positionHere();
        unsigned long raw = 0;
        if (!readULong(raw))
            return nullptr;
        // An indirection has no kind of its own.
        if (raw == kIndirection)
            return readIndirection();
        // raw 0 is kind 1, so the largest accepted raw value is tk_foreign - 1; anything above is
        // refused.
        if (raw > static_cast<unsigned long>(tk_foreign - 1)) {
            fail(kMarshal, CSR_BAD_TYPECODE);
            return nullptr;
        }
        auto kind = static_cast<TCKind>(raw + 1);
        TcPtr tc;
        if (kind >= tk_null && kind <= tk_Principal) {
            tc.reset(tcNew(kind));
        } else if (kind == tk_string) {
            unsigned long bound = 0;
            if (!readULong(bound))
                return nullptr;
            // The bound is narrowed to int for tcNew.
            tc.reset(tcNew(tk_string, static_cast<int>(bound)));
        } else if (hasParameters(kind)) {
            tc = readEncapsulated(kind, position);
            if (tc == nullptr)
                return nullptr;
            if (kind == tk_struct || kind == tk_union) return tc; // entered by name as it was read
        } else {
            fail(kMarshal, CSR_BAD_TYPECODE);
            return nullptr;
        }
        // Covers tcNew failing for the simple and string kinds.
        if (tc == nullptr) {
            noMemory();
            return nullptr;
        }
        // Each node counts once toward kMaxNodes.
        if (!charge(1))
            return nullptr;
        // Nested TypeCodes are entered by position only, so a later indirection to this kind finds
        // it.
        if (st.tcDepth > 0)
            names().add(std::string(), false, tc.get(), position);
        return tc;
    }

  private:
    void noMemory() {
        // An exception already in the Environment is kept.
        if (!failed())
            fail("NO_MEMORY", kNoMemory);
    }

    // Counts n more nodes built for the TypeCode at the top level.
    bool charge(unsigned long n) {
        TcWireNames &table = names();
        // Room left is kMaxNodes less what was built: with 65530 built, 10 more fail. Once over,
        // built is set past the limit so every later charge of one or more fails too.
        if (n > kMaxNodes - std::min(table.built, kMaxNodes)) {
            table.built = kMaxNodes + 1;
            return fail(kMarshal, kBadData);
        }
        table.built += n;
        return true;
    }

    static unsigned long textRoom(const char *text) { return text != nullptr ? std::strlen(text) + 1 : 0; }

    // An allowance added per record or text in each estimate.
    static constexpr unsigned long kSlack = 16;

    // A struct's or union's record, its name and its named members.
    template <class Rec, class Member> static unsigned long membersRoom(const Rec *rec, const char *name) {
        // The record and its name, then per member its entry, its name and the allowance.
        unsigned long room = sizeof(Rec) + textRoom(name) + kSlack;
        for (long i = 0; i < rec->rptCount; ++i)
            room += sizeof(Member) + textRoom(rec->mbrs[i].mbrName) + kSlack;
        return room;
    }

    // What a node takes in a copy's block, estimated from above.
    static unsigned long copyRoom(TypeCode tc) {
        switch (tc->tag) {
        case tk_struct:
            return membersRoom<TCStructRec, TCStructMember>(as<TCStructRec>(tc), as<TCStructRec>(tc)->structName);
        case tk_union:
            return membersRoom<TCUnionRec, TCUnionMember>(as<TCUnionRec>(tc), as<TCUnionRec>(tc)->unionName);
        case tk_enum: {
            auto *rec = as<TCEnumRec>(tc);
            unsigned long room = sizeof(TCEnumRec) + textRoom(rec->enumName) + kSlack;
            for (long i = 0; i < rec->rptCount; ++i)
                room += sizeof(char *) + textRoom(rec->enumId[i]);
            return room;
        }
        case tk_objref:
            return sizeof(TCObjrefRec) + textRoom(as<TCObjrefRec>(tc)->interfaceId) + kSlack;
        case tk_foreign: {
            auto *rec = as<TCForeignRec>(tc);
            return sizeof(TCForeignRec) + textRoom(rec->typeName) + textRoom(rec->context) + kSlack;
        }
        case tk_self:
            return sizeof(TCSelfRec) + textRoom(as<TCSelfRec>(tc)->selfName) + kSlack;
        default:
            // Every other kind is estimated at a sequence record.
            return sizeof(TCSequenceRec) + kSlack;
        }
    }

    // Whether tc, placed at depth, stays within the limits; its nodes
    // (counted no further than budget) go to nodes, its copy's room to
    // room.
    struct Measure {
        unsigned long nodes = 0;
        unsigned long room = 0;
    };
    static bool fitsAt(TypeCode tc, long depth, unsigned long budget, Measure &m) {
        if (tc == nullptr)
            return true;
        // The node is counted and its room added before the limits are tested, so the first node
        // past budget, kMaxDepth or kMaxCopyBytes stops the walk.
        m.room += copyRoom(tc);
        if (++m.nodes > budget || depth > kMaxDepth || m.room > kMaxCopyBytes)
            return false;
        // Only structs, unions, sequences, arrays and pointers have TypeCodes under them; all
        // other kinds, tk_self among them, end here.
        switch (tc->tag) {
        case tk_struct: {
            auto *rec = as<TCStructRec>(tc);
            for (long i = 0; i < rec->rptCount; ++i)
                if (!fitsAt(rec->mbrs[i].mbrTc, depth + 1, budget, m))
                    return false;
            return true;
        }
        case tk_union: {
            auto *rec = as<TCUnionRec>(tc);
            if (!fitsAt(rec->swTc, depth + 1, budget, m))
                return false;
            for (long i = 0; i < rec->rptCount; ++i)
                if (!fitsAt(rec->mbrs[i].mbrTc, depth + 1, budget, m))
                    return false;
            return true;
        }
        case tk_sequence:
        case tk_array:
            return fitsAt(as<TCSequenceRec>(tc)->tc, depth + 1, budget, m);
        case tk_pointer:
            return fitsAt(as<TCPointerRec>(tc)->tc, depth + 1, budget, m);
        default:
            return true;
        }
    }

    // A copy of a finished TypeCode read earlier, charged with its nodes:
    // refused when it would take the TypeCode beyond its limits.
    TcPtr copyOf(TypeCode tc) {
        Measure m;
        // The budget is what charge still allows.
        unsigned long budget = kMaxNodes - std::min(names().built, kMaxNodes);
        // The walk starts at the current depth, so a small copy that would go deeper than
        // kMaxDepth here is refused too.
        if (!fitsAt(tc, st.tcDepth, budget, m) || !charge(m.nodes)) {
            if (!failed())
                fail(kMarshal, kBadData);
            return nullptr;
        }
        // tcCopy makes one block, checked beforehand against kMaxCopyBytes through copyRoom.
        TcPtr copy(tcCopy(tc, nullptr));
        if (copy == nullptr)
            noMemory();
        return copy;
    }

    // A TypeCode the library will not build from what was read (an empty
    // member name, no members) is as unreadable as an unknown kind.
    TcPtr built(TypeCode tc) {
        // Keeps an earlier exception; a library refusal with none gets CSR_BAD_TYPECODE.
        if (tc == nullptr && !failed())
            fail(kMarshal, CSR_BAD_TYPECODE);
        return TcPtr(tc);
    }

    bool readULong(unsigned long &value) {
        st.stream->read_ulongs(st.ev, &value, 1);
        return !failed();
    }
    bool readLong(long &value) {
        st.stream->read_longs(st.ev, &value, 1);
        return !failed();
    }
    Text readString() {
        // The length counts the zero byte.
        unsigned long length = 0;
        if (!readULong(length))
            return nullptr;
        std::string text;
        if (!readChars(length, text))
            return nullptr;
        // Copied into a block of its own that always ends in a zero, whatever the stream held.
        auto *copy = static_cast<char *>(VEQMalloc(text.size() + 1));
        if (copy == nullptr) {
            noMemory();
            return nullptr;
        }
        std::memcpy(copy, text.data(), text.size());
        copy[text.size()] = '\0';
        return Text(copy);
    }

    bool readChars(unsigned long length, std::string &text) {
        if (!dcomm::readChunked(st.stream, st.ev, length, text, &VEQDTrans_OptimizedStreamIO::read_chars))
            return false;
        // The zero byte that the length counts is not part of the text.
        size_t end = text.find('\0');
        // The text ends at the first zero: length 4 with bytes a, b, zero, zero gives "ab".
        if (end != std::string::npos)
            text.resize(end);
        return true;
    }

    TcPtr readIndirection() {
        // The offset field's position, the same position writeSelf counted from.
        long position = positionHere();
        long offset = 0;
        if (!readLong(offset))
            return nullptr;
        TcWireNames::Entry *entry = names().byPosition(position + offset);
        // The outer stream has no frame to point back into; an offset to a position without an
        // entry is refused too.
        if (entry == nullptr || position == kOuter) {
            fail(kMarshal, kBadData);
            return nullptr;
        }
        // A finished TypeCode is copied, within the limits.
        if (entry->tc != nullptr)
            return copyOf(entry->tc);
        // Only a struct or union still being read has no TypeCode yet; it becomes a self reference
        // by its name.
        TcPtr tc(tcNew(tk_self, entry->name.c_str()));
        if (tc == nullptr)
            noMemory();
        return charge(1) ? std::move(tc) : nullptr;
    }

    TcPtr readEncapsulated(TCKind kind, long position) {
        if (st.tcDepth >= kMaxDepth || dcomm::stackShort()) {
            fail(kMarshal, kBadData);
            return nullptr;
        }
        // Taken before the length, as the writer took it.
        long base = baseHere();
        unsigned long length = 0;
        if (!readULong(length))
            return nullptr;
        std::vector<octet> bytes;
        // The bytes are read into a vector and the nested reader works on that copy.
        if (!dcomm::readChunked(st.stream, st.ev, length, bytes, &VEQDTrans_OptimizedStreamIO::read_octets))
            return nullptr;
        EncapPtr enc = newEncap();
        enc->begin_read(st.ev, bytes.data(), static_cast<long>(bytes.size()));
        TcPtr tc;
        // The result of inside is carried in tc.
        inside(enc.get(), base, [&] {
            tc = readParameters(kind, position);
            return tc != nullptr;
        });
        // Ended whether or not the parameters were read.
        enc->end_read(st.ev);
        return tc;
    }

    TcPtr readParameters(TCKind kind, long position) {
        switch (kind) {
        case tk_objref: {
            Text id = readString();
            // The object reference's name is read but not used.
            Text name = id ? readString() : nullptr;
            if (!name)
                return nullptr;
            return built(tcNew(tk_objref, id.get()));
        }
        case tk_struct:
        case tk_union:
            return readAggregate(kind, position);
        case tk_enum:
            return readEnum();
        case tk_sequence:
        case tk_array: {
            TcPtr element = read();
            unsigned long bound = 0;
            if (element == nullptr || !readULong(bound))
                return nullptr;
            TcPtr tc = built(tcNew(kind, element.get(), static_cast<int>(bound)));
            // On success the element belongs to the new TypeCode, so the TcPtr gives it up; on
            // failure it frees it.
            if (tc != nullptr)
                element.release();
            return tc;
        }
        case tk_pointer: {
            TcPtr target = read();
            if (target == nullptr)
                return nullptr;
            TcPtr tc = built(tcNew(tk_pointer, target.get()));
            if (tc != nullptr)
                target.release();
            return tc;
        }
        case tk_foreign: {
            Text name = readString();
            Text context = name ? readString() : nullptr;
            long length = 0;
            if (!context || !readLong(length))
                return nullptr;
            return built(tcNew(tk_foreign, name.get(), context.get(), static_cast<int>(length)));
        }
        default:
            fail(kMarshal, CSR_BAD_TYPECODE);
            return nullptr;
        }
    }

    TcPtr readEnum() {
        Text repositoryId = readString();
        Text name = repositoryId ? readString() : nullptr;
        unsigned long count = 0;
        if (!name || !readULong(count))
            return nullptr;
        // The texts stay alive in members until the TypeCode is built from pointers to them.
        std::vector<Text> members;
        // Arguments: the enum name, each member name, then a null pointer ending the list.
        std::unique_ptr<VaBuf, VaFree> args(veqVaBuf_create(nullptr, 0));
        if (args == nullptr || !addPointer(args.get(), name.get())) {
            noMemory();
            return nullptr;
        }
        for (unsigned long i = 0; i < count; ++i) {
            members.push_back(readString());
            if (!members.back() || !addPointer(args.get(), members.back().get()))
                return failedBuild();
        }
        if (!addPointer(args.get(), nullptr))
            return failedBuild();
        return buildFrom(tk_enum, args.get());
    }

    // A struct or union: entered by name while its members are read, then
    // either built, or (when its name was entered before) a copy of the
    // finished one or a reference back to the one still being read.
    TcPtr readAggregate(TCKind kind, long position) {
        Text repositoryId = readString();
        Text name = repositoryId ? readString() : nullptr;
        if (!name)
            return nullptr;
        TcWireNames &table = names();
        std::string key = name.get();
        // Looked up before the new entry is added, since the new one becomes the latest of its
        // name.
        const TcWireNames::Entry *prior = table.byName(key);
        TypeCode priorTc = prior != nullptr ? prior->tc : nullptr;
        long priorPosition = prior != nullptr ? prior->position : 0;
        bool known = prior != nullptr;
        // Entries made from here on belong to this aggregate's members.
        size_t mark = table.entries.size();
        // Entered with no TypeCode yet, so an indirection to it while its members are read becomes
        // tk_self.
        TcWireNames::Entry *entry = table.add(key, true, nullptr, position);

        std::vector<TcPtr> parts;
        std::vector<Text> texts;
        std::unique_ptr<VaBuf, VaFree> args(veqVaBuf_create(nullptr, 0));
        if (args == nullptr || !addPointer(args.get(), name.get())) {
            noMemory();
            return nullptr;
        }
        bool done = kind == tk_struct ? readStructMembers(args.get(), parts, texts)
                                      : readUnionMembers(args.get(), parts, texts);
        if (!done)
            return nullptr;

        TcPtr tc;
        // A name seen before is dropped in favour of the first when that one is finished or was
        // read at the top level.
        bool dropped = known && (priorTc != nullptr || priorPosition == kOuter);
        if (dropped && priorTc != nullptr) {
            tc = copyOf(priorTc);
            if (tc == nullptr)
                return nullptr;
        } else if (dropped) {
            // Example: struct S read at the top level whose member is a struct S written in full:
            // the inner one is dropped and becomes a self reference to the outer S.
            tc.reset(tcNew(tk_self, key.c_str()));
            if (tc != nullptr && !charge(1))
                return nullptr;
        } else {
            // Built only when the name is new or its earlier entry is still being read inside an
            // encapsulation.
            tc = buildFrom(kind, args.get());
            if (tc == nullptr)
                return nullptr;
            for (TcPtr &part : parts)
                part.release(); // now members of tc
            if (!charge(1))
                return nullptr;
        }
        if (tc == nullptr) {
            noMemory();
            return nullptr;
        }
        // Dropped members take their entries with them.
        if (dropped)
            table.truncate(mark + 1);
        // A top-level TypeCode leaves the table; any other records its result for later copies.
        if (position == kOuter)
            table.remove(entry);
        else
            entry->tc = tc.get();
        return tc;
    }

    // Arguments: each member's name and TypeCode, then a null pointer.
    bool readStructMembers(VaBuf *args, std::vector<TcPtr> &parts, std::vector<Text> &texts) {
        unsigned long count = 0;
        if (!readULong(count))
            return false;
        for (unsigned long i = 0; i < count; ++i) {
            texts.push_back(readString());
            if (!texts.back())
                return false;
            parts.push_back(read());
            if (parts.back() == nullptr)
                return false;
            if (!addPointer(args, texts.back().get()) || !addPointer(args, parts.back().get()))
                return noMemoryFalse();
        }
        return addPointer(args, nullptr) || noMemoryFalse();
    }

    bool readUnionMembers(VaBuf *args, std::vector<TcPtr> &parts, std::vector<Text> &texts) {
        // The discriminator TypeCode goes first to both the arguments and parts, so it is freed if
        // building fails.
        parts.push_back(read());
        if (parts.back() == nullptr)
            return false;
        TCKind discriminator = parts.back()->tag;
        if (!isLabelKind(discriminator)) {
            fail(kMarshal, CSR_BAD_TYPECODE);
            return false;
        }
        if (!addPointer(args, parts.back().get()))
            return noMemoryFalse();
        long defaultLabel = 0;
        unsigned long count = 0;
        if (!readLong(defaultLabel) || !readULong(count))
            return false;
        for (unsigned long i = 0; i < count; ++i) {
            TCLabel label{};
            if (!readLabel(discriminator, label))
                return false;
            long value = labelValue(discriminator, label);
            // A member whose label equals the default label is the default case: under tk_short, a
            // label 0xFFFF and a default label of -1 match.
            long flag = value == defaultLabel ? TCDEFAULT_CASE : TCREGULAR_CASE;
            texts.push_back(readString());
            if (!texts.back())
                return false;
            parts.push_back(read());
            if (parts.back() == nullptr)
                return false;
            // Each member adds flag, label, name and TypeCode; a long 0 after the last ends the
            // list.
            if (!veqVaBuf_add(args, &flag, tk_long) || !veqVaBuf_add(args, &value, tk_long) ||
                !addPointer(args, texts.back().get()) || !addPointer(args, parts.back().get()))
                return noMemoryFalse();
        }
        long end = 0;
        return veqVaBuf_add(args, &end, tk_long) || noMemoryFalse();
    }

    bool readLabel(TCKind discriminator, TCLabel &label) {
        // Mirrors writeLabel: each label is read at the discriminator's width.
        switch (discriminator) {
        case tk_boolean: {
            boolean value = 0;
            st.stream->read_booleans(st.ev, &value, 1);
            label.c = static_cast<char>(value);
            break;
        }
        case tk_char:
            st.stream->read_chars(st.ev, &label.c, 1);
            break;
        case tk_short: {
            short value = 0;
            st.stream->read_shorts(st.ev, &value, 1);
            label.s = static_cast<unsigned short>(value);
            break;
        }
        case tk_ushort:
            st.stream->read_ushorts(st.ev, &label.s, 1);
            break;
        case tk_ulong:
            st.stream->read_ulongs(st.ev, &label.l, 1);
            break;
        default: {
            long value = 0;
            st.stream->read_longs(st.ev, &value, 1);
            label.l = static_cast<unsigned long>(value);
            break;
        }
        }
        return !failed();
    }

    static bool addPointer(VaBuf *args, const void *pointer) {
        // The address of the pointer is passed, so the buffer gets the pointer's value, not what
        // it points to.
        return veqVaBuf_add(args, &pointer, tk_pointer) != 0;
    }

    bool noMemoryFalse() {
        noMemory();
        return false;
    }

    TcPtr failedBuild() {
        noMemory();
        return nullptr;
    }

    TcPtr buildFrom(TCKind kind, VaBuf *args) {
        // The va_list comes from the buffer and is ended once tcNewVL returns.
        va_list list;
        veqVaBuf_get_valist(args, &list);
        TcPtr tc = built(tcNewVL(kind, list));
        va_end(list);
        return tc;
    }
};

// The table lives for one TypeCode at the top level.
struct TopLevel {
    InterpState &st;
    bool owns;
    // Only a walk begun at depth 0 owns the table; TypeCodes written or read inside it share it.
    explicit TopLevel(InterpState &state) : st(state), owns(state.tcDepth == 0) {}
    ~TopLevel() {
        // Deleted at the end so no name carries over to the next top-level TypeCode.
        if (owns) {
            delete st.tcNames;
            st.tcNames = nullptr;
        }
    }
};

void noteFailure(InterpState &st) {
    // Only the first failure of the run sets the result; an exception without a value counts as
    // kNoMemory.
    if (st.resultCode == 0 && st.ev->_major != NO_EXCEPTION) {
        auto *value = static_cast<veqdStExcep *>(veqExceptionValue(st.ev));
        st.resultCode = value != nullptr ? static_cast<long>(value->minor) : kNoMemory;
    }
}

} // namespace

extern "C" {

void veqdWriteTypeCode(InterpState *state, TypeCode tc) {
    // A failure is kept in resultCode, not returned.
    TopLevel top(*state);
    Writer writer(*state);
    if (!writer.write(tc))
        noteFailure(*state);
}

TypeCode veqdReadTypeCode(InterpState *state) {
    TopLevel top(*state);
    Reader reader(*state);
    TcPtr tc = reader.read();
    if (tc == nullptr)
        noteFailure(*state);
    // The caller owns the TypeCode; null after a failure, with the code in resultCode.
    return tc.release();
}

} // extern "C"
