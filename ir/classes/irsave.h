// Writing definitions back to their IR file and removing deleted ones, so
// that processes sharing a file neither lose nor corrupt each other's data.
//
// Every save and every deletion of a file runs in one session, opened by
// the outermost call and joined by the nested ones, under the file's save
// lock and the kernel's critical section. Before anything is written or
// freed, the header's root IID and every record about to be overwritten or
// freed are compared with what this process last read or wrote there (a
// block it allocated and has not written, with its head {length, -11});
// when one differs, another process has changed the file meanwhile:
// nothing is written or freed, the changes stay in memory, and code 9 is
// raised. A record this process never read sound (an IID or length past
// the file's end, a record that does not parse) is damage: nothing is
// written, the blocks allocated for what cannot be written are given back,
// and code 11 is raised. A save lock held elsewhere gives code 8, a block
// that cannot be allocated or a record that cannot be written code 10;
// what was not written keeps its change flag for the next save.
//
// The order of the writes leaves a sound file after each one: every new
// block the session needs is allocated, and the file grown by it, before
// anything else is written (a file that cannot grow gets them back, cut
// back, and code 10, with nothing written); the header then takes a
// signature that matches no state of the name index, the new blocks are
// written, then the records that point at them (the root directory after
// the definitions it names), then the name index, the header's time stamp
// and the index's signature;
// the blocks they replace are freed last, and only when everything before
// succeeded (else they wait for the next session that succeeds). A
// directory, variable record or reference list keeps its block only within
// one page, where a death cannot cut its write in two; a fixed record keeps
// its block whenever it fits, for a write of it cut in two mixes only words
// that point at blocks kept until the end. A definition whose fixed record
// moves carries its new IID, in the
// same session, to its entry in the enclosing directory, its use-list node,
// its members' enclosing IID, its variable record's owner, the reference
// lists that hold it and the name index. The one step this file format
// cannot make atomic is the move of a container's fixed record while it has
// members: they name their enclosing definition one by one.
#ifndef VEQIR_IRSAVE_H
#define VEQIR_IRSAVE_H

#include "irdefs.h"

#pragma GCC visibility push(hidden)

// --- What this process knows of its file's records -------------------------

// A record as this process read it (a fixed record, variable record,
// reference list or directory); its first word is its length.
void irNoteRecord(SubRepository *file, uint32_t iid, const char *record, uint32_t length);
// A block of length bytes this process allocated and has not written.
void irNoteAllocated(SubRepository *file, uint32_t iid, uint32_t length);
// The whole record at iid (its first word is its length, stored in
// *length) as a kernel-allocator copy the caller frees; NULL when it cannot
// be read. Kept from an earlier read while no other process saved the file
// since; read from the file during a session of this process.
char *irReadRecord(SubRepository *file, FILE *stream, uint32_t iid, uint32_t *length);
// What the file's name index answered for the name and kind code while the
// file stayed as it is now; false when nothing is kept.
// The IIDs stay where they are until the next call into the file's cache.
bool irKeptNameHits(SubRepository *file, FILE *stream, const char *name, int32_t kind, const uint32_t **iids,
                    size_t *count);
// Keeps what the index answered, read while the file stayed as it is now.
void irKeepNameHits(SubRepository *file, FILE *stream, const char *name, int32_t kind, const uint32_t *iids,
                    size_t count);
// Whether another process saved the file since this process last asked
// (once per change), with the header's root IID as the file holds it now.
bool irFileChangedSince(SubRepository *file, FILE *stream, uint32_t *root);
// Forgets the records kept, which the next read takes from the file again.
void irForgetRecords(SubRepository *file);
// The file's size as it stood when the records kept were found current.
bool irKnownFileSize(SubRepository *file, FILE *stream, uint64_t *size);
// The header's root IID as this process read or wrote it.
void irNoteRoot(SubRepository *file, uint32_t root);
// Releases what the file object kept (its destructor calls it).
void irFreeSaveState(void *state);

// --- Definitions kept after their last use -------------------------------------
//
// A definition read from the file whose last use is released is parked
// instead of destroyed when it holds no change and the file still stands
// as it was read: out of the use list and its container's entry, as if
// gone, and handed to the next materialisation of its IID while the file
// stays so. Any change seen (another process's save, a session of this
// one) leaves the parked definitions stale: never handed out again, and
// destroyed at the next lookup through the repository or when the file
// closes.

