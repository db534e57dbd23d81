// The kernel's records of the object model, private to the kernel.
//
// Every class has a process-wide serial number, given when it is built;
// ancestors are built first, so an ancestor's number is lower. A class's
// method table holds, indexed by an ancestor's number, where that ancestor's
// block of introduced procedures lies in the table and where its part lies
// in the class's objects; a thunk of an ancestor's method reads its entry
// there. Entries of classes that are not ancestors are empty: a table has
// one 16-byte entry for each class built before it, so the tables of a
// thousand classes take some 8 MB.
//
// An object's first word is its class's method table; a table's first word
// is the class object. Class records are built inside the kernel's critical
// section and live as long as the process; a built class's table changes
// only where a procedure is overridden (one word at a time).
#ifndef VEQ_KERNEL_OBJMODEL_H
#define VEQ_KERNEL_OBJMODEL_H

#include "veq.h"

#include "methodlayout.h"
#include "thunks.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace veqk {

struct ClassRecord;

// One ancestor of a class, as the class's table holds it.
struct TableEntry {
    veqMethodProc **block; // its introduced procedures in this table; NULL: not an ancestor
    intptr_t dataOffset;   // its part in objects of this class
};

struct MethodTable {
    VEQAny *classObject; // first word: the class object
    ClassRecord *record;
    size_t numEntries; // serial numbers below this have an entry
    size_t reserved;
    TableEntry entries[1]; // numEntries of them
};

constexpr size_t kEntriesOffset = offsetof(MethodTable, entries);

// The serial numbers the bootstrap gives the root classes.
constexpr uint32_t kObjectSerial = 0;
constexpr uint32_t kClassSerial = 1;

struct Method;

// A redispatch stub that the kernel made for a class and a method: a
// capture stub that sends veqDispatch. A method's stubs form a list that
// only grows (under the critical section) and is read without a lock.
struct RedispatchStub {
    ClassRecord *owner;
    Method *method;
    veqId dispatchId; // the id the stub sends
    veqMethodProc *procedure;
    RedispatchStub *next;
};

// A method as the class that introduces it made it; every descendant's
// table has a slot for it in the introducing class's block.
struct Method {
    ClassRecord *intro;
    uint32_t index;          // in the introducing class's block
    std::string name;        // as its id names it
    std::string descriptor;  // "::" + introducing class + "::" + name
    long flags;              // of its new-method row (4 init, 2 nonstatic, 8 or 24 a plan)
    veqMToken token;
    veqMethodPtr redispatchStub; // the row's own ("veqboot"), or NULL
    veqMethodPtr applyStub; // or the plan its row carries
    MethodLayout layout;

    // The name and the descriptor as ids the kernel keeps (their cells).
    char *idText = nullptr;
    char *descriptorText = nullptr;
    // An inline plan's bytes, kept where a plan can be pointed at.
    unsigned char inlinePlan[2 * sizeof(void *)] = {};
    // The call layer's layout of the method, made at its first use.
    std::atomic<const veqcall::Layout *> callLayout{nullptr};
    std::atomic<RedispatchStub *> redispatchStubs{nullptr};
};

// The method's name and descriptor as ids; the kernel owns both.
inline veqId idOf(const Method *m) {
    return const_cast<char **>(&m->idText);
}
inline veqId descriptorIdOf(const Method *m) {
    return const_cast<char **>(&m->descriptorText);
}

// The introduced methods of one ancestor, where they lie in a table.
struct Block {
    ClassRecord *intro;
    uint32_t start;
    uint32_t length;
};

// The positions in a class's method order of the methods of one name: one
// but for a name that several ancestors introduce, so the first is kept
// inline and a class's names cost no allocation each.
class Positions {
public:
    void add(uint32_t position) {
        if (count_++ == 0)
            first_ = position;
        else
            more_.push_back(position);
    }
    size_t size() const { return count_; }
    uint32_t operator[](size_t i) const { return i == 0 ? first_ : more_[i - 1]; }

private:
    uint32_t first_ = 0;
    uint32_t count_ = 0;
    std::vector<uint32_t> more_;
};
// One ancestor's part of an object.
struct DataPart {
    ClassRecord *owner;
    intptr_t offset;
};

// The special methods, in the order of their bits in a block's constFlags
// (0x10 up) and of the block's special-override rows.
enum Special : unsigned {
    kDefaultInit,
    kDestruct,
    kCopyInit,
    kConstCopyInit,
    kVCopyInit,
    kConstVCopyInit,
    kAssign,
    kConstAssign,
    kVAssign,
    kConstVAssign,
    kSpecialCount
};

