// The record calls: argument checks and result codes around the tree's
// search, insertion, replacement, deletion and ordered walk.
#include "btree.h"

#include "veq.h"

#include <cerrno>

using namespace bdb;

namespace {

// Every failed check in this file goes through here: the code lands in lastError and the call
// returns -1, so callers test for -1 and then read the reason from the handle.
int refuse(bdb_handle *h, int code) {
    h->lastError = code;
    return -1;
}

// Accepts lengths 1 through kMaxKey with non-null data, so an empty key fails. Lookups and walks
// report a failure here as KEY_NOT_FOUND, while writes report KEY_SIZE.
bool keyUsable(const bdb_datum *key) {
    return key->length > 0 && key->length <= int32_t(kMaxKey) && key->data != nullptr;
}

// A null value is refused, and so is a negative length. A zero length may come with null data.
bool valueUsable(const bdb_datum *value) {
    return value != nullptr && value->length >= 0 && (value->data != nullptr || value->length == 0);
}

// The key of a record into the caller's buffer, NUL-terminated when there is room.
void copyKey(const uint8_t *page, uint32_t index, bdb_datum *key) {
    // The caller's buffer needs keyLength bytes, plus one more for the terminator when keyLength
    // is below kMaxKey. A key of exactly kMaxKey bytes gets no terminator.
    const Slot &s = slots(page)[index];
    std::memcpy(key->data, page + s.keyOffset, s.keyLength);
    if (s.keyLength < kMaxKey)
        static_cast<uint8_t *>(key->data)[s.keyLength] = 0;
    key->length = int32_t(s.keyLength);
}

// Put only adds a new key, Update only rewrites an existing one, and Replace does whichever
// applies.
enum class Write { Put, Replace, Update };

int store(bdb_handle *h, const bdb_datum *key, const bdb_datum *value, Write kind) {
    Operation op(h, true);
    if (op.refused())
        return -1;
    return guarded(h, [&] {
        // The call is counted before any argument check, so refused calls are counted too.
        bump(h, kind == Write::Put ? kPuts : kind == Write::Replace ? kReplaces : kUpdates);
        if (key == nullptr || !valueUsable(value))
            return refuse(h, BDB_ERR_INVALID_PARAMETER);
        if (!keyUsable(key))
            return refuse(h, BDB_ERR_KEY_SIZE);
        int found = search(h, key);
        if (found < 0)
            return -1;
        if (found) {
            if (kind == Write::Put)
                return refuse(h, BDB_ERR_DUPLICATE_KEY);
            // replaceFound is given no key; it works from the position that search just left on
            // the handle.
            return replaceFound(h, value);
        }
        if (kind == Write::Update)
            return refuse(h, BDB_ERR_KEY_NOT_FOUND);
        if (insertNew(h, key, value) < 0)
            return -1;
        if (kind == Write::Replace)
            h->lastError = BDB_ERR_INSERTED_ON_REPLACE;
        return 0;
    });
}

// A null value makes this a plain delete; otherwise the removed record's value is handed back. The
// value is cleared first, so every failure after that point leaves it empty.
int erase(bdb_handle *h, const bdb_datum *key, bdb_datum *value) {
    Operation op(h, true);
    if (op.refused())
        return -1;
    return guarded(h, [&] {
        bump(h, kDeletes);
        if (key == nullptr)
            return refuse(h, BDB_ERR_INVALID_PARAMETER);
        if (value != nullptr) {
            value->data = nullptr;
            value->length = 0;
            if (!keyUsable(key))
                return refuse(h, BDB_ERR_KEY_SIZE);
        } else if (!keyUsable(key)) {
            // With no value to return, a bad key is reported as not found instead of as a size
            // error.
            return refuse(h, BDB_ERR_KEY_NOT_FOUND);
        }
        int found = search(h, key);
        if (found <= 0)
            return found < 0 ? -1 : refuse(h, BDB_ERR_KEY_NOT_FOUND);
        if (value != nullptr) {
            // search leaves its path in h->descent, and the last step names the found record's
            // page and slot. The value is copied out before deleteFound removes the record from
            // that page.
            const uint8_t *page = fetch(h, h->descent.back().first);
            if (page == nullptr || copyValue(h, page, uint32_t(h->descent.back().second), value) < 0)
                return -1;
        }
        if (deleteFound(h) < 0) {
            if (value != nullptr) {
                // The delete failed, so the copy already made is freed and the caller gets nothing
                // back.
                VEQFree(value->data);
                value->data = nullptr;
                value->length = 0;
            }
            return -1;
        }
        return 0;
    });
}

} // namespace

