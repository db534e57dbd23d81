// The object and item layer: keys built from object, group and item names,
// and the calls that keep an object's record and items together, each run
// whole under the handle's lock.
#include "btree.h"
#include "veqbtobj.h"

#include "veq.h"

#include <cerrno>
#include <cstring>

namespace {

// A key under construction: at most BDB_MAXKEY bytes, NULs included.
struct Key {
    char bytes[BDB_KEYBUF];
    int32_t length = 0;
    bool tooLong = false;

    void append(const char *text, size_t n) {
        if (tooLong || n > size_t(BDB_MAXKEY - length)) {
            tooLong = true;
            return;
        }
        std::memcpy(bytes + length, text, n);
        length += int32_t(n);
    }
    void appendNul() { append("", 1); }
    bdb_datum datum() { return bdb_datum{bytes, length}; }
    bool startsWith(const Key &prefix) const {
        return length >= prefix.length && std::memcmp(bytes, prefix.bytes, size_t(prefix.length)) == 0;
    }
    // Byte order, the shorter of two equal prefixes first.
    bool after(const Key &other) const {
        bdb_datum a{const_cast<char *>(bytes), length}, b{const_cast<char *>(other.bytes), other.length};
        return bdb_dti_compare(&a, &b, nullptr) > 0;
    }
};

// The name's text before its first '#', then a NUL.
void objectKey(Key &key, const char *name) {
    const char *hash = std::strchr(name, '#');
    key.append(name, hash != nullptr ? size_t(hash - name) : std::strlen(name));
    key.appendNul();
}

void itemKey(Key &key, const char *name, const char *group, const char *item) {
    objectKey(key, name);
    key.append(group, std::strlen(group));
    key.append(item, std::strlen(item));
    key.appendNul();
}

int refuse(bdb_handle *h, int code) {
    bdb_seterror(h, code);
    return -1;
}

// A key that came out too long is refused as the store refuses one.
int checked(bdb_handle *h, const Key &key) { return key.tooLong ? refuse(h, BDB_ERR_KEY_SIZE) : 0; }

// The handle's lock for one whole call; the store's own calls inside take it
// again, which the lock allows. A handle without a lock needs none.
class Held {
  public:
    explicit Held(bdb_handle *h) : h_(h) {
        if (h_->lock != nullptr && h_->lock(h_) < 0) {
            bdb_errlog(h_, "Failed to lock mutex");
            failed_ = true;
        }
    }
    ~Held() {
        if (!failed_ && h_->unlock != nullptr && h_->unlock(h_) < 0)
            bdb_errlog(h_, "Failed to unlock mutex");
    }
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
    bool failed() const { return failed_; }

