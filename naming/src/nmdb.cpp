// The naming database: records in one B-tree file per database name, with
// open handles shared through the handle cache, and the encoders and
// decoders of the values the naming service keeps. Nothing is raised: each
// failure is logged and shows in the result.
#define VEQ_SourceUnit "nmdb"
#include "nmdbimpl.h"

#include "dbhcache.h"
#include "nmlog.h"
#include "vequ2.xh"
#include "veqbt.h"
#include "veqtc.h"

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using nmflt::kDatabaseCreateError;
using nmflt::kDatabaseError;
using nmflt::kDatabaseOpenError;
using nmflt::kInternalError;
using nmflt::kTypeCodeError;

// Both cache settings reach dbhcache_init only once, through gCacheOnce and initCache.
constexpr unsigned long kBuckets = 40;
constexpr unsigned long kBucketLimit = 10;
// The typed-value text of a boolean and of a binding type of one digit.
constexpr unsigned long kFlagText = 3;

// Guards initCache so the handle cache is set up by the first nmdbOpen or nmdbExists call,
// whichever comes first, and never again.
veqOnce gCacheOnce = VEQ_ONCE_INIT;

void VEQLINK initCache() { dbhcache_init(kBuckets, kBucketLimit); }

// db_handle is stored untyped in the state record, and this is where it is read back as a B-tree
// handle.
bdb_handle *handleOf(const nmdbState *s) { return static_cast<bdb_handle *>(s->db_handle); }

// A failure to take or give back the mutex is only logged with its return code; callers carry on
// as if the call had worked.
void takeMutex(nmdbState *s) {
    int rc = VEQRequestMutexSem(s->db_mutex);
    if (rc != 0)
        NM_LOG_LONG(kInternalError, nmflt::kMsgMutexRequest, rc);
}

void releaseMutex(nmdbState *s) {
    int rc = VEQReleaseMutexSem(s->db_mutex);
    if (rc != 0)
        NM_LOG_LONG(kInternalError, nmflt::kMsgMutexRelease, rc);
}

// Copies text with its NUL into VEQMalloc memory, to be given back with VEQFree; NULL when memory
// runs out. text must not be NULL.
char *copyText(const char *text) {
    size_t size = std::strlen(text) + 1;
    auto *copy = static_cast<char *>(VEQMalloc(size));
    if (copy != nullptr)
        std::memcpy(copy, text, size);
    return copy;
}

// Record operations need an open database.
bool isOpen(const nmdbState *s) {
    if (s->db_handle != nullptr)
        return true;
    NM_LOG(kDatabaseError, nmflt::kMsgNotOpen);
    return false;
}

// Each string with its NUL, a NULL string as an empty one.
std::string joined(const nmdbStrings *strings) {
    // Example: {"a", NULL, "bc"} becomes the six bytes a, NUL, NUL, b, c, NUL, and a NULL or empty
    // sequence gives no bytes. Every key built from strings goes through here, so the same strings
    // always give the same record key.
    std::string bytes;
    if (strings == nullptr || strings->_buffer == nullptr)
        return bytes;
    for (unsigned long i = 0; i < strings->_length; ++i) {
        if (strings->_buffer[i] != nullptr)
            bytes.append(strings->_buffer[i]);
        bytes.push_back('\0');
    }
    return bytes;
}