extern "C" {

int bdb_get(bdb_handle *h, const bdb_datum *key, bdb_datum *value) {
    Operation op(h, false);
    if (op.refused())
        return -1;
    return guarded(h, [&] {
        bump(h, kGets);
        if (key == nullptr || value == nullptr)
            return refuse(h, BDB_ERR_INVALID_PARAMETER);
        // The value is cleared before the key check, so a missing key also leaves it empty.
        value->data = nullptr;
        value->length = 0;
        if (!keyUsable(key))
            return refuse(h, BDB_ERR_KEY_NOT_FOUND);
        const uint8_t *page;
        uint32_t index;
        int found = find(h, key, &page, &index);
        if (found <= 0)
            return found < 0 ? -1 : refuse(h, BDB_ERR_KEY_NOT_FOUND);
        return copyValue(h, page, index, value);
    });
}

int bdb_put(bdb_handle *h, const bdb_datum *key, const bdb_datum *value) { return store(h, key, value, Write::Put); }

int bdb_replace(bdb_handle *h, const bdb_datum *key, const bdb_datum *value) {
    return store(h, key, value, Write::Replace);
}

int bdb_update(bdb_handle *h, const bdb_datum *key, const bdb_datum *value) {
    return store(h, key, value, Write::Update);
}

int bdb_delete(bdb_handle *h, const bdb_datum *key) { return erase(h, key, nullptr); }

int bdb_remove(bdb_handle *h, const bdb_datum *key, bdb_datum *value) {
    // A null value is refused here; passing it on would make erase do a plain delete.
    if (h != nullptr && value == nullptr)
        return refuse(h, BDB_ERR_INVALID_PARAMETER);
    return erase(h, key, value);
}

int bdb_first(bdb_handle *h, bdb_datum *key, bdb_datum *value) {
    Operation op(h, false);
    if (op.refused())
        return -1;
    return guarded(h, [&] {
        bump(h, kFirsts);
        // key->data must be non-null because copyKey writes into it. The value is copied before
        // the key, so a failed copy leaves the key unchanged.
        if (key == nullptr || key->data == nullptr || value == nullptr)
            return refuse(h, BDB_ERR_INVALID_PARAMETER);
        const uint8_t *page;
        uint32_t index;
        int found = firstRecord(h, &page, &index);
        if (found <= 0)
            return found < 0 ? -1 : refuse(h, BDB_ERR_NO_RECORDS);
        if (copyValue(h, page, index, value) < 0)
            return -1;
        copyKey(page, index, key);
        return 0;
    });
}

// key is the input, the key returned by the previous first or next call, and it is overwritten
// with the following key. A walk repeats until END_OF_DATABASE. From nextRecord, 0 means past the
// end and 2 means the given key is not in the tree.
int bdb_next(bdb_handle *h, bdb_datum *key, bdb_datum *value) {
    Operation op(h, false);
    if (op.refused())
        return -1;
    return guarded(h, [&] {
        bump(h, kNexts);
        if (key == nullptr || key->data == nullptr || value == nullptr)
            return refuse(h, BDB_ERR_INVALID_PARAMETER);
        if (!keyUsable(key))
            return refuse(h, BDB_ERR_KEY_NOT_FOUND);
        const uint8_t *page;
        uint32_t index;
        int found = nextRecord(h, key, &page, &index);
        if (found < 0)
            return -1;
        if (found == 0)
            return refuse(h, BDB_ERR_END_OF_DATABASE);
        if (found == 2)
            return refuse(h, BDB_ERR_KEY_NOT_FOUND);
        if (copyValue(h, page, index, value) < 0)
            return -1;
        copyKey(page, index, key);
        return 0;
    });
}

// The walk is depth-first with its own stack. With order 0, each page is visited once, before its
// children, at position 0. With order 1, the walk goes child -1, position 0, child 0, position 1,
// and so on, so positions come out in key order. A page of 0 visits nothing.
int bdb_parse_tree(bdb_handle *h, uint32_t page, bdb_visit_fn visit, int order, int depth) {
    Operation op(h, false);
    if (op.refused())
        return -1;
    return guarded(h, [&] {
        if (visit == nullptr || (order != 0 && order != 1))
            return refuse(h, BDB_ERR_INVALID_PARAMETER);
        if (page == 0)
            return 0;
        struct Frame {
            uint32_t page;
            int depth;
            int next; // the child position to walk next
        };
        std::vector<Frame> stack;
        uint32_t visited = 1;
        if (order == 0 && visit(h, page, 0, depth) < 0)
            return -1;
        // next starts at -1, which is the child before position 0.
        stack.push_back({page, depth, -1});
        while (!stack.empty()) {
            // The visitor may call the store, so no page is held across it.
            releasePages(h);
            // f is a copy because push_back below may move the stack's storage.
            Frame f = stack.back();
            const uint8_t *p = fetch(h, f.page);
            if (p == nullptr)
                return -1;
            // This also catches a page that lost records while the visitor ran.
            if (f.next >= int(header(p)->count)) {
                stack.pop_back();
                continue;
            }
            if (order == 1 && f.next >= 0) {
                if (visit(h, f.page, f.next, f.depth) < 0)
                    return -1;
                releasePages(h);
                // The visitor may have changed the store, so the page is fetched again and its
                // count checked again.
                if ((p = fetch(h, f.page)) == nullptr)
                    return -1;
                if (f.next >= int(header(p)->count)) {
                    stack.pop_back();
                    continue;
                }
            }
            uint32_t child = childAt(p, f.next);
            // The position is advanced before descending, so the parent resumes at the next
            // position once the child's frame pops.
            stack.back().next = f.next + 1;
            if (child == 0)
                continue;
            // More pages reached than the file holds means the child links loop or are corrupt.
            if (++visited > *h->lengthPages) {
                errno = EINVAL;
                return fail(h, BDB_ERR_NOT_A_DATABASE, "page check");
            }
            if (order == 0 && visit(h, child, 0, f.depth + 1) < 0)
                return -1;
            stack.push_back({child, f.depth + 1, -1});
        }
        return 0;
    });
}

} // extern "C"
