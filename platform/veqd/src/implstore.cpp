// The implementation repository's B-tree file, held by one operation at a
// time for changes and by any number for reading, and the flat-buffer form
// of its records.
#include "veq.h"
#include "veqd.h"
#include "vequsys.h"
#include "veqtc.h"

#include "implstore.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <new>

namespace veqdimpl {
namespace {

// The lock lies far past any page the B-tree writes and past the markers
// the B-tree store locks at 2^40, so it never meets the store's own locks.
constexpr off_t kLockStart = off_t(1) << 41;
// Written first in every record; decodeRecord refuses any other version.
constexpr int32_t kRecordVersion = 1;

// Appends the flat buffer's forms.
void putInt(std::string &out, int32_t value) {
    // Four bytes in the flat-buffer form that putIntInBuf writes and getIntFromBufBounded reads
    // back.
    char bytes[4];
    putIntInBuf(bytes, value);
    out.append(bytes, sizeof bytes);
}

void putText(std::string &out, const std::string &text) {
    // The buffer is sized by getStringBufSize so that putStringInBuf's output fits, and the whole
    // buffer is appended.
    std::string bytes(size_t(getStringBufSize(text.c_str())), '\0');
    putStringInBuf(bytes.data(), text.c_str());
    out += bytes;
}

void putOctets(std::string &out, const std::string &octets) {
    // Octets are a length followed by the raw bytes, so they may hold NULs.
    putInt(out, int32_t(octets.size()));
    out += octets;
}

// Reads the same forms back, each refusing what runs past the end.
struct Reader {
    // Reading position; a failed bounded read sets it to NULL, after which every later read fails.
    char *at;
    const char *end;