// Cuts bytes at each NUL into new strings (a last piece without NUL ends at
// the end); with emptyAsNull an empty piece becomes a NULL string. False
// when memory runs out (nothing is handed out then).
bool split(const char *bytes, size_t length, bool emptyAsNull, nmdbStrings *strings) {
    // Pieces are kept as (start, length) first, so their count is known before the one VEQCalloc.
    // Example: a, NUL, NUL, b, c, NUL gives (0,1), (2,0), (3,2); the final NUL moves start to 6
    // and ends the loop without an extra empty piece.
    std::vector<std::pair<size_t, size_t>> pieces;
    for (size_t start = 0; start < length;) {
        const void *nul = std::memchr(bytes + start, '\0', length - start);
        size_t end = nul != nullptr ? static_cast<size_t>(static_cast<const char *>(nul) - bytes) : length;
        pieces.emplace_back(start, end - start);
        start = end + 1;
    }
    // No bytes means no pieces and no buffer, so strings becomes {0, 0, NULL}.
    string *buffer = nullptr;
    if (!pieces.empty() &&
        (buffer = static_cast<string *>(VEQCalloc(pieces.size(), sizeof(string)))) == nullptr)
        return false;
    for (size_t i = 0; i < pieces.size(); ++i) {
        // A skipped piece leaves its slot zero from VEQCalloc, which is a NULL string.
        if (pieces[i].second == 0 && emptyAsNull)
            continue;
        auto *piece = static_cast<char *>(VEQMalloc(pieces[i].second + 1));
        // Every earlier slot is given back (skipped ones are still zero), and strings is left
        // untouched.
        if (piece == nullptr) {
            for (size_t j = 0; j < i; ++j)
                VEQFree(buffer[j]);
            VEQFree(buffer);
            return false;
        }
        std::memcpy(piece, bytes + pieces[i].first, pieces[i].second);
        piece[pieces[i].second] = '\0';
        buffer[i] = piece;
    }
    *strings = {pieces.size(), pieces.size(), buffer};
    return true;
}

// The datum's block is handed over, not copied: out owns value.data from here, with length and
// maximum both set to the datum's length.
void handOut(const bdb_datum &value, nmdbOctets *out) {
    auto length = static_cast<unsigned long>(value.length);
    *out = {length, length, static_cast<octet *>(value.data)};
}

// A record found by first or next: its key as strings (empty pieces NULL),
// its value handed out; -1 when memory runs out.
long handOutRecord(const bdb_datum &key, const bdb_datum &value, nmdbStrings *keys, nmdbOctets *out) {
    // The key is copied into new strings, so the caller's key buffer may be a stack array; the
    // value's block is given back because it is not handed out.
    if (!split(static_cast<const char *>(key.data), static_cast<size_t>(key.length), true, keys)) {
        VEQFree(value.data);
        return -1;
    }
    handOut(value, out);
    return 0;
}

// The bytes as a new octet sequence (empty: {0, 0, NULL}); the byte count,
// or -1 when memory runs out.
long octetsOf(const std::string &bytes, nmdbOctets *out) {
    *out = {0, 0, nullptr};
    if (bytes.empty())
        return 0;
    auto *block = static_cast<octet *>(VEQMalloc(bytes.size()));
    if (block == nullptr)
        return -1;
    std::memcpy(block, bytes.data(), bytes.size());
    *out = {bytes.size(), bytes.size(), block};
    return static_cast<long>(bytes.size());
}

// The datum points into bytes, so bytes must outlive the B-tree call that uses it; each caller
// keeps the string as a local for that reason.
bdb_datum datumOf(std::string &bytes) { return {bytes.data(), static_cast<int32_t>(bytes.size())}; }

// A NULL sequence or NULL buffer gives a zero-length datum, whatever _length says.
bdb_datum datumOf(const nmdbOctets *octets) {
    return {octets != nullptr ? octets->_buffer : nullptr,
            octets != nullptr && octets->_buffer != nullptr ? static_cast<int32_t>(octets->_length) : 0};
}

// A manipulator with a private Environment for one encoding or decoding.
class Values {
  public:
    // Each Values owns its manipulator and Environment for its lifetime; copying is refused so
    // neither is given back twice.
    Values() : tdm_(new TypecodeDataManipulator) {}
    ~Values() {
        veqExceptionFree(&ev_);
        tdm_->veqFree();
    }
    Values(const Values &) = delete;
    Values &operator=(const Values &) = delete;

    // The typed-value text of value; empty when the encoding is (a failure
    // included).
    std::string encode(TypeCode tc, const void *value) {
        // tc_encode allocates the text into buffer; it is copied into the string and then given
        // back with VEQFree on every path.
        void *buffer = nullptr;
        unsigned long length = tdm_->tc_encode(&ev_, tc, const_cast<void *>(value), &buffer);
        std::string bytes;
        if (failed() || buffer == nullptr)
            length = 0;
        else
            bytes.assign(static_cast<char *>(buffer), length);
        VEQFree(buffer);
        return bytes;
    }

