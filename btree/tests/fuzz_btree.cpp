// Opens any bytes as a database and uses it: walks it, reads, changes and
// checks it, syncs and closes it. Damage must end in error codes, never in a
// crash or a read outside a page.
#include "btree.h"
#include "veqbtobj.h"

#include "veq.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

int visitor(bdb_handle *, uint32_t, int, int) { return 0; }

// The object layer over the first key's object: its items, a clone and
// its removal walk runs of keys that the file's damage may disorder.
void objects(bdb_handle *h, const std::string &firstKey, bool write) {
    std::string name = firstKey.substr(0, firstKey.find('\0'));
    char **names = nullptr;
    int count = 0;
    bt_getitem_list(h, name.c_str(), nullptr, &names, &count);
    for (int i = 0; i < count; ++i)
        VEQFree(names[i]);
    VEQFree(names);
    if (!write)
        return;
    const char *targets[] = {"fuzz clone", nullptr};
    bt_clone(h, name.c_str(), targets, nullptr, 0);
    bt_rmobj(h, "fuzz clone");
    bt_rmobj(h, name.c_str());
}

void use(bdb_handle *h, bool write) {
    char buffer[BDB_KEYBUF];
    bdb_datum key{buffer, 0}, value{};
    std::string firstKey;
    int steps = 0;
    // A damaged tree may lead the walk round in a circle.
    for (int rc = bdb_first(h, &key, &value); rc == 0; rc = bdb_next(h, &key, &value)) {
        if (steps == 0)
            firstKey.assign(buffer, size_t(key.length));
        VEQFree(value.data);
        if (++steps == 5000)
            break;
    }
    bdb_parse_tree(h, h->meta[bdb::kMetaRoot], visitor, 0, 0);
    bdb_parse_tree(h, h->meta[bdb::kMetaRoot], visitor, 1, 0);
    bdb::checkTree(h);
    objects(h, firstKey, write);
    if (!write)
        return;
    std::string big(5000, 'b'), wide(1023, 'w'), longKey(1024, 'k');
    struct Put {
        std::string key, value;
    } puts[] = {{"fuzz", "v"}, {longKey, wide}, {"big", big}, {firstKey.empty() ? "a" : firstKey, "replaced"}};
    for (const Put &p : puts) {
        bdb_datum k{const_cast<char *>(p.key.data()), int32_t(p.key.size())};
        bdb_datum v{const_cast<char *>(p.value.data()), int32_t(p.value.size())};
        bdb_replace(h, &k, &v);
    }
    for (const Put &p : puts) {
        bdb_datum k{const_cast<char *>(p.key.data()), int32_t(p.key.size())}, out{};
        if (bdb_get(h, &k, &out) == 0)
            VEQFree(out.data);
        bdb_delete(h, &k);
    }
    bdb::checkTree(h);
    bdb_sync(h);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    char path[] = "/tmp/fuzz_btree.XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return 0;
    bool written = write(fd, data, size) == ssize_t(size);
    close(fd);
    for (int access : {BDB_READONLY, BDB_READWRITE}) {
        if (!written)
            break;
        bdb_options options{0, nullptr, nullptr};
        bdb_handle *h = bdb_open(path, 0, access, BDB_PRIVATE, &options, 0, nullptr);
        if (h == nullptr)
            break;
        use(h, access == BDB_READWRITE);
        // A close whose sync failed leaves the handle open.
        bool broken = h->brokenCode != 0;
        if (bdb_close(h) < 0 && !broken)
            bdb_destroy(h);
    }
    unlink(path);
    return 0;
}