// The definition was read from the file in the state known now.
void irNoteMaterialised(SubRepository *file, Contained *definition);
// Parks the definition at iid; false when it must be destroyed instead.
bool irParkDefinition(SubRepository *file, Contained *definition, uint32_t iid);
// The definition parked at iid while the file stands as it was; it stays
// parked until irUnparkDefinition.
Contained *irParkedDefinition(SubRepository *file, FILE *stream, uint32_t iid);
void irUnparkDefinition(SubRepository *file, Contained *definition, uint32_t iid);
// The definition is being destroyed: nothing of it is kept.
void irForgetDefinition(SubRepository *file, Contained *definition, uint32_t iid);
// Takes the parked definitions out and destroys each: the stale ones, or
// all of them.
void irTakeParked(SubRepository *file, bool all, void (*destroy)(Contained *));
// Destroys them (defined with the definitions' life).
void irDropParkedDefinitions(SubRepository *file, bool all);

// --- Sessions -------------------------------------------------------------------

class IRSession;

// The session under way on the file, or NULL.
IRSession *irSessionOf(SubRepository *file);

// Whether the session's file takes updates; a session of a file that takes
// none writes, frees and raises nothing.
bool irSessionWrites(IRSession *session);
// The stream of the session's file, opened for update when it takes updates.
FILE *irSessionStream(IRSession *session);

// A new block; 0, with code 10 noted, when none can be had.
uint32_t irSessionAllocate(IRSession *session, uint32_t length);
// Writes the record (its first word is its length); false, with code 10
// noted, when it cannot.
bool irSessionWrite(IRSession *session, uint32_t iid, const char *record);
// Whether the block at iid is one this process allocated and has not
// written.
bool irSessionUnwritten(IRSession *session, uint32_t iid);
// What the owner of a record takes back should its write turn out never to
// have reached the file: take is called with the owner, the blocks the
// write came with (0: none) and the owner's flags.
struct IRRecovery {
    void (*take)(IRSession *session, const IRRecovery &recovery) = nullptr;
    void *owner = nullptr;
    uint32_t blocks[2] = {};
    uint32_t flags = 0;
};
// irSessionWrite for a record in a block irSessionUnwritten answers for
// (other blocks are written as irSessionWrite writes them): what the file
// holds there is no record yet, so the write may be held back, with others
// in the order they were made (blocks appended at the file's end, which
// nothing reaches yet, go first). It reaches the file before the session's
// next read, its next write made with irSessionWrite returns, or the
// allocator lock goes. With a recovery, the recovery is taken at the
// session's end when the record did not reach the file (the session has
// then failed); without one, a later record of the same owner's, written
// after it, must take it back.
bool irSessionWriteUnreached(IRSession *session, uint32_t iid, const char *record,
                             const IRRecovery *recovery = nullptr);
// Frees a block this session allocated that nothing reaches when it still
// holds what the session wrote there; else forgets it.
void irSessionGiveBack(IRSession *session, uint32_t iid);
// Frees at once a block this session allocated that nothing reaches.
void irSessionDiscard(IRSession *session, uint32_t iid);
// A block that the records written in this session no longer reach: freed
// last, when the session succeeded.
void irSessionRetire(IRSession *session, uint32_t iid);
// A pair whose entry left the name index's view (a moved or renamed
// definition's old pair): deleted from the index before the session adds.
void irSessionIndexRemoval(IRSession *session, const char *name, int32_t kind, uint32_t iid);
// Notes code 10: the session then frees nothing and leaves the index alone.
// With a container, its directory is the record that failed.
void irSessionFailed(IRSession *session, Container *directory = nullptr);

// A directory the container wrote in this session at after, in place of the
// one at before (0: none); fresh when after was allocated here. The owner
// settles it once it tried to write the record that points at the
// directory: when that was written, the old directory is retired; else the
// container points at before again, is marked changed, and a fresh block is
// freed.
void irSessionDirectoryWritten(IRSession *session, Container *container, uint32_t before, uint32_t after,
                               bool fresh);
void irSessionSettleDirectory(IRSession *session, Container *container, Environment *ev, bool ownerWritten);
// Whether the container's directory could not be written in this session.
bool irSessionDirectoryFailed(IRSession *session, Container *container);

// --- Plans ------------------------------------------------------------------------