    // Decodes into the caller's storage; the bytes consumed, 0 on failure.
    unsigned long decode(TypeCode tc, const void *data, unsigned long length, void *value) {
        // A zero length is refused before the manipulator is called, so decoders may pass a
        // remainder that could be empty.
        if (length == 0)
            return 0;
        // The bytes consumed let nmdbDecodeNameBinding find where its strings begin.
        unsigned long used = tdm_->tc_decode_contents(&ev_, tc, const_cast<void *>(data), length, value);
        return failed() ? 0 : used;
    }

    // True once the manipulator has recorded an exception in ev_.
    bool failed() const { return ev_._major != NO_EXCEPTION; }

  private:
    Environment ev_{};
    TypecodeDataManipulator *tdm_;
};

// Logs a type code error and gives -1, so an encoder can end with return encodeFailed().
long encodeFailed() {
    NM_LOG(kTypeCodeError, nmflt::kMsgEncode);
    return -1;
}

// The decoders' counterpart of encodeFailed, giving FALSE.
boolean decodeFailed() {
    NM_LOG(kTypeCodeError, nmflt::kMsgDecode);
    return FALSE;
}

// Destroys the file of a handle given up, logging a failure.
void destroyFile(bdb_handle *handle, const char *name) {
    // Any nonzero result from bdb_destroy is logged with 1 as the code.
    if (bdb_destroy(handle) != 0)
        NM_LOG_STRING_LONG(kDatabaseError, nmflt::kMsgDestroy, name, 1);
}

void closeHandle(bdb_handle *handle, const char *name) {
    // Used for the handle let go in nmdbClose and for a handle pushed out of the cache in
    // nmdbOpen.
    int rc = bdb_close(handle);
    if (rc != 0)
        NM_LOG_STRING_LONG(kDatabaseError, nmflt::kMsgClose, name, rc);
}

// Back to closed: no handle, no name, the mutex released.
void forget(nmdbState *s) {
    // With db_handle cleared, isOpen refuses record calls; the release pairs with the takeMutex in
    // nmdbOpen, so the mutex is held from a successful open up to here.
    s->db_handle = nullptr;
    VEQFree(s->db_name);
    s->db_name = nullptr;
    releaseMutex(s);
}

bdb_handle *openFile(const char *path, int *error) {
    // error receives the B-tree error code, which nmdbOpen checks for BDB_ERR_NO_SUCH_DATABASE.
    return bdb_open(path, 0, BDB_READWRITE, BDB_PRIVATE, nullptr, VEQGetThreadId(), error);
}

} // namespace

