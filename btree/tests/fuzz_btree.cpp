// Opens any bytes as a database and uses it: walks it, reads, changes and
// checks it, syncs and closes it. Damage must end in error codes, never in a
// crash or a read outside a page.
//
// An input that starts with "VJNL" also carries a journal to lie beside the
// file: "VJNL", the file's length (4 bytes), flags (1 byte), the file, then
// the journal. Flag 1 makes the journal's header name the file (its device
// and inode) and pass its checksum; flag 2 makes every whole entry pass its
// checksum, so that mutated images get played back; flag 4 opens the file
// for writing first.
#include "btree.h"
#include "veqbtobj.h"

#include "veq.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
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

// The journal as if written for the file at path.
void sealJournal(std::string &journal, const char *path, uint8_t flags) {
    struct stat st;
    if (stat(path, &st) != 0 || journal.size() < sizeof(bdb::JournalHeader))
        return;
    bdb::JournalHeader header;
    std::memcpy(&header, journal.data(), sizeof header);
    if (flags & 1) {
        header.device = st.st_dev;
        header.inode = st.st_ino;
        header.checksum = bdb::journalHeaderChecksum(header);
        std::memcpy(journal.data(), &header, sizeof header);
    }
    if (flags & 2) {
        for (size_t at = sizeof header; at + bdb::kJournalEntrySize <= journal.size(); at += bdb::kJournalEntrySize) {
            bdb::JournalEntry entry;
            std::memcpy(&entry, journal.data() + at, sizeof entry);
            const auto *image = reinterpret_cast<const uint8_t *>(journal.data() + at + sizeof entry);
            entry.checksum = bdb::journalEntryChecksum(header.salt, entry.page, image);
            std::memcpy(journal.data() + at, &entry, sizeof entry);
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string journal;
    uint8_t flags = 0;
    if (size >= 9 && std::memcmp(data, "VJNL", 4) == 0) {
        uint32_t length;
        std::memcpy(&length, data + 4, 4);
        flags = data[8];
        data += 9;
        size -= 9;
        length = uint32_t(std::min<size_t>(length, size));
        journal.assign(reinterpret_cast<const char *>(data) + length, size - length);
        size = length;
    }
    char path[] = "/tmp/fuzz_btree.XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return 0;
    bool written = write(fd, data, size) == ssize_t(size);
    close(fd);
    std::string journalPath = std::string(path) + "-journal";
    if (!journal.empty()) {
        sealJournal(journal, path, flags);
        FILE *out = std::fopen(journalPath.c_str(), "wb");
        written = written && out != nullptr && std::fwrite(journal.data(), 1, journal.size(), out) == journal.size();
        if (out != nullptr)
            std::fclose(out);
    }
    // Flag 4 has the writer open first, so that it plays the journal back.
    int first = flags & 4 ? BDB_READWRITE : BDB_READONLY;
    for (int access : {first, BDB_READONLY + BDB_READWRITE - first}) {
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
    unlink(journalPath.c_str());
    return 0;
}