  private:
    bdb_handle *h_;
    bool failed_ = false;
};

// Runs body under the handle's lock, after refusing a NULL handle.
template <typename Body> int locked(bdb_handle *h, Body body) {
    if (h == nullptr) {
        errno = EINVAL;
        return -1;
    }
    Held held(h);
    if (held.failed())
        return -1;
    return body();
}

// Runs body(key) under the handle's lock with the object's key, after
// refusing a NULL name or a key too long.
template <typename Body> int onObject(bdb_handle *h, const char *name, Body body) {
    return locked(h, [&] {
        if (name == nullptr)
            return refuse(h, BDB_ERR_INVALID_PARAMETER);
        Key key;
        objectKey(key, name);
        return checked(h, key) < 0 ? -1 : body(key);
    });
}

// The same with an item's key.
template <typename Body>
int onItem(bdb_handle *h, const char *name, const char *group, const char *item, Body body) {
    return locked(h, [&] {
        if (name == nullptr || group == nullptr || item == nullptr)
            return refuse(h, BDB_ERR_INVALID_PARAMETER);
        Key key;
        itemKey(key, name, group, item);
        return checked(h, key) < 0 ? -1 : body(key);
    });
}

// Whether the key is there; its value is not kept.
int exists(bdb_handle *h, Key &key) {
    bdb_datum k = key.datum(), value{};
    if (bdb_get(h, &k, &value) < 0)
        return -1;
    VEQFree(value.data);
    return 0;
}

int32_t fetchInto(bdb_handle *h, Key &key, void **data) {
    bdb_datum k = key.datum(), value{};
    if (bdb_get(h, &k, &value) < 0)
        return -1;
    if (data != nullptr)
        *data = value.data;
    else
        VEQFree(value.data);
    return value.length;
}

// Walks the records after from (which must exist) while their keys start
// with prefix: visit(key, value) sees each one and answers 0 to go on, 1 to
// stop there or -1 on failure. The value is the visitor's to free. Reaching
// the end of the file is the walk's normal end (and leaves the last error as
// it was); a damaged tree that leads the walk back to a key it passed ends
// it as damage.
template <typename Visit> int walkFrom(bdb_handle *h, const Key &from, const Key &prefix, Visit visit) {
    const int lastError = bdb_error(h);
    Key cursor = from;
    for (;;) {
        Key previous = cursor;
        bdb_datum k{cursor.bytes, cursor.length}, value{};
        if (bdb_next(h, &k, &value) < 0) {
            if (bdb_error(h) != BDB_ERR_END_OF_DATABASE)
                return -1;
            bdb_seterror(h, lastError);
            return 0;
        }
        cursor.length = k.length;
        if (!cursor.after(previous)) {
            VEQFree(value.data);
            return refuse(h, BDB_ERR_NOT_A_DATABASE);
        }
        if (!cursor.startsWith(prefix)) {
            VEQFree(value.data);
            return 0;
        }
        int answer = visit(cursor, value);
        if (answer != 0)
            return answer < 0 ? -1 : 0;
    }
}

int writeItem(bdb_handle *h, const char *name, const char *group, const char *item, const void *data,
              int32_t length, bool replace) {
    return onItem(h, name, group, item, [&](Key &key) {
        // The item must exist to be replaced; a new one needs its object.
        Key object;
        if (!replace)
            objectKey(object, name);
        if (exists(h, replace ? key : object) < 0)
            return -1;
        bdb_datum k = key.datum(), value{const_cast<void *>(data), length};
        return replace ? bdb_replace(h, &k, &value) : bdb_put(h, &k, &value);
    });
}

int writeObject(bdb_handle *h, const char *name, const void *data, int32_t length, bool replace) {
    return onObject(h, name, [&](Key &key) {
        bdb_datum k = key.datum(), value{const_cast<void *>(data), length};
        return replace ? bdb_replace(h, &k, &value) : bdb_put(h, &k, &value);
    });
}

// The names collected by bt_getitem_list: the caller's out array follows
// every change, and a failure leaves the caller nothing to free.
class NameList {
  public:
    NameList(char ***out, int *count) : out_(out), count_(count) { publish(); }

    bool add(const char *text, size_t length) {
        if (size_t(used_) + 2 > capacity_ && !grow())
            return false;
        auto *copy = static_cast<char *>(VEQMalloc(length + 1));
        if (copy == nullptr)
            return false;
        std::memcpy(copy, text, length);
        copy[length] = '\0';
        names_[used_++] = copy;
        names_[used_] = nullptr;
        publish();
        return true;
    }

    void discard() {
        for (int i = 0; i < used_; ++i)
            VEQFree(names_[i]);
        VEQFree(names_);
        names_ = nullptr;
        used_ = 0;
        capacity_ = 0;
        publish();
    }

    int count() const { return used_; }

  private:
    // Room for 16 pointers at first, then 15 more whenever it is full.
    bool grow() {
        size_t capacity = capacity_ == 0 ? 16 : capacity_ + 15;
        auto **grown = static_cast<char **>(VEQMalloc(capacity * sizeof(char *)));
        if (grown == nullptr)
            return false;
        if (names_ != nullptr)
            std::memcpy(grown, names_, (size_t(used_) + 1) * sizeof(char *));
        else
            grown[0] = nullptr;
        VEQFree(names_);
        names_ = grown;
        capacity_ = capacity;
        publish();
        return true;
    }

    void publish() {
        *out_ = names_;
        *count_ = used_;
    }

    char ***out_;
    int *count_;
    char **names_ = nullptr;
    int used_ = 0;
    size_t capacity_ = 0;
};

} // namespace

