// The helpers the definition and container classes share, the class table
// of the library, and the common routines over definition objects.
#include <algorithm>
#include <atomic>
#include <iterator>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "irdefs.h"

#include "attribdf.xh"
#include "constdef.xh"
#include "excptdef.xh"
#include "intfacdf.xh"
#include "moduledf.xh"
#include "operatdf.xh"
#include "paramdef.xh"
#include "repostry.xh"
#include "typedef.xh"

#include "ircommon.h"

char irRootId[] = "::";

namespace {

// Answers false for a null object or a null class object, so the tests below can run before the
// library's classes exist without calling veqIsA.
bool isA(void *object, VEQClass *cls) {
    return object != nullptr && cls != nullptr && static_cast<VEQObject *>(object)->veqIsA(cls);
}

// IRDEBUG as the process first found it: whether each letter is in it.
struct DebugSetting {
    // Set with release only after the letter table is filled, so a thread that sees true on an
    // acquire load also sees the finished table.
    std::atomic<bool> read{false};
    std::mutex lock;
    // Indexed by the letter's unsigned char value, so every byte value from 0 to 255 has a slot.
    bool letters[256] = {};
};
DebugSetting g_debug;

// Kind codes 0 to 7: the class of each, for those the library builds.
using ClassMaker = VEQClass *(*)();
#define IR_CLASS_MAKER(name)                                                                              \
    [] { return static_cast<VEQClass *>(name##NewClass(name##_MajorVersion, name##_MinorVersion)); }
// The index is the stored kind code: ConstantDef 0, TypeDef 1, ExceptionDef 2, InterfaceDef 3,
// ModuleDef 4, AttributeDef 5, OperationDef 6, ParameterDef 7. irGatherSubclasses relies on 3 and
// 4, so entries cannot be reordered.
const ClassMaker kKindClasses[] = {
    IR_CLASS_MAKER(ConstantDef), IR_CLASS_MAKER(TypeDef),      IR_CLASS_MAKER(ExceptionDef),
    IR_CLASS_MAKER(InterfaceDef), IR_CLASS_MAKER(ModuleDef),   IR_CLASS_MAKER(AttributeDef),
    IR_CLASS_MAKER(OperationDef), IR_CLASS_MAKER(ParameterDef),
};
constexpr int32_t kKinds = sizeof kKindClasses / sizeof kKindClasses[0];
// Static storage starts every slot at NULL, so each kind uses its table class until irSetKindClass
// fills the slot.
VEQClass *g_kindOverride[kKinds];

// The library's classes in creation order: parents before their children.
const ClassMaker kClassTable[] = {
    IR_CLASS_MAKER(Contained),    IR_CLASS_MAKER(Container),    IR_CLASS_MAKER(ModuleDef),
    IR_CLASS_MAKER(SubRepository), IR_CLASS_MAKER(TypeDef),     IR_CLASS_MAKER(ExceptionDef),
    IR_CLASS_MAKER(ConstantDef),  IR_CLASS_MAKER(AttributeDef), IR_CLASS_MAKER(ParameterDef),
    IR_CLASS_MAKER(OperationDef), IR_CLASS_MAKER(InterfaceDef), IR_CLASS_MAKER(Repository),
};
#undef IR_CLASS_MAKER

// The visited set of the outermost walk active on this thread, NULL while no walk is active;
// IRWalk objects nested inside it share this set.
thread_local IRVisited<void *> *t_walked = nullptr;

} // namespace

_IDL_SEQUENCE_string irBaseInterfaces(Environment *ev, Contained *definition) {
    using Getter = _IDL_SEQUENCE_string VEQLINK(Contained *, Environment *);
    // The method id is looked up once per process. A zero id, a class without the method, or a
    // null class gives the empty sequence below.
    static veqId id = veqIdFromString("_get_base_interfaces");
    VEQClass *cls = definition->veqGetClass();
    veqMethodPtr procedure = cls && id ? cls->veqLookupMethod(id) : nullptr;
    if (!procedure)
        return {0, 0, nullptr};
    // The method is called with the receiver first and the Environment second, which is the order
    // the Getter type gives.
    return reinterpret_cast<Getter *>(procedure)(definition, ev);
}

bool irIsContained(void *object) { return isA(object, _Contained); }

bool irIsContainer(void *object) { return isA(object, _Container); }

bool irIsSubRepository(void *object) { return isA(object, _SubRepository); }

SubRepository *irFileOf(Environment *ev, Container *container) {
    if (irIsSubRepository(container))
        return irAs<SubRepository>(container);
    if (!irIsContained(container))
        return nullptr;
    // A definition whose repository is not a file object also gives NULL.
    Container *file = irAs<Contained>(container)->_get_repository(ev);
    return irIsSubRepository(file) ? irAs<SubRepository>(file) : nullptr;
}

FILE *irStreamOf(Environment *ev, SubRepository *file) {
    return file ? static_cast<FILE *>(file->_get_filehandle(ev)) : nullptr;
}

bool irDebugOption(char letter) {
    // Fast path: an acquire load. The slow path checks the flag again under the lock, so only one
    // thread reads the environment.
    if (!g_debug.read.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> guard(g_debug.lock);
        if (!g_debug.read.load(std::memory_order_relaxed)) {
            const char *value = std::getenv("IRDEBUG");
            // The table is cleared before it is filled, so a read after irResetDebugOptions drops
            // letters no longer set.
            std::fill(std::begin(g_debug.letters), std::end(g_debug.letters), false);
            // For example, IRDEBUG="ux" marks 'u' and 'x'. An unset or empty variable leaves every
            // letter false, and '\0' is never marked because the scan stops at the terminator.
            for (const char *at = value ? value : ""; *at; ++at)
                g_debug.letters[static_cast<unsigned char>(*at)] = true;
            g_debug.read.store(true, std::memory_order_release);
        }
    }
    return g_debug.letters[static_cast<unsigned char>(letter)];
}

void veqir::irResetDebugOptions() {
    std::lock_guard<std::mutex> guard(g_debug.lock);
    // Only the flag is cleared; the next irDebugOption call refills the table under the same lock.
    g_debug.read.store(false, std::memory_order_release);
}

VEQClass *irClassOfKind(int32_t kind) {
    if (kind < 0 || kind >= kKinds)
        return nullptr;
    if (g_kindOverride[kind])
        return g_kindOverride[kind];
    // Calls the table's maker each time no override is set.
    return kKindClasses[kind] ? kKindClasses[kind]() : nullptr;
}

octet irKindOf(VEQObject *definition) {
    if (!definition)
        return IR_KIND_UNKNOWN;
    VEQClass *cls = definition->veqGetClass();
    // Compares class pointers in kind order and takes the first match. A null class skips the scan
    // and falls back to the class name.
    for (int32_t kind = 0; kind < kKinds; ++kind)
        if (cls && irClassOfKind(kind) == cls)
            return static_cast<octet>(kind);
    return irKindFromClassName(definition->veqGetClassName());
}

void veqir::irSetKindClass(int32_t kind, VEQClass *cls) {
    // A kind outside 0 to 7 is ignored.
    if (kind >= 0 && kind < kKinds)
        g_kindOverride[kind] = cls;
}

void irCreateClasses() {
    // Parents come first, so each class is created after the classes it derives from.
    for (ClassMaker make : kClassTable)
        make();
}

// With no walk active on the thread, this walk's own set becomes the thread's set. A nested walk
// adds to that set, so a container entered anywhere in the chain is not entered again.
IRWalk::IRWalk(void *container) : outermost_(t_walked == nullptr) {
    if (outermost_)
        t_walked = &own_;
    walked_ = t_walked;
    // Marks the starting container, so a directory that names it does not lead back into it.
    walked_->insert(container);
}

IRWalk::~IRWalk() {
    // Only the outermost walk clears the pointer. Walks must end in the reverse order they began,
    // because nested walks point at the outermost walk's own_.
    if (outermost_)
        t_walked = nullptr;
}

char *irFindModifier(Environment *ev, VEQObject *object, const char *name) {
    // A present modifier without a value gets this shared "" rather than NULL, so callers can tell
    // present from absent; callers must not write to it.
    static char empty[] = "";
    if (!irIsContained(object) || !name)
        return nullptr;
    Contained_veqModifierList modifiers = irAs<Contained>(object)->_get_veqModifiers(ev);
    for (unsigned long i = 0; modifiers._buffer && i < modifiers._length; ++i) {
        const Contained_veqModifier &m = modifiers._buffer[i];
        // With duplicate names, the first match wins.
        if (m.name && std::strcmp(m.name, name) == 0)
            return m.value ? m.value : empty;
    }
    return nullptr;
}

boolean irIsSuppressed(Environment *ev, VEQObject *object) {
    // Enclosing chains end at the file object: materialisation refuses loops.
    while (irIsContained(object)) {
        if (irFindModifier(ev, object, "veqsuppress"))
            return TRUE;
        // The climb stops at the first object that is not Contained, such as the file object or
        // NULL.
        object = irAs<Contained>(object)->_get_defined_in_obj(ev);
    }
    return FALSE;
}

boolean irAddToObjectListRaw(unsigned long *maximum, unsigned long *length, void ***buffer, Environment *ev,
                             VEQObject *object) {
    if (!object)
        return FALSE;
    // A linear scan: an object already in the list answers TRUE without gaining another use.
    for (unsigned long i = 0; *buffer && i < *length; ++i)
        if ((*buffer)[i] == object)
            return TRUE;
    if (*length >= *maximum || !*buffer) {
        // For example, the first growth gives 25 slots, a full list of 25 grows to 125, and then
        // to 225.
        unsigned long grown = *buffer && *maximum > 0 ? *maximum + 100 : 25;
        void *block = *buffer ? VEQRealloc(*buffer, grown * sizeof(void *)) : VEQMalloc(grown * sizeof(void *));
        // On failure the list's fields stay as they were.
        if (!block)
            return FALSE;
        // A list without a buffer counts as empty, whatever its length said.
        if (!*buffer)
            *length = 0;
        *buffer = static_cast<void **>(block);
        *maximum = grown;
    }
    (*buffer)[(*length)++] = object;
    if (irIsContained(object))
        irAs<Contained>(object)->incrementUseCount(ev);
    return TRUE;
}

void irGatherSubclasses(Container *container, Environment *ev, const char *id, _IDL_SEQUENCE_Contained *result) {
    IRWalk walk(container);
    for (unsigned long i = 0;; ++i) {
        // The list is fetched anew on each step and its current length is checked, so a list that
        // changes between steps is not read past its end.
        Container_ContentsList *list = container->_get_mycontents(ev);
        if (!list || i >= list->_length)
            return;
        Container_ContentsEntry *entry = &list->_buffer[i];
        if (entry->kind == 4) {
            Contained *member = irEntryObject(ev, container, entry);
            if (irIsContainer(member) && walk.firstVisit(member))
                irAs<Container>(member)->gatherSubclasses(ev, const_cast<char *>(id), result);
        } else if (entry->kind == 3) {
            Contained *member = irEntryObject(ev, container, entry);
            if (!member || !id)
                continue;
            _IDL_SEQUENCE_string bases = irBaseInterfaces(ev, member);
            for (unsigned long b = 0; bases._buffer && b < bases._length; ++b)
                if (bases._buffer[b] && std::strcmp(bases._buffer[b], id) == 0) {
                    irAddToObjectList(result, ev, member);
                    break;
                }
        }
    }
}