// Info records of the control records: the public part the bindings' macros
// read, then what the kernel's own procedures need, the class and the
// number of its direct-init classes (its mask bytes).
struct InitInfo {
    veqInitInfo pub;
    ClassRecord *cls;
    long count;
};

struct DestructInfo {
    veqDestructInfo pub;
    ClassRecord *cls;
    long count;
};

struct AssignInfo {
    veqAssignInfo pub;
    ClassRecord *cls;
    long count;
};

// A class's three control records and the arrays they step through.
struct Controls {
    std::vector<InitInfo> initInfo;
    std::vector<octet> initMask;
    std::vector<DestructInfo> destructInfo;
    std::vector<octet> destructMask;
    std::vector<AssignInfo> assignInfo;
    std::vector<octet> assignMask;
    veqInitCtrl init{};
    veqDestructCtrl destruct{};
    veqAssignCtrl assign{};
};

struct ClassRecord {
    uint32_t serial = 0;
    VEQAny *classObject = nullptr;
    std::string name;      // scoped, "::"-joined, no leading "::"
    std::string plainName; // its last component
    std::vector<ClassRecord *> parents;
    unsigned long inheritVars = 0;
    long majorVersion = 0;
    long minorVersion = 0;

    // Instance layout: every ancestor's part once, the first parent's
    // layout a prefix of this one.
    long dataSize = 0;
    long dataAlignment = 1;
    std::vector<DataPart> parts;
    size_t dataEnd = 0; // end of the last part
    size_t instanceSize = 0;
    veqMethodPtr classAllocate = nullptr; // with its own deallocator, inherited as a pair
    veqMethodPtr classDeallocate = nullptr;
    long protectedDataOffset = 0;
    veqDToken dataToken = nullptr;
    veqDToken protectedDataToken = nullptr;

    // Methods in method order, the procedures in the same order, and for
    // each the class whose own entry supplied its procedure (an ancestor's
    // for an inherited one; a redispatch stub put in its place supplies
    // nothing).
    MethodTable *table = nullptr;
    std::vector<Method *> methods;
    veqMethodProc **procs = nullptr;
    size_t procCapacity = 0;
    std::vector<ClassRecord *> suppliers;
    std::vector<Block> blocks; // the last block is this class's own
    std::unordered_map<std::string_view, Positions> byName;
    std::vector<std::unique_ptr<Method>> introduced;
    // The position that the last lookup by a plain name found: calls look
    // the same few names up again and again, and a name's first position
    // never changes once the class has it.
    mutable std::atomic<uint32_t> lastFound{UINT32_MAX};

    VEQ_CIB *cib = nullptr; // the block it was built from, if any
    bool ready = false;

    // Sisters: a class's sister holds the procedures that its redispatch
    // stubs stand for (class option 2); a sister stands for its class,
    // shares its tokens and is left alone by metaclasses (excluded). The
    // sisters made of a class take up the methods it adds and the
    // procedures it is given other than its redispatch stubs.
    ClassRecord *sister = nullptr;
    ClassRecord *sisterOf = nullptr;
    std::vector<ClassRecord *> sistersMade;

    // Special methods: the class's own procedure of each (its override, else
    // the kernel's default; never one put in front of it later), what its
    // block adds, the classes whose parts its initializers do directly
    // (nullptr for a name that names no ancestor) and its control records.
    // Records replaced while the class is built stay, as a copy may be in use.
    veqMethodProc *own[kSpecialCount] = {};
    veqMethodPtr legacyInit = nullptr;
    veqMethodPtr legacyUninit = nullptr;
    veqMethodPtr classUninit = nullptr;
    std::vector<ClassRecord *> directInit;
    std::vector<VEQAny *> directInitObjects;
    std::unique_ptr<Controls> controls;
    std::vector<std::unique_ptr<Controls>> retiredControls;

    // Ids the kernel made for the class (descriptors handed to metaclasses),
    // kept as long as the class.
    std::deque<std::string> idTexts;
    std::deque<char *> idCells;
    veqId keepId(std::string text) {
        idTexts.push_back(std::move(text));
        idCells.push_back(idTexts.back().data());
        return &idCells.back();
    }
};

// The kernel's process-wide critical section, held for a scope: classes
// change only inside it.
class CriticalSection {
public:
    CriticalSection() { veqStartCriticalSection(); }
    ~CriticalSection() { veqEndCriticalSection(); }
    CriticalSection(const CriticalSection &) = delete;
    CriticalSection &operator=(const CriticalSection &) = delete;
};

// --- Names and versions -----------------------------------------------------