extern "C" {

void nmdbInit(nmdbState *s) {
    // Starts closed; a failed mutex creation is logged and leaves db_mutex 0, which nmdbUninit
    // then skips.
    s->db_handle = nullptr;
    s->db_name = nullptr;
    veqMutexSem sem = 0;
    int rc = VEQCreateMutexSem(&sem);
    if (rc != 0)
        NM_LOG_LONG(kInternalError, nmflt::kMsgMutexCreate, rc);
    s->db_mutex = sem;
}

void nmdbUninit(nmdbState *s) {
    // A zero mutex was never created, so nothing is destroyed; setting it back to 0 makes a second
    // call do nothing.
    if (s->db_mutex != 0) {
        int rc = VEQDestroyMutexSem(s->db_mutex);
        if (rc != 0)
            NM_LOG_LONG(kInternalError, nmflt::kMsgMutexDestroy, rc);
    }
    s->db_mutex = 0;
}

// The state is not used. A file that already exists counts as created, so nmdbOpen can call this
// without checking first.
long nmdbCreateDatabase(nmdbState *, const char *path) {
    if (path == nullptr)
        return -1;
    int error = 0;
    if (bdb_create(path, BDB_PRIVATE, &error) == 0 || error == BDB_ERR_EXISTS)
        return 0;
    NM_LOG_STRING_LONG(kDatabaseCreateError, nmflt::kMsgCreate, path, error);
    return -1;
}

long nmdbOpen(nmdbState *s, const char *path) {
    veqInitOnce(&gCacheOnce, initCache);
    if (path == nullptr)
        return -1;
    takeMutex(s);
    // An object holds one database at a time (its holder re-enters the
    // mutex; that entry is given back).
    if (s->db_handle != nullptr) {
        releaseMutex(s);
        return -1;
    }
    // The name is copied before the cache is asked, so forget can free it on each failing path
    // below and nmdbClose can use it as the cache key.
    if ((s->db_name = copyText(path)) == nullptr) {
        releaseMutex(s);
        return -1;
    }
    bdb_handle *handle = nullptr;
    // A result of 0 shares the cached handle and ends the open; 3 ends it with the state back to
    // closed; any other result falls through to opening the file here.
    switch (dbhcache_acquire(path, &handle)) {
    case 0: s->db_handle = handle; return 0;
    case 3: forget(s); return -1;
    default: break;
    }
    int error = 0;
    handle = openFile(path, &error);
    // A missing file is created and opened once more; any other failure, or a failure of the
    // second open, is logged below with the B-tree error code.
    if (handle == nullptr && error == BDB_ERR_NO_SUCH_DATABASE) {
        if (nmdbCreateDatabase(s, path) != 0) {
            forget(s);
            return -1;
        }
        handle = openFile(path, &error);
    }
    if (handle == nullptr) {
        NM_LOG_STRING_LONG(kDatabaseOpenError, nmflt::kMsgOpen, path, error);
        forget(s);
        return -1;
    }
    s->db_handle = handle;
    // The new handle goes into the cache under the path; a handle pushed out by it is closed here,
    // its name copied first so the log text does not depend on the closed handle.
    if (bdb_handle *evicted = dbhcache_insert(path, handle); evicted != nullptr) {
        std::string name = bdb_get_dbname(evicted) != nullptr ? bdb_get_dbname(evicted) : "";
        closeHandle(evicted, name.c_str());
    }
    return 0;
}

boolean nmdbExists(nmdbState *, const char *path) {
    veqInitOnce(&gCacheOnce, initCache);
    if (path == nullptr)
        return FALSE;
    struct stat st;
    // A cached name counts without touching the disk; otherwise any file that stat can see at path
    // counts, whatever its content. The mutex is not taken.
    return dbhcache_contains(path) || stat(path, &st) == 0;
}

void nmdbClose(nmdbState *s, boolean sync) {
    bdb_handle *handle = handleOf(s);
    if (handle == nullptr)
        return;
    // db_name is the text the handle was cached under in nmdbOpen. A result of 2 destroys the file
    // and 1 closes the handle; any other result leaves the handle open in the cache, synced only
    // when sync is TRUE.
    switch (dbhcache_release(s->db_name)) {
    case 2: destroyFile(handle, s->db_name); break;
    case 1: closeHandle(handle, s->db_name); break;
    default:
        if (sync)
            bdb_sync(handle);
        break;
    }
    forget(s);
}

// Only the database this object has open, named as it was opened, is
// destroyed: another name would otherwise take this object's handle with it
// and drop a cache reference that another holder owns.
void nmdbDestroyDatabase(nmdbState *s, const char *path) {
    bdb_handle *handle = handleOf(s);
    if (handle == nullptr) {
        NM_LOG(kDatabaseError, nmflt::kMsgNotOpen);
        return;
    }
    if (path == nullptr || std::strcmp(path, s->db_name) != 0) {
        NM_LOG_STRING(kDatabaseError, nmflt::kMsgOtherName, path);
        return;
    }
    // When dbhcache_mark_destroy returns 0 the file is not destroyed here, but this object still
    // lets go of its handle, name and mutex.
    if (dbhcache_mark_destroy(path) != 0)
        destroyFile(handle, path);
    forget(s);
}

boolean nmdbSync(nmdbState *s) {
    if (!isOpen(s))
        return FALSE;
    // The result of bdb_sync is not looked at; TRUE only says a database was open.
    bdb_sync(handleOf(s));
    return TRUE;
}

long nmdbGet(nmdbState *s, const nmdbStrings *key, nmdbOctets *value) {
    if (!isOpen(s))
        return -1;
    // Example: the key {"a", "b"} is looked up as a, NUL, b, NUL, so nmdbGetOctets with those four
    // bytes finds the same record.
    std::string bytes = joined(key);
    bdb_datum k = datumOf(bytes), v{nullptr, 0};
    int rc = bdb_get(handleOf(s), &k, &v);
    // value is written only on success; any nonzero B-tree result is passed back as it is.
    if (rc == 0)
        handOut(v, value);
    return rc;
}

long nmdbGetOctets(nmdbState *s, const nmdbOctets *key, nmdbOctets *value) {
    if (!isOpen(s))
        return -1;
    bdb_datum k = datumOf(key), v{nullptr, 0};
    int rc = bdb_get(handleOf(s), &k, &v);
    if (rc == 0)
        handOut(v, value);
    return rc;
}

long nmdbPut(nmdbState *s, const nmdbStrings *key, const nmdbOctets *value) {
    if (!isOpen(s))
        return -1;
    std::string bytes = joined(key);
    bdb_datum k = datumOf(bytes), v = datumOf(value);
    // Any nonzero B-tree result becomes -1.
    return bdb_put(handleOf(s), &k, &v) == 0 ? 0 : -1;
}

long nmdbPutOctets(nmdbState *s, const nmdbOctets *key, const nmdbOctets *value) {
    if (!isOpen(s))
        return -1;
    bdb_datum k = datumOf(key), v = datumOf(value);
    return bdb_put(handleOf(s), &k, &v) == 0 ? 0 : -1;
}

long nmdbReplace(nmdbState *s, const nmdbStrings *key, const nmdbOctets *value) {
    if (!isOpen(s))
        return -1;
    std::string bytes = joined(key);
    bdb_datum k = datumOf(bytes), v = datumOf(value);
    // A failed replace gives 1 here, not -1 as in nmdbReplaceOctets, and is logged with the decode
    // message.
    if (bdb_replace(handleOf(s), &k, &v) == 0)
        return 0;
    NM_LOG(kTypeCodeError, nmflt::kMsgDecode);
    return 1;
}

long nmdbReplaceOctets(nmdbState *s, const nmdbOctets *key, const nmdbOctets *value) {
    if (!isOpen(s))
        return -1;
    bdb_datum k = datumOf(key), v = datumOf(value);
    if (bdb_replace(handleOf(s), &k, &v) == 0)
        return 0;
    NM_LOG_STRING_LONG(kDatabaseError, nmflt::kMsgReplace, s->db_name, 1);
    return -1;
}

long nmdbDelete(nmdbState *s, const nmdbStrings *key) {
    if (!isOpen(s))
        return -1;
    std::string bytes = joined(key);
    bdb_datum k = datumOf(bytes);
    int rc = bdb_delete(handleOf(s), &k);
    // Only negative results are logged; zero and positive results pass back unlogged.
    if (rc < 0)
        NM_LOG_STRING_LONG(kDatabaseError, nmflt::kMsgDelete, s->db_name, rc);
    return rc;
}

long nmdbDeleteOctets(nmdbState *s, const nmdbOctets *key) {
    if (!isOpen(s))
        return -1;
    bdb_datum k = datumOf(key);
    int rc = bdb_delete(handleOf(s), &k);
    if (rc < 0)
        NM_LOG_STRING_LONG(kDatabaseError, nmflt::kMsgDelete, s->db_name, rc);
    return rc;
}

long nmdbFirst(nmdbState *s, nmdbStrings *key, nmdbOctets *value) {
    if (!isOpen(s))
        return -1;
    // bdb_first writes the first key into this stack buffer; handOutRecord copies it into new
    // strings before the buffer goes out of scope.
    char buffer[BDB_KEYBUF];
    bdb_datum k{buffer, 0}, v{nullptr, 0};
    int rc = bdb_first(handleOf(s), &k, &v);
    // On a nonzero B-tree result key and value are left untouched.
    return rc != 0 ? rc : handOutRecord(k, v, key, value);
}

long nmdbNext(nmdbState *s, nmdbStrings *key, nmdbOctets *value) {
    if (!isOpen(s))
        return -1;
    std::string bytes = joined(key);
    // The current key is joined as in nmdbPut; a joined key longer than BDB_MAXKEY is refused
    // before it is copied.
    if (bytes.size() > BDB_MAXKEY)
        return -1;
    char buffer[BDB_KEYBUF];
    std::memcpy(buffer, bytes.data(), bytes.size());
    bdb_datum k{buffer, static_cast<int32_t>(bytes.size())}, v{nullptr, 0};
    // bdb_next reads the current key from buffer and writes the following key back into it.
    int rc = bdb_next(handleOf(s), &k, &v);
    return rc != 0 ? rc : handOutRecord(k, v, key, value);
}

long nmdbFirstOctets(nmdbState *s, nmdbOctets *key, nmdbOctets *value) {
    if (!isOpen(s))
        return -1;
    // The buffer comes from the heap because it becomes key's buffer with no copy; nmdbNextOctets
    // may later grow it with VEQRealloc.
    auto *buffer = static_cast<octet *>(VEQMalloc(BDB_KEYBUF));
    if (buffer == nullptr)
        return -1;
    bdb_datum k{buffer, 0}, v{nullptr, 0};
    // Any nonzero result becomes -1 here, unlike nmdbFirst, and the buffer is given back.
    if (bdb_first(handleOf(s), &k, &v) != 0) {
        VEQFree(buffer);
        return -1;
    }
    auto length = static_cast<unsigned long>(k.length);
    *key = {length, length, buffer};
    handOut(v, value);
    return 0;
}

// The next key goes into the caller's buffer when it fits there, else into
// that buffer grown (it came from first_with_octets or the caller's
// VEQMalloc): a key sequence whose maximum was cut to a shorter key's length
// is never written past.
long nmdbNextOctets(nmdbState *s, nmdbOctets *key, nmdbOctets *value) {
    if (!isOpen(s) || key == nullptr)
        return -1;
    // A NULL buffer counts as an empty key whatever _length says.
    unsigned long length = key->_buffer != nullptr ? key->_length : 0;
    if (length > BDB_MAXKEY)
        return -1;
    char buffer[BDB_KEYBUF];
    if (length > 0)
        std::memcpy(buffer, key->_buffer, length);
    bdb_datum k{buffer, static_cast<int32_t>(length)}, v{nullptr, 0};
    if (bdb_next(handleOf(s), &k, &v) != 0)
        return -1;
    auto next = static_cast<unsigned long>(k.length);
    octet *target = key->_buffer;
    if (next > key->_maximum || target == nullptr) {
        // At least one byte is asked for, so a NULL buffer with an empty next key still gets a
        // block. Example: with _maximum 4, a 9-byte next key grows the block to 9; a 3-byte one
        // reuses it and sets _maximum to 3.
        target = static_cast<octet *>(VEQRealloc(key->_buffer, next > 0 ? next : 1));
        if (target == nullptr) {
            // The value is not handed out, so its block is given back and key stays as it was.
            VEQFree(v.data);
            return -1;
        }
    }
    if (next > 0)
        std::memcpy(target, buffer, next);
    *key = {next, next, target};
    handOut(v, value);
    return 0;
}

long nmdbEncodeIntoOctet(const boolean *flag, const any *value, nmdbOctets *octets) {
    Values values;
    // The text is the boolean's encoding directly followed by the any's; the any is not encoded
    // once the boolean has failed. The result is the byte count.
    std::string bytes = values.encode(TC_boolean, flag);
    std::string rest = bytes.empty() ? std::string() : values.encode(TC_any, value);
    if (bytes.empty() || rest.empty())
        return encodeFailed();
    bytes += rest;
    return octetsOf(bytes, octets);
}

boolean nmdbDecodeFromOctet(const nmdbOctets *octets, boolean *flag, any *value) {
    // The first kFlagText bytes hold the boolean, and at least one byte must follow for the any.
    if (octets == nullptr || octets->_buffer == nullptr || octets->_length <= kFlagText)
        return decodeFailed();
    Values values;
    *value = {nullptr, nullptr};
    if (values.decode(TC_boolean, octets->_buffer, kFlagText, flag) == 0 ||
        values.decode(TC_any, octets->_buffer + kFlagText, octets->_length - kFlagText, value) == 0)
        return decodeFailed();
    return TRUE;
}

long nmdbEncodeNameBinding(const unsigned short *type, const nmdbStrings *strings, nmdbOctets *octets) {
    Values values;
    // Layout: the type's text, then the joined strings with each NUL, as in a key; an empty
    // sequence leaves only the type's text.
    std::string bytes = values.encode(TC_ushort, type);
    if (bytes.empty())
        return encodeFailed();
    bytes += joined(strings);
    return octetsOf(bytes, octets);
}

// The type's text runs to its NUL, so every binding type comes back.
boolean nmdbDecodeNameBinding(const nmdbOctets *octets, unsigned short *type, nmdbStrings *strings) {
    if (octets == nullptr || octets->_buffer == nullptr || octets->_length < kFlagText)
        return decodeFailed();
    Values values;
    // The whole buffer is offered to the ushort decoder; used marks where its text ends and the
    // strings begin.
    unsigned long used = values.decode(TC_ushort, octets->_buffer, octets->_length, type);
    if (used == 0)
        return decodeFailed();
    const auto *rest = reinterpret_cast<const char *>(octets->_buffer) + used;
    // Empty pieces stay empty strings here; nothing after the type's text gives {0, 0, NULL}.
    if (!split(rest, octets->_length - used, false, strings))
        return decodeFailed();
    return TRUE;
}

void nmdbEncodeLong(const long *value, nmdbOctets *octets) {
    Values values;
    // A failed encode is logged and leaves octets as {0, 0, NULL}, since octetsOf then gets no
    // bytes; octetsOf's result is not looked at.
    std::string bytes = values.encode(TC_long, value);
    if (bytes.empty())
        encodeFailed();
    octetsOf(bytes, octets);
}

boolean nmdbDecodeLong(const nmdbOctets *octets, long *value) {
    if (octets == nullptr || octets->_buffer == nullptr || octets->_length == 0)
        return decodeFailed();
    Values values;
    return values.decode(TC_long, octets->_buffer, octets->_length, value) != 0 ? TRUE : decodeFailed();
}

long nmdbEncodeStrings(const nmdbStrings *strings, nmdbOctets *octets) {
    // No typed-value text: the bytes are exactly the joined strings, so an empty or NULL sequence
    // gives {0, 0, NULL} and 0.
    return octetsOf(joined(strings), octets);
}

boolean nmdbDecodeStrings(const nmdbOctets *octets, nmdbStrings *strings) {
    // Empty input is refused without logging; empty pieces come back as empty strings, not NULL.
    if (octets == nullptr || octets->_buffer == nullptr || octets->_length == 0)
        return FALSE;
    return split(reinterpret_cast<const char *>(octets->_buffer), octets->_length, false, strings) ? TRUE : FALSE;
}

long nmdbEncodeIndexKey(const char *name, TypeCode tc, nmdbOctets *octets) {
    Values values;
    // Layout: the name, its NUL, then the TypeCode's text; a NULL name is written as an empty one.
    // Example: name "x" gives x, NUL, then the type text.
    std::string typeText = values.encode(TC_TypeCode, &tc);
    if (typeText.empty())
        return encodeFailed();
    std::string bytes = name != nullptr ? name : "";
    bytes.push_back('\0');
    bytes += typeText;
    return octetsOf(bytes, octets);
}

boolean nmdbDecodeIndexKey(const nmdbOctets *octets, char **name, TypeCode *tc) {
    if (octets == nullptr || octets->_buffer == nullptr || octets->_length == 0)
        return FALSE;
    *name = nullptr;
    *tc = nullptr;
    const auto *bytes = reinterpret_cast<const char *>(octets->_buffer);
    // The first NUL ends the name; a key without one is refused.
    const void *nul = std::memchr(bytes, '\0', octets->_length);
    if (nul == nullptr)
        return decodeFailed();
    auto used = static_cast<unsigned long>(static_cast<const char *>(nul) - bytes) + 1;
    Values values;
    // A key that ends at the name's NUL leaves no type text, so decode returns 0 and the key is
    // refused. The name is copied only after the TypeCode has decoded.
    if (values.decode(TC_TypeCode, bytes + used, octets->_length - used, tc) == 0)
        return decodeFailed();
    if ((*name = copyText(bytes)) == nullptr) {
        // The decoded TypeCode is given back with an Environment of its own, so both outputs end
        // NULL.
        Environment ev{};
        tcFree(*tc, &ev);
        veqExceptionFree(&ev);
        *tc = nullptr;
        return decodeFailed();
    }
    return TRUE;
}

long nmdbEncodeAny(const any *value, nmdbOctets *octets) {
    Values values;
    std::string bytes = values.encode(TC_any, value);
    if (bytes.empty())
        return encodeFailed();
    return octetsOf(bytes, octets);
}

boolean nmdbDecodeAny(const nmdbOctets *octets, any *value) {
    *value = {nullptr, nullptr};
    if (octets == nullptr || octets->_buffer == nullptr || octets->_length == 0)
        return decodeFailed();
    Values values;
    return values.decode(TC_any, octets->_buffer, octets->_length, value) != 0 ? TRUE : decodeFailed();
}

} // extern "C"