    bool integer(int32_t &value) { return at != nullptr && (at = getIntFromBufBounded(at, end, &value)) != nullptr; }
    bool text(std::string &value) {
        char *read = nullptr;
        if (at == nullptr || (at = getStringFromBufBounded(at, end, &read)) == nullptr)
            return false;
        value = read != nullptr ? read : "";
        return true;
    }
    bool octets(std::string &value) {
        int32_t length = 0;
        // A negative length, or one longer than the bytes left, is refused before anything is
        // copied.
        if (!integer(length) || length < 0 || length > end - at)
            return false;
        value.assign(at, size_t(length));
        at += length;
        return true;
    }
    bool pairs(Pairs &value) {
        int32_t count = 0;
        // A negative count, or one above a tenth of the bytes left, is refused before any pair is
        // read.
        if (!integer(count) || count < 0 || count > (end - at) / 10)
            return false;
        value.clear();
        for (int32_t i = 0; i < count; ++i) {
            std::string name, text;
            if (!this->text(name) || !this->text(text))
                return false;
            value.emplace_back(std::move(name), std::move(text));
        }
        return true;
    }
};

int lockRange(int fd, short type) {
    struct flock range = {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = kLockStart;
    range.l_len = 1;
    int rc;
    // F_OFD_SETLKW waits for a conflicting holder and belongs to this open descriptor, so closing
    // it lets the lock go; a wait interrupted by a signal is retried.
    while ((rc = fcntl(fd, F_OFD_SETLKW, &range)) < 0 && errno == EINTR) {
    }
    return rc;
}

// Empty keys and keys longer than BDB_MAXKEY never reach the B-tree.
bool keyFits(const std::string &key) { return !key.empty() && key.size() <= BDB_MAXKEY; }

bdb_datum datum(const std::string &bytes) {
    return bdb_datum{const_cast<char *>(bytes.data()), int32_t(bytes.size())};
}

unsigned long openFailure(int error) {
    return error == EACCES || error == EPERM || error == EROFS ? kNoPermission : kUnknown;
}

// A new, empty file appears whole or not at all: it is made under another
// name and linked into place; a file that another process placed first is
// kept.
unsigned long createFile(const std::string &path) {
    // The scratch name carries the process id, so two processes creating at once use different
    // files; a leftover from an earlier run is removed first.
    std::string scratch = path + ".new." + std::to_string(getpid());
    unlink(scratch.c_str());
    int error = 0;
    if (bdb_create(scratch.c_str(), BDB_PRIVATE, &error) < 0) {
        unlink(scratch.c_str());
        return errno == EACCES || errno == EPERM || errno == EROFS ? kNoPermission : kUnknown;
    }
    // link fails with EEXIST when the file is already in place, which counts as success; the
    // scratch name is removed in every case.
    int linked = link(scratch.c_str(), path.c_str());
    int linkError = errno;
    unlink(scratch.c_str());
    if (linked < 0 && linkError != EEXIST)
        return openFailure(linkError);
    return 0;
}

} // namespace

std::string encodeRecord(const ImplRecord &r) {
    std::string out;
    // The layout is the version, ten texts in a fixed order, flags, profile length and bytes, then
    // the attribute pairs; decodeRecord reads them in the same order.
    putInt(out, kRecordVersion);
    for (const std::string *text : {&r.id, &r.alias, &r.program, &r.serverClass, &r.refdataFile, &r.refdataBkup,
                                    &r.host, &r.extra, &r.defClass, &r.protocols})
        putText(out, *text);
    putInt(out, int32_t(r.flags));
    putOctets(out, r.profiles);
    out += encodePairs(r.attributes);
    return out;
}

bool decodeRecord(const std::string &bytes, ImplRecord &r) {
    std::string copy = bytes; // the reader's positions are not const
    Reader in{copy.data(), copy.data() + copy.size()};
    int32_t version = 0, flags = 0;
    if (!in.integer(version) || version != kRecordVersion)
        return false;
    for (std::string *text : {&r.id, &r.alias, &r.program, &r.serverClass, &r.refdataFile, &r.refdataBkup, &r.host,
                              &r.extra, &r.defClass, &r.protocols})
        if (!in.text(*text))
            return false;
    if (!in.integer(flags) || !in.octets(r.profiles) || !in.pairs(r.attributes))
        return false;
    r.flags = uint32_t(flags);
    // Bytes left over after the pairs also make the record unreadable.
    return in.at == in.end;
}

// A count, then a name text and a value text for each pair; an empty list is the count 0 alone.
std::string encodePairs(const Pairs &pairs) {
    std::string out;
    putInt(out, int32_t(pairs.size()));
    for (const auto &[name, value] : pairs) {
        putText(out, name);
        putText(out, value);
    }
    return out;
}

bool decodePairs(const std::string &bytes, Pairs &pairs) {
    std::string copy = bytes;
    Reader in{copy.data(), copy.data() + copy.size()};
    return in.pairs(pairs) && in.at == in.end;
}

// The key prefixes keep the kinds apart and let scan visit one kind: i: registrations, a: aliases,
// c: associations, k: known classes.
std::string implKey(const std::string &id) { return "i:" + id; }
std::string aliasKey(const std::string &alias) { return "a:" + alias; }
std::string classKey(const std::string &id, const std::string &className) {
    return "c:" + id + '\0' + className;
}
std::string knownClassKey(const std::string &className) { return "k:" + className; }

Store::~Store() { close(); }

unsigned long Store::open(const std::string &dir, bool change) {
    std::string path = dir + kFileName;
    int flags = (change ? O_RDWR : O_RDONLY) | O_CLOEXEC;
    lockFd_ = ::open(path.c_str(), flags);
    // A missing file is created only for a change; a read finds no file and returns success with
    // no handle, so get and remove answer kNotFound and scan visits nothing.
    if (lockFd_ < 0 && errno == ENOENT) {
        if (!change)
            return 0; // nothing registered yet
        if (unsigned long code = createFile(path))
            return code;
        lockFd_ = ::open(path.c_str(), flags);
    }
    if (lockFd_ < 0)
        return openFailure(errno);
    // The lock is taken on its own descriptor before the B-tree opens, shared for reads and
    // exclusive for changes, so readers never see a change half done.
    if (lockRange(lockFd_, change ? F_WRLCK : F_RDLCK) < 0) {
        ::close(lockFd_);
        lockFd_ = -1;
        return kUnknown;
    }
    int error = 0;
    handle_ = bdb_open(path.c_str(), 0, change ? BDB_READWRITE : BDB_READONLY, BDB_PRIVATE, nullptr, 0, &error);
    if (handle_ == nullptr)
        return error == BDB_ERR_NO_MEMORY ? kNoMemory : kUnknown;
    return 0;
}

unsigned long Store::close() {
    unsigned long code = 0;
    if (handle_ != nullptr && bdb_close(handle_) < 0)
        code = kUnknown;
    handle_ = nullptr;
    if (lockFd_ >= 0)
        ::close(lockFd_); // lets the lock go
    lockFd_ = -1;
    // A store marked broken by failed answers kUnknown from close even when closing itself went
    // well.
    return broken_ ? kUnknown : code;
}

unsigned long Store::failed(unsigned long code) {
    // Only kUnknown and kNoMemory mark the store broken; missing and duplicate keys are ordinary
    // answers.
    if (code == kUnknown || code == kNoMemory)
        broken_ = true;
    return code;
}

unsigned long Store::get(const std::string &key, std::string &value) {
    if (handle_ == nullptr || !keyFits(key))
        return kNotFound;
    bdb_datum k = datum(key), v{nullptr, 0};
    if (bdb_get(handle_, &k, &v) < 0) {
        int error = bdb_error(handle_);
        return error == BDB_ERR_KEY_NOT_FOUND ? kNotFound : failed(error == BDB_ERR_NO_MEMORY ? kNoMemory : kUnknown);
    }
    try {
        value.assign(static_cast<const char *>(v.data), size_t(v.length));
    } catch (const std::bad_alloc &) {
        VEQFree(v.data);
        return kNoMemory;
    }
    VEQFree(v.data);
    return 0;
}

bool Store::has(const std::string &key) {
    std::string value;
    return get(key, value) == 0;
}

unsigned long Store::add(const std::string &key, const std::string &value) {
    if (handle_ == nullptr || !keyFits(key))
        return kUnknown;
    bdb_datum k = datum(key), v = datum(value);
    if (bdb_put(handle_, &k, &v) == 0)
        return 0;
    int error = bdb_error(handle_);
    return error == BDB_ERR_DUPLICATE_KEY ? kExists : failed(error == BDB_ERR_NO_MEMORY ? kNoMemory : kUnknown);
}

unsigned long Store::replace(const std::string &key, const std::string &value) {
    if (handle_ == nullptr || !keyFits(key))
        return kUnknown;
    bdb_datum k = datum(key), v = datum(value);
    if (bdb_replace(handle_, &k, &v) == 0)
        return 0;
    int error = bdb_error(handle_);
    // A key that was absent and got inserted by the replace counts as success.
    if (error == BDB_ERR_INSERTED_ON_REPLACE)
        return 0;
    return failed(error == BDB_ERR_NO_MEMORY ? kNoMemory : kUnknown);
}

unsigned long Store::remove(const std::string &key) {
    if (handle_ == nullptr || !keyFits(key))
        return kNotFound;
    bdb_datum k = datum(key);
    if (bdb_delete(handle_, &k) == 0)
        return 0;
    int error = bdb_error(handle_);
    return error == BDB_ERR_KEY_NOT_FOUND ? kNotFound : failed(error == BDB_ERR_NO_MEMORY ? kNoMemory : kUnknown);
}

unsigned long Store::scan(const std::string &prefix,
                          const std::function<bool(const std::string &, const std::string &)> &visit) {
    if (handle_ == nullptr)
        return 0;
    char buffer[BDB_KEYBUF];
    bdb_datum k{buffer, 0}, v{nullptr, 0};
    // Walks from the first key in order, skipping keys below the prefix and stopping at the first
    // above it: with prefix "c:" a key "a:x" is skipped and "i:y" ends the scan.
    int rc = bdb_first(handle_, &k, &v);
    while (rc == 0) {
        std::string key(buffer, size_t(k.length)), value;
        try {
            value.assign(static_cast<const char *>(v.data), size_t(v.length));
        } catch (const std::bad_alloc &) {
            VEQFree(v.data);
            return kNoMemory;
        }
        VEQFree(v.data);
        v = {nullptr, 0};
        int order = key.compare(0, prefix.size(), prefix);
        if (order > 0)
            return 0; // past the prefix's records
        if (order == 0 && !visit(key, value))
            return 0;
        rc = bdb_next(handle_, &k, &v);
    }
    int error = bdb_error(handle_);
    // Running past the last key, or a file with no keys, ends the scan successfully.
    if (error == BDB_ERR_NO_RECORDS || error == BDB_ERR_END_OF_DATABASE)
        return 0;
    return failed(error == BDB_ERR_NO_MEMORY ? kNoMemory : kUnknown);
}

std::string coreDirectory() {
    unsigned long longest = 0;
    vequMaxPathLen(&longest);
    // The buffer holds the longest path; c_str cuts the result at the first NUL so only the
    // written path remains.
    std::string buffer(longest, '\0');
    veqdPathGet(nullptr, buffer.data());
    return buffer.c_str();
}

// Reads one registration's flags without raising; false when the file or record is missing, the
// record does not decode, or memory runs out.
bool registeredFlags(const std::string &id, uint32_t &flags) {
    try {
        Store store;
        std::string bytes;
        ImplRecord record;
        bool found = store.open(coreDirectory(), false) == 0 && store.get(implKey(id), bytes) == 0 &&
                     decodeRecord(bytes, record);
        store.close();
        flags = record.flags;
        return found;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

} // namespace veqdimpl
