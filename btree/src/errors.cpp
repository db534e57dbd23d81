// Error codes, their texts and the error callback: every failure of the store
// is reported here, once, with the step that failed.
#include "btree.h"

#include <cerrno>
#include <cstring>

namespace {

// Turns error codes into texts and reports failures through each handle's callback. fail records
// the code on the handle, keeps the first error seen while the handle has changes as brokenCode,
// and reports the step through bdb_errlog. failWithoutHandle serves failures where no handle
// exists yet: it uses the callback passed in, or a no-op, and stores the code through error.
// bdb_error, bdb_seterror and bdb_errhandler read or swap the handle's code and callback,
// returning the old one.
const char *const kTexts[] = {
    "VEQBT error not defined",
    "Key not found",
    "Duplicate key found",
    "Key has been inserted on replace",
    "Read I/O error",
    "Write I/O error",
    "No memory available for operation",
    "Database already locked",
    "Unable to open database",
    "Share violation on open",
    "Can not write to a read only database",
    "General I/O error",
    "Database named does not exist in path specified",
    "Database named in path is not accessible",
    "Access to shared memory not allowed",
    "Shared memory segment already exists",
    "Shared memory segment not found",
    "Invalid size specified for shared memory segment",
    "No physical memory available to create shared memory segment",
    "Maximum number of shared id's exceeded",
    "Invalid shared memory handle",
    "Unknown shared memory error",
    "Access to semaphore not allowed",
    "Maximum number of semaphore id's exceeded",
    "No memory available for semaphore(s)",
    "Invalid semaphore handle",
    "Unknown semaphore error",
    "Unknown database type, not a valid VEQBT database",
    "Database size not multiple of BDB_PGSIZE",
    "Bad magic number in meta data",
    "Invalid key size specified",
    "End of database reached",
    "No records found in database",
    "Database is full",
    "Invalid parameter",
    "General transaction logging error",
    "Database not previously locked",
    "Database already exists",
    "Could not create database",
};
// One text per code from BDB_ERR_UNDEFINED to BDB_ERR_CANNOT_CREATE, in code order; a new code
// without a text stops the build here.
static_assert(sizeof kTexts / sizeof kTexts[0] == BDB_ERR_CANNOT_CREATE - BDB_ERR_UNDEFINED + 1);

void silent(bdb_handle *, const char *, const char *, int, const char *, int, const char *) {}

} // namespace

namespace bdb {

int fail(bdb_handle *h, int code, const char *step) {
    int saved = errno;
    // A code of 0 keeps the error already recorded, as extendFile's ftruncate step does, so only
    // the step text is new.
    if (code != 0)
        h->lastError = code;
    // Set once: later failures never replace the first error recorded after a change.
    if (h->changed && h->brokenCode == 0)
        h->brokenCode = h->lastError;
    errno = saved;
    bdb_errlog(h, step);
    // The callback may change errno; restoring it lets the caller still see the system error of
    // the failed step.
    errno = saved;
    return -1;
}

void failWithoutHandle(bdb_error_fn callback, const char *path, int code, const char *step, int *error) {
    int saved = errno;
    if (callback == nullptr)
        callback = silent;
    // Called with a null handle, so a callback must not rely on one here.
    callback(nullptr, path, std::strerror(saved), saved, bdbstrerr(code), code, step);
    if (error != nullptr)
        *error = code;
    errno = saved;
}

} // namespace bdb

extern "C" {

const char *bdbstrerr(int code) {
    // A code outside the table gets the "not defined" text instead of reading past the array.
    if (code < BDB_ERR_UNDEFINED || code > BDB_ERR_CANNOT_CREATE)
        code = BDB_ERR_UNDEFINED;
    return kTexts[code - BDB_ERR_UNDEFINED];
}

int bdb_error(bdb_handle *h) {
    if (h != nullptr)
        return h->lastError;
    // Without a handle, EINVAL left by bdb_seterror or bdb_errhandler on a null handle, or ENOMEM,
    // becomes a store code; anything else gives 0.
    if (errno == EINVAL)
        return BDB_ERR_INVALID_PARAMETER;
    if (errno == ENOMEM)
        return BDB_ERR_NO_MEMORY;
    return 0;
}

int bdb_seterror(bdb_handle *h, int code) {
    if (h == nullptr) {
        errno = EINVAL;
        return -1;
    }
    int previous = h->lastError;
    h->lastError = code;
    return previous;
}

bdb_error_fn bdb_errhandler(bdb_handle *h, bdb_error_fn callback) {
    if (h == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    bdb_error_fn previous = h->callback;
    h->callback = callback;
    return previous;
}

bdb_handle *bdb_errlog(bdb_handle *h, const char *step) {
    if (h != nullptr && h->callback != nullptr) {
        // errno is read here, so fail restores it just before this call.
        int system = errno;
        h->callback(h, h->path, std::strerror(system), system, bdbstrerr(h->lastError), h->lastError, step);
    }
    return h;
}

} // extern "C"