// The last component of a scoped name ("a::b::c" gives "c").
inline std::string_view lastComponent(std::string_view name) {
    size_t at = name.rfind("::");
    return at == std::string_view::npos ? name : name.substr(at + 2);
}

// Whether a class of a version satisfies a request: the same major version
// unless 0 is asked, and no higher minor one.
inline bool versionSatisfies(long major, long minor, long requestedMajor, long requestedMinor) {
    return (requestedMajor == 0 || requestedMajor == major) && requestedMinor <= minor;
}

// --- Records ----------------------------------------------------------------

// Where a class object keeps its record: its part of VEQClass's data; NULL
// for an object that has no such part. Asked on every call that names a
// method, so it is read in place.
inline ClassRecord **recordCell(VEQAny *classObject) {
    const MethodTable *table = *reinterpret_cast<MethodTable **>(classObject);
    if (kClassSerial >= table->numEntries || table->entries[kClassSerial].block == nullptr)
        return nullptr;
    return reinterpret_cast<ClassRecord **>(reinterpret_cast<char *>(classObject) +
                                            table->entries[kClassSerial].dataOffset);
}

// The record of a class object; NULL for anything that is not a class object.
inline ClassRecord *recordOf(VEQAny *classObject) {
    if (classObject == nullptr)
        return nullptr;
    ClassRecord **cell = recordCell(classObject);
    return cell != nullptr ? *cell : nullptr;
}

// Reports that an object met in unit at line is not a class object.
void reportNotAClass(const char *unit, int line);

// The record of a class object; for anything else NULL, reported
// (VEQERROR_NotAClass) as met in unit at line.
inline ClassRecord *classRecordOf(VEQAny *classObject, const char *unit, int line) {
    ClassRecord *c = recordOf(classObject);
    if (c == nullptr)
        reportNotAClass(unit, line);
    return c;
}

// The record of an object's class (through its first word).
inline ClassRecord *classOfObject(VEQAny *object) {
    return (*reinterpret_cast<MethodTable **>(object))->record;
}

// Makes the record the one a class object keeps (the bootstrap's class
// objects are made after their records).
void linkRecord(VEQAny *classObject, ClassRecord *c);

// The procedure that a class's table holds for a method; NULL when the class
// does not have it.
inline veqMethodProc *procedureIn(const ClassRecord *c, const Method *m) {
    const MethodTable *t = c->table;
    if (m->intro->serial >= t->numEntries || t->entries[m->intro->serial].block == nullptr)
        return nullptr;
    return __atomic_load_n(&t->entries[m->intro->serial].block[m->index], __ATOMIC_ACQUIRE);
}

// Whether a descends from b (or is b): O(1) through a's table.
inline bool descendsFrom(const ClassRecord *a, const ClassRecord *b) {
    const MethodTable *t = a->table;
    return b->serial < t->numEntries && t->entries[b->serial].block != nullptr;
}

// Sets up the record of a new class object (what VEQClass's veqInitMIClass
// does): its layout, a table with the procedures its parents supply, its
// data tokens. NULL (reported) when it cannot. A class object that has a
// record already keeps it.
ClassRecord *makeClass(VEQAny *classObject, const char *name, const std::vector<ClassRecord *> &parents,
                       long dataSize, long dataAlignment, long maxNewMethods, unsigned long inheritVars,
                       long majorVersion, long minorVersion);

// Adds a method that the class introduces, at the end of its own block, with
// a new token; a method the class has already (by id) gets the procedure and
// keeps its token. NULL (reported) when memory is exhausted.
Method *addMethod(ClassRecord *cls, const char *id, const char *descriptor, veqMethodProc *procedure,
                  veqMethodPtr redispatchStub, veqMethodPtr applyStub, const MethodLayout &layout, long flags);

// The position in the class's method order of the method that the id names:
// a name, or a class name (plain or scoped, with or without the leading
// "::") + "::" + the name; the qualifier picks among same-named methods
// of different introducing classes. -1 when the class has none. The
// position a plain name finds is remembered for findMethodAgain.
long findMethod(const ClassRecord *cls, const char *id);

// The same, trying the position the class's last lookup by a plain name
// found before anything else: the names calls look up come again and
// again, often as the kernel's own id of the method (its name's text). A
// method's name holds no "::", so only a plain id can equal it.
inline long findMethodAgain(const ClassRecord *cls, const char *id) {
    uint32_t last = cls->lastFound.load(std::memory_order_relaxed);
    if (id != nullptr && last < cls->methods.size()) {
        const char *name = cls->methods[last]->name.c_str();
        if (name == id || std::strcmp(name, id) == 0)
            return last;
    }
    return findMethod(cls, id);
}

