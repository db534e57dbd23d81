// The per-class state of the implementation-binding emitter: modifiers of
// the class, its reintroduced methods, its initializers in release order,
// the methods it inherits and the classes whose initializers it calls
// directly.
#include "ih.h"

#include <cstdlib>
#include <cstring>

namespace veqih {
namespace {

// Minimum number of slots in an initializer list, even when the class has fewer initializers.
constexpr int kInitialInitializerRoom = 100;
// Name used when neither the release node nor its entry has one.
char g_noName[] = "no_name";

// A release-order node's name: the node's own, else its entry's.
const char *releaseName(const char *name, Entry *entry) {
    if (name != nullptr)
        return name;
    return entry != nullptr && entry->name != nullptr ? entry->name : g_noName;
}

// Moves the initializer named name (from position front on) to position
// front; answers the new front.
int moveToFront(Entry **list, int count, int front, const char *name) {
    // The search starts at front, so entries already placed are never moved again. For example,
    // with [A,B,C], front 0 and name C, the list becomes [C,A,B] and 1 is returned. A name that is
    // not found leaves front unchanged.
    for (int i = front; i < count; ++i) {
        if (!sameText(list[i]->name, name))
            continue;
        Entry *found = list[i];
        // memmove, because the shifted range overlaps its destination.
        std::memmove(list + front + 1, list + front, static_cast<size_t>(i - front) * sizeof(Entry *));
        list[front] = found;
        return front + 1;
    }
    return front;
}

// The initializers named in the release order come first, in its order;
// the others follow in their old order.
void orderByRelease(Entry *cls, Entry **list, int count) {
    // A class without a release order keeps its declaration order.
    ReleaseOrderHead *head = cls->u.cls.releaseOrder;
    if (head == nullptr)
        return;
    int front = 0;
    // The head node itself may carry the first name.
    if (head->name != nullptr || head->entry != nullptr)
        front = moveToFront(list, count, front, releaseName(head->name, head->entry));
    // The walk stops at the first node with neither a name nor a value.
    for (AttNode *node = head->next; node != nullptr && (node->name != nullptr || node->value != nullptr);
         node = node->next)
        front = moveToFront(list, count, front, releaseName(node->name, reinterpret_cast<Entry *>(node->value)));
}

// Methods marked init; overrides only when withOverrides is set; never methods owned by VEQObject.
bool isInitializer(Entry *m, bool withOverrides) {
    return has(m, "init") && (withOverrides || m->type != VEQTOverrideMethodE) &&
           !sameText(nameOf(m->u.method.ownerClass), "VEQObject");
}

} // namespace

// Counts the matching initializers, allocates at least kInitialInitializerRoom zeroed slots, fills
// them in method order and then applies the release order. The caller frees the list.
Entry **initializerList(Entry *cls, bool withOverrides, int *count) {
    int n = 0;
    for (Entry *m = cls->u.cls.methods; m != nullptr; m = m->u.method.next)
        n += isInitializer(m, withOverrides) ? 1 : 0;
    int room = n > kInitialInitializerRoom ? n : kInitialInitializerRoom;
    auto *list = static_cast<Entry **>(veqtvqalloc(sizeof(Entry *) * static_cast<size_t>(room), 1));
    n = 0;
    for (Entry *m = cls->u.cls.methods; m != nullptr; m = m->u.method.next)
        if (isInitializer(m, withOverrides))
            list[n++] = m;
    orderByRelease(cls, list, n);
    *count = n;
    return list;
}

namespace {

void collectInherited(ClassState *s) {
    for (Mlist *base = s->cls->u.cls.bases; base != nullptr; base = base->next) {
        Entry *parent = parentOf(base);
        // Only bases with exactly one ancestor path to this class contribute inherited methods;
        // each method is recorded with its owner class's name.
        if (parent == nullptr || ancestorPathCount(base->entry, s->cls) != 1)
            continue;
        Mlist *methods = inheritedMethodList(s->cls, parent);
        for (Mlist *node = methods; node != nullptr; node = node->next)
            s->inherited = addInheritedMethod(s->inherited, node->entry,
                                              const_cast<char *>(nameOf(node->entry->u.method.ownerClass)));
        // The temporary method list is freed once its entries are recorded.
        veqtfreeMlist(methods);
    }
}

// The last element of the null-terminated scopedName array, else the plain name.
const char *lastComponent(Entry *entry) {
    const char *last = nullptr;
    for (int i = 0; entry->scopedName != nullptr && entry->scopedName[i] != nullptr; ++i)
        last = entry->scopedName[i];
    return last != nullptr ? last : nameOf(entry);
}

// "directinitclasses", else the parents the mask selects joined by commas.
void collectDirectInit(ClassState *s) {
    // An explicit directinitclasses modifier wins, and one given without a value yields empty
    // text. Both cases set needDirectInitArray.
    const char *given = veqtgetatt(s->cls, "directinitclasses");
    if (given != nullptr) {
        s->directInitText = veqtstringFmt("%s", VEQT_NOVALUE(given) ? "" : given);
        s->needDirectInitArray = 1;
    } else {
        // One byte for the terminator plus each parent name with a comma. This is an upper bound,
        // since unselected parents are left out.
        size_t length = 1;
        for (Mlist *base = s->cls->u.cls.bases; base != nullptr; base = base->next)
            if (Entry *parent = parentOf(base))
                length += std::strlen(lastComponent(parent)) + 1;
        s->directInitText = static_cast<char *>(veqtvqalloc(length, 1));
        int i = 0;
        // Here i is 0-based, so base 0 uses the bit of value 1, the same bit writeParentCalls
        // reads at position 1.
        for (Mlist *base = s->cls->u.cls.bases; base != nullptr; base = base->next, ++i) {
            Entry *parent = parentOf(base);
            if (parent == nullptr)
                continue;
            // A parent that is unselected, or past the 32nd, is left out of the text and makes the
            // direct-init array necessary.
            if (i >= 32 || (s->directMask & (static_cast<uint32_t>(1) << i)) == 0) {
                s->needDirectInitArray = 1;
                continue;
            }
            if (s->directInitText[0] != '\0')
                std::strcat(s->directInitText, ",");
            std::strcat(s->directInitText, lastComponent(parent));
        }
    }
    s->directInit._length = 0;
    s->directInit._buffer = nullptr;
    // Empty text leaves directInit as an empty sequence.
    if (s->directInitText[0] == '\0')
        return;
    s->directInit = veqttcSeqFromListString(s->directInitText);
    // Each item is trimmed to its first word. Leading blanks are skipped and the text is cut at
    // the next blank, so " A B" becomes "A".
    for (unsigned long k = 0; k < s->directInit._length; ++k) {
        char *item = s->directInit._buffer[k];
        while (*item == ' ')
            ++item;
        if (char *blank = std::strchr(item, ' '))
            *blank = '\0';
        s->directInit._buffer[k] = item;
    }
}

// A modifier that names a C function: present with a value.
const char *functionName(Entry *cls, const char *modifier) {
    return valueOf(cls, modifier);
}

} // namespace

void setUp(ClassState *s, Entry *cls, FILE *out, const Dialect *dialect) {
    // Zeroing first leaves every field not set below (hasData, importExport, overrideFlags,
    // pendingClassInits) null or zero.
    std::memset(s, 0, sizeof *s);
    s->dialect = dialect;
    s->out = out;
    s->cls = cls;
    s->className = nameOf(cls);
    Entry *meta = cls->u.cls.meta;
    s->metaClass = meta != nullptr ? meta->u.meta.metaClass : nullptr;
    // The meta name falls back to VEQClass when the class names no metaclass.
    s->metaName = meta != nullptr && meta->name != nullptr ? meta->name : "VEQClass";
    s->noVaDefault = veqtgetgatt("novadefault") != nullptr;
    s->classInit = functionName(cls, "classinit");
    s->classUninit = functionName(cls, "classuninit");
    s->classAllocate = functionName(cls, "veqallocate");
    s->classDeallocate = functionName(cls, "veqdeallocate");
    s->ppc = veqtgetgatt("ppc") != nullptr;
    s->shadowOf = valueOf(cls, "shadow");
    s->fastInit = sameText(veqtgetatt(cls, "initstyle"), "fast");
    s->directMask = directInitMask(cls);
    const char *prefix = valueOf(cls, "functionprefix");
    s->prefix = prefix != nullptr ? prefix : "";
    s->noMPlans = has(cls, "nomplans") || veqtgetgatt("nomplans") != nullptr;
    s->kernelBoot = veqtgetgatt("veqboot") != nullptr;
    s->unsharedMeta = !has(cls, "sharedmetadata");
    // Only the presence of the __PX9__ environment variable matters, not its value.
    s->segmentPragmas = std::getenv("__PX9__") != nullptr;
    s->fileStem = cls->u.cls.fileStem != nullptr ? cls->u.cls.fileStem : veqtfileStem;
    // The lowercase copy is made from the global veqtfileStem, not from s->fileStem.
    s->fileStemLower = static_cast<char *>(veqtvqalloc(std::strlen(veqtfileStem) + 1, 1));
    veqtdbcslowercase(veqtfileStem, s->fileStemLower);
    s->legacyInit = nullptr;
    s->legacyUninit = nullptr;
    s->reintroduced = veqtGetReintroducedMethods(cls);
    s->initializers = initializerList(cls, false, &s->initializerCount);
    // These two run last: they read cls and directMask, which are set above.
    collectInherited(s);
    collectDirectInit(s);
}

void tearDown(ClassState *s) {
    // The reintroduced strings are freed first, then the buffer holding them, in the block list
    // below.
    for (unsigned long i = 0; i < s->reintroduced._length; ++i)
        veqtvqfree(s->reintroduced._buffer[i], nullptr);
    void *blocks[] = {s->reintroduced._buffer, s->initializers, s->directInitText, s->directInit._buffer,
                      s->fileStemLower,       s->importExport, s->legacyInit,     s->legacyUninit};
    for (void *block : blocks)
        veqtvqfree(block, nullptr);
    for (PendingInit *p = s->pendingClassInits; p != nullptr;) {
        PendingInit *next = p->next;
        veqtvqfree(p, nullptr);
        p = next;
    }
    // The state is zeroed again, so stale pointers do not remain in it.
    std::memset(s, 0, sizeof *s);
}

} // namespace veqih
