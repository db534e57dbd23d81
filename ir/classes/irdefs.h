// What the definition and container classes share: casts between their
// bindings, the file object of a container and the store's view of it, the
// use list, the classes that materialise each kind code, the walks that
// visit every container once, the IRDEBUG letters of definition life, and
// the common routines over definition objects (modifier lookup,
// suppression, object lists, derived interfaces).
#ifndef VEQIR_IRDEFS_H
#define VEQIR_IRDEFS_H

// A source includes the C++ library's headers before any binding: the
// short class-object names of the bindings (_Container) would rename the
// library's template parameters.
#include <cstdint>
#include <cstdio>

#include "irtable.h"

#include "containd.xh"
#include "containr.xh"
#include "subrepos.xh"

#include "irbase.h"
#include "irsys.h"

// None of this leaves the library.
#pragma GCC visibility push(hidden)

// Every binding's object is the same object: a class with two parents keeps
// one pointer for all of them, so these casts never adjust it.
template <typename To, typename From> To *irAs(From *object) {
    return static_cast<To *>(static_cast<void *>(object));
}

bool irIsContained(void *object);
bool irIsContainer(void *object);
bool irIsSubRepository(void *object);

// The file object of a container: the container itself when it is one,
// else the repository of the definition it is; NULL for anything else.
SubRepository *irFileOf(Environment *ev, Container *container);

// The stream of a file object as the store takes it.
FILE *irStreamOf(Environment *ev, SubRepository *file);

// The store's view of a file object, for the span of one call.
class IRSubFile final : public IRFileObject {
public:
    explicit IRSubFile(SubRepository *file) : file_(file) {}
    boolean allowUpdates(Environment *ev) override;
    FILE *establishUpdateMode(Environment *ev) override;
    FILE *filehandle(Environment *ev) override;
    IRMallocInfo *mallocInfo(Environment *ev) override;
    void setMallocInfo(Environment *ev, IRMallocInfo *info) override;
    void appended(Environment *ev, uint64_t start, uint64_t end) override;

private:
    SubRepository *file_;
};

// A node of a file's use list (from VEQMalloc): a definition of the file
// that is in memory, its IID, and the identifier token of its id without
// the leading "::".
struct IRUseNode {
    Contained *def;
    uint32_t iid;
    veqId idToken;
    IRUseNode *next;
};

// A private Environment for inner calls, its exception released at the
// end of the scope.
class IRPrivateEnv {
public:
    IRPrivateEnv() = default;
    ~IRPrivateEnv() { veqExceptionFree(&ev_); }
    IRPrivateEnv(const IRPrivateEnv &) = delete;
    IRPrivateEnv &operator=(const IRPrivateEnv &) = delete;
    Environment *get() { return &ev_; }

private:
    Environment ev_{};
};

// Whether IRDEBUG holds the letter; the setting is read once per process.
bool irDebugOption(char letter);

// Prints the use list of a file when IRDEBUG holds "u".
void irDumpUseList(SubRepository *file);

// The class whose objects a stored kind code (0 to 7) materialises, made on
// first need; NULL for a kind whose class this library does not build.
VEQClass *irClassOfKind(int32_t kind);

// The kind code a definition is stored under: the kind whose class it is
// an instance of, else the kind its class name gives (IR_KIND_UNKNOWN for
// no definition class).
octet irKindOf(VEQObject *definition);

// Creates every class of the library in the order of its class table.
void irCreateClasses();

// The containers that one walk over nested contents has entered, kept per
// thread from the outermost walk on: a damaged file whose directories name
// their own containers is still walked to an end.
class IRWalk {
public:
    explicit IRWalk(void *container);
    ~IRWalk();
    IRWalk(const IRWalk &) = delete;
    IRWalk &operator=(const IRWalk &) = delete;
    // True, and the container is marked, the first time this walk meets it.
    bool firstVisit(void *container) { return walked_->insert(container); }

private:
    IRVisited<void *> own_;
    IRVisited<void *> *walked_;
    bool outermost_;
};

// The value of the modifier name of a definition: "" when it has no value,
// NULL when the definition lacks it or the object is no definition.
char *irFindModifier(Environment *ev, VEQObject *object, const char *name);

// Whether the definition, or one enclosing it, carries "veqsuppress".
boolean irIsSuppressed(Environment *ev, VEQObject *object);

// Appends an object to an object list unless it is NULL or already there; a
// definition gains one use for the list's receiver. TRUE when the object is
// in the list afterwards.
boolean irAddToObjectListRaw(unsigned long *maximum, unsigned long *length, void ***buffer, Environment *ev,
                             VEQObject *object);
template <typename Sequence> boolean irAddToObjectList(Sequence *list, Environment *ev, void *object) {
    return irAddToObjectListRaw(&list->_maximum, &list->_length, reinterpret_cast<void ***>(&list->_buffer), ev,
                                static_cast<VEQObject *>(object));
}

// The base interfaces of an interface, asked by name so that any class
// answering them takes part; none when its class has no such method. The
// buffer stays the definition's.
_IDL_SEQUENCE_string irBaseInterfaces(Environment *ev, Contained *definition);

// Appends every interface of the container, and of the modules in it at
// any depth, that names id among its base interfaces.
void irGatherSubclasses(Container *container, Environment *ev, const char *id, _IDL_SEQUENCE_Contained *result);

// The definition of a contents entry, materialised into the entry when it
// holds none (the entry's cache takes no use); NULL when it cannot be made.
Contained *irEntryObject(Environment *ev, Container *container, Container_ContentsEntry *entry);

// Whether the contents entry of the definition's container holds a use of
// it: addToContents gives one, a materialised entry caches its object
// without one, and removeFromContents gives back only one the entry holds.
bool irEntryHoldsUse(Contained *definition);
// Re-reads the contents of a container without changes of its own from the
// directory at iid, keeping the objects of the entries that stay; false
// when the list stays as it was.
bool irRefreshContents(Container *container, Environment *ev, uint32_t iid);
// Brings the contents this process holds of the file up to what another
// process saved since this process last looked.
void irFollowFile(SubRepository *file, Environment *ev);
void irSetEntryHoldsUse(Contained *definition, bool holds);

// The container that takes a new definition or answers a stored one: the
// last file of the master of a Repository (or of a copy's master) when the
// repository has files, else the container itself.
Container *irContainerForDefinitions(Environment *ev, Container *container);

// The root identifier "::" that definitions at the top of a file answer.
extern char irRootId[];

namespace veqir {
// Materialises a kind code with a class of the caller's (NULL: the
// library's own again); for tests of kinds whose classes come later.
void irSetKindClass(int32_t kind, VEQClass *cls);

// What a definition keeps to itself, for tests.
struct IRDefinitionState {
    unsigned long useCount;
    long fixedSize;
    long definedInIid;
    long variableIid;
    long referenceListIid;
    bool fixedChanged;
    bool variableChanged;
    bool referenceListChanged;
};
IRDefinitionState irDefinitionState(Contained *definition);

// Whether a file object created its file, and the length its own writes
// gave it, for tests.
bool irCreatedHere(SubRepository *file, long *length);

// Reads IRDEBUG again at the next test of a letter, as a new process does.
void irResetDebugOptions();

// Arms the stale-index warning again and forgets the last file opened, as a
// new process finds them.
void irResetStaleWarning();
} // namespace veqir

#pragma GCC visibility pop

#endif // VEQIR_IRDEFS_H