extern "C" {

bdb_handle *bt_initdb(const char *path, int unused, long cache_size, int mode, uintptr_t thread, int *error) {
    int code = 0;
    if (path == nullptr)
        path = BT_DEFAULT_PATH;
    if (std::strlen(path) > BT_MAXPATH) {
        errno = EINVAL;
        if (error != nullptr)
            *error = BDB_ERR_INVALID_PARAMETER;
        return nullptr;
    }
    if (bdb_create(path, mode, &code) < 0 && code != BDB_ERR_EXISTS) {
        if (error != nullptr)
            *error = code;
        return nullptr;
    }
    code = 0;
    bdb_options options = {cache_size != 0 ? cache_size : BT_DEFAULT_CACHE, nullptr, nullptr};
    bdb_handle *h = bdb_open(path, unused, BDB_READWRITE, mode, &options, thread, &code);
    if (error != nullptr)
        *error = h != nullptr ? 0 : code;
    return h;
}

int bt_closedb(bdb_handle *h) { return bdb_close(h); }

int bt_mkobj(bdb_handle *h, const char *name, const void *data, int32_t length) {
    return writeObject(h, name, data, length, false);
}

int bt_putobj(bdb_handle *h, const char *name, const void *data, int32_t length) {
    return writeObject(h, name, data, length, true);
}

int32_t bt_getobj(bdb_handle *h, const char *name, void **data) {
    return onObject(h, name, [&](Key &key) { return fetchInto(h, key, data); });
}

int bt_rmobj(bdb_handle *h, const char *name) {
    return onObject(h, name, [&](Key &object) {
        if (exists(h, object) < 0)
            return -1;
        // Each item found after the record is deleted, and the walk starts
        // again from the record, until the record has no item after it.
        for (;;) {
            bool deleted = false;
            int walked = walkFrom(h, object, object, [&](Key &item, bdb_datum &value) {
                VEQFree(value.data);
                bdb_datum k = item.datum();
                if (bdb_delete(h, &k) < 0)
                    return -1;
                deleted = true;
                return 1;
            });
            if (walked < 0)
                return -1;
            if (!deleted)
                break;
        }
        bdb_datum k = object.datum();
        return bdb_delete(h, &k);
    });
}

int bt_clone(bdb_handle *h, const char *name, const char *const *targets, const void *data, int32_t length) {
    return onObject(h, name, [&](Key &source) {
        if (targets == nullptr)
            return refuse(h, BDB_ERR_INVALID_PARAMETER);
        for (const char *const *target = targets; *target != nullptr; ++target) {
            Key prefix;
            objectKey(prefix, *target);
            if (checked(h, prefix) < 0)
                return -1;
            // A record of the source's run under the target's object key.
            auto copy = [&](const Key &from, const bdb_datum &value) {
                Key to = prefix;
                to.append(from.bytes + source.length, size_t(from.length - source.length));
                if (checked(h, to) < 0)
                    return -1;
                bdb_datum k = to.datum();
                return bdb_put(h, &k, &value);
            };
            bdb_datum record{};
            bdb_datum k = source.datum();
            if (bdb_get(h, &k, &record) < 0)
                return -1;
            bdb_datum given{const_cast<void *>(data), length};
            int copied = copy(source, data != nullptr && length > 0 ? given : record);
            VEQFree(record.data);
            if (copied < 0)
                return -1;
            int walked = walkFrom(h, source, source, [&](Key &item, bdb_datum &value) {
                int put = copy(item, value);
                VEQFree(value.data);
                return put < 0 ? -1 : 0;
            });
            if (walked < 0)
                return -1;
        }
        return 0;
    });
}

int bt_additem(bdb_handle *h, const char *name, const char *group, const char *item, const void *data,
               int32_t length) {
    return writeItem(h, name, group, item, data, length, false);
}

int bt_replace_item(bdb_handle *h, const char *name, const char *group, const char *item, const void *data,
                    int32_t length) {
    return writeItem(h, name, group, item, data, length, true);
}

int32_t bt_getitem(bdb_handle *h, const char *name, const char *group, const char *item, void **data) {
    return onItem(h, name, group, item, [&](Key &key) { return fetchInto(h, key, data); });
}

int bt_rmitem(bdb_handle *h, const char *name, const char *group, const char *item) {
    return onItem(h, name, group, item, [&](Key &key) {
        bdb_datum k = key.datum();
        return bdb_delete(h, &k);
    });
}

int bt_getitem_list(bdb_handle *h, const char *name, const char *group, char ***names, int *count) {
    return locked(h, [&] {
        if (name == nullptr || names == nullptr || count == nullptr)
            return refuse(h, BDB_ERR_INVALID_PARAMETER);
        NameList list(names, count);
        Key object;
        objectKey(object, name);
        Key prefix = object;
        if (group != nullptr)
            prefix.append(group, std::strlen(group));
        if (checked(h, prefix) < 0 || exists(h, object) < 0)
            return -1;
        bool noMemory = false;
        int walked = walkFrom(h, object, object, [&](Key &item, bdb_datum &value) {
            VEQFree(value.data);
            if (!item.startsWith(prefix))
                return 0;
            const char *text = item.bytes + prefix.length;
            size_t length = strnlen(text, size_t(item.length - prefix.length));
            if (!list.add(text, length)) {
                noMemory = true;
                return -1;
            }
            return 0;
        });
        if (walked < 0) {
            list.discard();
            return noMemory ? refuse(h, BDB_ERR_NO_MEMORY) : -1;
        }
        return list.count();
    });
}

} // extern "C"