// The procedure that a token names in a table, or NULL.
inline veqMethodProc *procedureOf(const MethodTable *table, const void *token) {
    const ThunkRecord *r = thunkRecord(token, kMethodThunk);
    if (r == nullptr || r->classSerial >= table->numEntries)
        return nullptr;
    veqMethodProc **block = table->entries[r->classSerial].block;
    return block != nullptr ? __atomic_load_n(&block[r->index], __ATOMIC_ACQUIRE) : nullptr;
}

// The method that a token names, or NULL.
Method *methodOfToken(const void *token);

// Stores a procedure at a position of the class's method order; the class
// supplies it, unless it is a redispatch stub of that method, and the
// sisters made of the class get it too.
void setProcedure(ClassRecord *cls, size_t position, veqMethodProc *procedure);

// Where a class's table holds a method that it has (an ancestor introduced
// it); -1 when it does not have it.
long positionIn(const ClassRecord *cls, const Method *m);

// Makes the record of a sister of cls, named name, for a new class object:
// cls's parents, layout, tokens and procedures (each redispatch stub
// replaced by the procedure it stands for, where a sister holds one); what
// cls gains later reaches it too. NULL (reported) when the object is not a
// class object or memory is exhausted.
ClassRecord *makeSister(ClassRecord *cls, VEQAny *sisterObject, const std::string &name);

// --- Dispatching -------------------------------------------------------------

// Whether a procedure is a redispatch stub of the method (its row's, or one
// the kernel made for some class).
bool isRedispatchStub(const Method *m, veqMethodProc *procedure);

// The procedure that a class holding procedure for m runs in truth: the
// procedure itself, or, for a redispatch stub, the procedure that the
// sister of the stub's class holds, so that no parent call and no
// dispatch comes back to veqDispatch.
veqMethodProc *pastStubs(const ClassRecord *holder, const Method *m, veqMethodProc *procedure);

// The call layer's layout of the method; NULL when its information is
// malformed.
const veqcall::Layout *callLayoutOf(Method *m);

// --- The class manager --------------------------------------------------------

// A ready class joins the registry under its name (sisters never do); a
// dropped or destroyed class leaves it, and every cell registered for it
// is cleared.
void registerClass(ClassRecord *cls);
void dropClass(ClassRecord *cls);

// The record with a serial number.
ClassRecord *recordBySerial(uint32_t serial);

// --- Building ---------------------------------------------------------------

// The new-method row whose method veqBuildClass2 is adding on this thread,
// when the id names it; else NULL.
const veqMethodDefn *pendingRow(const char *id);

// The layout of the method that a row adds, named name.
MethodLayout layoutForRow(const veqMethodDefn &row, const char *name);

// --- Special methods -------------------------------------------------------

// Takes the root class's procedures of the special methods as the kernel's
// defaults; the bootstrap calls it once the root class has its methods.
void adoptDefaultSpecials(ClassRecord *object);

// A new class's special methods: the kernel's defaults in its table, the
// parents whose bit of inheritVars is set as its direct-init classes, its
// control records. False when memory is exhausted.
bool setUpSpecials(ClassRecord *cls);

// What a block says of them: its direct-init classes, its special
// overrides and its legacy procedures; the control records follow.
bool adoptSpecials(ClassRecord *cls, const VEQ_CIB *cib);

// The id of a special method, as the root class names it.
veqId specialId(unsigned special);

// The block's override of a special method, or NULL.
veqMethodPtr specialOverride(const VEQ_CIB *cib, unsigned special);

// A sister's special methods: its class's, with control records of its own.
bool copySpecials(ClassRecord *sister, const ClassRecord *cls);

// Fills what the block's details say of the special methods: the control
// records and the procedures of the class's new initializers.
void fillSpecialDetails(ClassRecord *cls, const VEQ_CIB *cib, veq3ClassDetails *details);

// --- Objects ----------------------------------------------------------------

// The registry of live objects: renew adds, deallocation removes (and calls
// the release hook before the storage goes back).
void registerObject(const void *object);
void unregisterObject(const void *object);
bool isRegistered(const void *object);

// Zeroed storage for an instance of the class (its allocator, else
// VEQCalloc); NULL, reported, when there is none.
void *allocateInstance(ClassRecord *cls);

// Releases storage that allocateInstance gave for the class.
void releaseInstance(ClassRecord *cls, void *storage);

// Stores the class's table in the storage's first word and registers it.
VEQAny *renewObject(ClassRecord *cls, void *storage);

} // namespace veqk

#endif // VEQ_KERNEL_OBJMODEL_H