enum class IRRecordAction {
    None,    // not written
    InPlace, // rewritten in its block
    New,     // written in a new block; the old one, if any, is retired
    Drop,    // its block is retired (an empty reference list or directory)
};

// What a save will do with a definition's records, from its change flags
// and the marks a planner adds: the variable record (rewritten also when
// the fixed record moves, for its owner word), the reference list, the
// fixed record (rewritten when anything it points at moves, and moved when
// it outgrows its block), with the sizes they need.
struct IRPlanMarks {
    bool fixed = false;
    bool variable = false;
    bool references = false;
    bool directory = false;
};
struct IRRecordPlan {
    IRRecordAction variable = IRRecordAction::None;
    IRRecordAction references = IRRecordAction::None;
    IRRecordAction fixed = IRRecordAction::None;
    uint32_t variableSize = 0;
    uint32_t referencesSize = 0;
    uint32_t fixedSize = 0;
    // A size the file format cannot hold: nothing can be written.
    bool unsaveable = false;
};
IRRecordPlan irPlanRecords(Contained *definition, Environment *ev, FILE *stream,
                           const IRPlanMarks &marks = {});

// What a save will do with a container's directory, and its size.
IRRecordAction irPlanDirectory(Container *container, Environment *ev, FILE *stream, uint32_t *size);

// --- What the classes call ----------------------------------------------------------

// Saves the file: every changed definition of its use list and its root
// directory, the name index and the header (the file's save).
void irSaveFile(SubRepository *file, Environment *ev);

// The owners' order of a definition that is also a container: when its
// directory changed, the fixed part is marked, the directory written and
// its change flag cleared (kept when the write failed); then containedSave
// (the class's parent save of Contained) writes the definition's records,
// and the directory is settled by whether the fixed record was written.
// Outside a session the whole file is saved.
boolean irSaveContainerDefinition(Contained *definition, Environment *ev,
                                  boolean (*containedSave)(Contained *, Environment *));

// The deletion of a definition or of a container's members, from its first
// step to its last: every deleteFromIR and deleteContainerFromIR opens one
// before anything else and does nothing when it does not proceed. It holds
// a use of the definition throughout, so that the release of its contents
// entry cannot destroy it midway. The outermost one takes the save lock
// (code 8 when held elsewhere: nothing is deleted) and, at its end, checks
// the records to be freed and the directories to be rewritten (code 9:
// nothing written, the changes stay in memory and their records wait for
// the next save), rewrites the directories the deletion changed, deletes
// the names from an index in step, stamps the header and frees the records.
class IRDeletion {
public:
    IRDeletion(Contained *definition, Environment *ev);
    IRDeletion(Container *container, Environment *ev);
    ~IRDeletion();
    IRDeletion(const IRDeletion &) = delete;
    IRDeletion &operator=(const IRDeletion &) = delete;

    bool proceeds() const { return session_ != nullptr; }
    // A container whose contents the deletion changes: rewritten at the end
    // unless it is deleted itself.
    void touch(Container *container);
    // A record of a deleted definition: freed at the end (0: none).
    void retire(uint32_t iid);
    // A deleted definition's pair in the name index.
    void indexRemoval(const char *name, int32_t kind, uint32_t iid);

private:
    void open(SubRepository *file);

    Environment *ev_;
    Contained *held_ = nullptr;
    IRSession *session_ = nullptr;
    bool outermost_ = false;
};

// What a contents entry held before irCarryEntry changed it.
struct IRCarried {
    char *formerName = nullptr; // its name before (VEQMalloc; the caller frees it)
    int32_t kind = 0;
    bool changed = false; // whether its IID or name changed
};
// Carried by a definition whose fixed record was written (moved from
// oldIid, or renamed): the container's entry for oldIid takes the
// definition's IID and name, and the container is marked changed when it
// did change; false when the container holds no entry for oldIid.
bool irCarryEntry(Container *container, Environment *ev, uint32_t oldIid, Contained *definition,
                  IRCarried *carried);
// The use-list node of the definition takes its new IID.
void irUseListMoved(SubRepository *file, Contained *definition, uint32_t iid);
// Raises "::Repository::irOpenError" with the code for the file.
void irRaiseFileError(Environment *ev, int32_t code, SubRepository *file);
// Where the file object keeps what saves keep between calls.
void **irSaveStateSlot(SubRepository *file);

#pragma GCC visibility pop

#endif // VEQIR_IRSAVE_H
