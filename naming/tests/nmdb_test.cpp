// The naming database over real B-tree files: opening, sharing and
// destroying databases through the handle cache, records keyed by strings
// and by octets, the stored value formats and their decoders on corrupt
// records.
#include "dbhcache.h"
#include "nmdbcalls.h"
#include "support.h"

#include "veq.h"
#include "veqtc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::string_literals;
using nmtest::LogWatch;
using nmtest::oneBucket;
using nmtest::record;
namespace fs = std::filesystem;

// Db ties a database object to a scope and frees it once. Copying is deleted, and the conversion
// lets a Db be passed wherever the calls expect a DataBaseObject pointer.
struct Db {
    DataBaseObject *object = dbt_new();
    ~Db() { dbt_free(object); }
    Db() = default;
    Db(const Db &) = delete;
    Db &operator=(const Db &) = delete;
    operator DataBaseObject *() const { return object; }
};

class ScratchDir {
  public:
    ScratchDir() {
        char pattern[] = "/tmp/nmdb_testXXXXXX";
        // mkdtemp creates a fresh directory and replaces the X's in the pattern with its unique
        // name.
        path_ = mkdtemp(pattern);
    }
    ~ScratchDir() {
        // The error code keeps removal failures from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    std::string file(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// A string sequence whose texts the test owns (nullptr for a NULL string).
class Strings {
  public:
    // The sequence points at the given texts without copying them, so those texts must outlive the
    // object. A nullptr stays a NULL element.
    Strings(std::initializer_list<const char *> texts) {
        for (const char *t : texts)
            texts_.push_back(const_cast<char *>(t));
        seq_ = {texts_.size(), texts_.size(), texts_.data()};
    }
    _IDL_SEQUENCE_string *get() { return &seq_; }

  private:
    std::vector<char *> texts_;
    _IDL_SEQUENCE_string seq_;
};

// The texts of a string sequence the library handed out, freeing them;
// "(null)" for a NULL string.
std::vector<std::string> take(_IDL_SEQUENCE_string &seq) {
    std::vector<std::string> texts;
    for (unsigned long i = 0; i < seq._length; ++i) {
        // A NULL string is reported as "(null)" so it stays visible in the comparison.
        texts.push_back(seq._buffer[i] != nullptr ? seq._buffer[i] : "(null)");
        VEQFree(seq._buffer[i]);
    }
    VEQFree(seq._buffer);
    // The sequence is reset after freeing, so a second take on it frees nothing.
    seq = {0, 0, nullptr};
    return texts;
}

std::string take(_IDL_SEQUENCE_octet &seq) {
    // The length counts only when there is a buffer; an empty result gives an empty string.
    std::string bytes(reinterpret_cast<char *>(seq._buffer), seq._buffer != nullptr ? seq._length : 0);
    VEQFree(seq._buffer);
    seq = {0, 0, nullptr};
    return bytes;
}

// Octets over the test's own bytes, in a block of exactly their size.
class Octets {
  public:
    // The block has one spare byte, so even empty bytes get a real block. The sequence's length
    // and maximum are the byte count.
    explicit Octets(const std::string &bytes) : block_(new octet[bytes.size() + 1]) {
        std::memcpy(block_.get(), bytes.data(), bytes.size());
        seq_ = {bytes.size(), bytes.size(), block_.get()};
    }
    _IDL_SEQUENCE_octet *get() { return &seq_; }

  private:
    std::unique_ptr<octet[]> block_;
    _IDL_SEQUENCE_octet seq_;
};

// Whether this process has the file open.
bool openHere(const std::string &path) {
    // Every descriptor link under /proc/self/fd is read. The paths compared with it must be
    // canonical, as the callers make them.
    for (const auto &fd : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (fs::read_symlink(fd.path(), ec) == path)
            return true;
    }
    return false;
}

// The flat-buffer form of a TypeCode.
std::string flat(TypeCode tc) {
    // The buffer is sized by getTypeCodeBufSize and then filled, so its bytes are exactly the flat
    // form used in stored records.
    std::string bytes(static_cast<size_t>(getTypeCodeBufSize(tc)), '\0');
    putTypeCodeInBuf(bytes.data(), tc);
    return bytes;
}

// --- Opening, sharing, destroying -----------------------------------------

TEST(NamingDatabase, OpensMissingNamesAndSharesTheHandle) {
    ScratchDir dir;
    std::string path = dir.file("names.db");
    Db first, second;
    // The name does not exist yet, and the first open creates the file.
    EXPECT_FALSE(dbt_exists(first, path.c_str()));
    ASSERT_EQ(dbt_open(first, path.c_str()), 0);
    EXPECT_TRUE(fs::exists(path));
    Strings key{"k"};
    Octets value("v");
    EXPECT_EQ(dbt_put(first, key.get(), value.get()), 0);
    ASSERT_EQ(dbt_open(second, path.c_str()), 0);
    _IDL_SEQUENCE_octet got{};
    // The second open of the same path shares the first one's handle. A record put through one
    // object is therefore read through the other.
    EXPECT_EQ(dbt_get(second, key.get(), &got), 0); // the same handle sees the record
    EXPECT_EQ(take(got), "v");
    dbt_close(first);
    dbt_close(second);
    // Closed, the file stays open in the cache for the next user.
    EXPECT_TRUE(openHere(fs::canonical(path).string()));
    fs::remove(path);
    // The file has been removed, yet exists still answers true while the name stays cached.
    EXPECT_TRUE(dbt_exists(first, path.c_str()));
}

TEST(NamingDatabase, CloseOfANeverOpenedObjectDoesNothing) {
    Db db;
    LogWatch watch;
    dbt_close(db);
    dbt_close_without_sync(db);
    EXPECT_TRUE(watch.records().empty());
    Strings key{"k"};
    _IDL_SEQUENCE_octet got{};
    // Using a never-opened object returns -1 and logs one record.
    EXPECT_EQ(dbt_get(db, key.get(), &got), -1);
    EXPECT_EQ(watch.records(), std::vector{record(55101, 115)});
}

TEST(NamingDatabase, OpenReportsAFileItCannotUse) {
    ScratchDir dir;
    std::string path = dir.file("not-a-database");
    fs::create_directory(path);
    Db db;
    LogWatch watch;
    EXPECT_EQ(dbt_open(db, path.c_str()), -1);
    ASSERT_EQ(watch.records().size(), 1u);
    EXPECT_EQ(watch.records()[0].errorId, 55102);
    EXPECT_EQ(watch.records()[0].message, 102);
    // The refused open's record carries the path as its first value.
    EXPECT_EQ(watch.records()[0].values.at(0), path);
    // The object stays usable.
    std::string good = dir.file("good.db");
    EXPECT_EQ(dbt_open(db, good.c_str()), 0);
    dbt_close(db);
}

TEST(NamingDatabase, DestroyWhileSharedWaitsForTheLastClose) {
    ScratchDir dir;
    std::string path = dir.file("shared.db");
    Db first, second, third;
    ASSERT_EQ(dbt_open(first, path.c_str()), 0);
    ASSERT_EQ(dbt_open(second, path.c_str()), 0);
    // Destroying while a second object still holds the database leaves the file in place and
    // refuses any new open.
    dbt_destroy_database(first, path.c_str());
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(dbt_open(third, path.c_str()), -1);
    dbt_close(second);
    // The last close removes the file.
    EXPECT_FALSE(fs::exists(path));
    // The first object is closed again and opens anew.
    ASSERT_EQ(dbt_open(first, path.c_str()), 0);
    dbt_destroy_database(first, path.c_str());
    EXPECT_FALSE(fs::exists(path));
}

TEST(NamingDatabase, DestroyTouchesOnlyTheOpenDatabase) {
    ScratchDir dir;
    std::string mine = dir.file("mine.db"), other = dir.file("other.db");
    Db a, b;
    ASSERT_EQ(dbt_open(a, mine.c_str()), 0);
    ASSERT_EQ(dbt_open(b, other.c_str()), 0);
    {
        LogWatch watch;
        // A path this object has not opened is not destroyed: one record names it, and both files
        // and handles stay usable.
        dbt_destroy_database(a, other.c_str());
        EXPECT_EQ(watch.records(), std::vector{record(55101, 900, {other})});
    }
    EXPECT_TRUE(fs::exists(mine));
    EXPECT_TRUE(fs::exists(other));
    Strings key{"k"};
    Octets value("v");
    EXPECT_EQ(dbt_put(a, key.get(), value.get()), 0);
    EXPECT_EQ(dbt_put(b, key.get(), value.get()), 0);
    dbt_close(b);
    // With b closed, destroying a's own path removes only mine.db.
    dbt_destroy_database(a, mine.c_str());
    EXPECT_FALSE(fs::exists(mine));
    EXPECT_TRUE(fs::exists(other));

    // With none open nothing changes.
    LogWatch watch;
    // The destroy above left a closed, so this destroy logs and removes nothing, and a can still
    // reopen other.db and read its record.
    dbt_destroy_database(a, other.c_str());
    EXPECT_EQ(watch.records(), std::vector{record(55101, 115)});
    EXPECT_TRUE(fs::exists(other));
    ASSERT_EQ(dbt_open(a, other.c_str()), 0);
    _IDL_SEQUENCE_octet got{};
    EXPECT_EQ(dbt_get(a, key.get(), &got), 0);
    EXPECT_EQ(take(got), "v");
    dbt_close(a);
}

TEST(NamingDatabase, FullBucketLeavesTheNewHandleWithItsHolder) {
    ScratchDir dir;
    // Eleven names fall in one bucket, one more than it holds when every entry is held.
    std::vector<std::string> names = oneBucket(dir.file("b"), 11);
    std::vector<std::unique_ptr<Db>> held;
    for (size_t i = 0; i < 11; ++i) {
        held.push_back(std::make_unique<Db>());
        ASSERT_EQ(dbt_open(*held.back(), names[i].c_str()), 0) << names[i];
    }
    // The eleventh handle stays out of the cache. Its file is open only while its holder keeps it,
    // and closing the holder closes the file.
    EXPECT_FALSE(dbhcache_contains(names[10].c_str()));
    std::string last = fs::canonical(names[10]).string();
    EXPECT_TRUE(openHere(last));
    dbt_close(*held.back());
    EXPECT_FALSE(openHere(last));
    // An idle entry makes room; its file is closed.
    std::string first = fs::canonical(names[0]).string();
    // The first close leaves its entry idle in the cache, with the file still open.
    dbt_close(*held[0]);
    EXPECT_TRUE(openHere(first));
    // Reopening the eleventh name evicts the idle entry, closing its file, and this time the new
    // handle is cached.
    ASSERT_EQ(dbt_open(*held.back(), names[10].c_str()), 0);
    EXPECT_FALSE(openHere(first));
    EXPECT_TRUE(dbhcache_contains(names[10].c_str()));
    for (size_t i = 1; i < 11; ++i)
        dbt_close(*held[i]);
}

// --- Records ---------------------------------------------------------------

TEST(NamingDatabase, StringKeysJoinWithTheirNuls) {
    ScratchDir dir;
    std::string path = dir.file("keys.db");
    Db db;
    ASSERT_EQ(dbt_open(db, path.c_str()), 0);
    Strings key{"a", nullptr, "bc"};
    Octets value("one");
    ASSERT_EQ(dbt_put(db, key.get(), value.get()), 0);
    _IDL_SEQUENCE_octet raw{}, got{};
    ASSERT_EQ(dbt_first_with_octets(db, &raw, &got), 0);
    // Each string key is followed by a NUL, and a NULL string adds only the NUL: {"a", NULL, "bc"}
    // is stored as "a\0\0bc\0".
    EXPECT_EQ(take(raw), "a\0\0bc\0"s);
    EXPECT_EQ(take(got), "one");

    Strings second{"b"};
    Octets two("two");
    ASSERT_EQ(dbt_put(db, second.get(), two.get()), 0);
    _IDL_SEQUENCE_string keys{};
    ASSERT_EQ(dbt_first(db, &keys, &got), 0);
    EXPECT_EQ(take(got), "one");
    std::vector<char *> previous(keys._buffer, keys._buffer + keys._length);
    // dbt_next gives keys a new sequence. The copy keeps the first key's strings so they can be
    // freed after the call.
    _IDL_SEQUENCE_string held = keys;
    ASSERT_EQ(dbt_next(db, &keys, &got), 0);
    EXPECT_EQ(take(got), "two");
    EXPECT_EQ(take(keys), (std::vector<std::string>{"b"}));
    EXPECT_EQ(take(held), (std::vector<std::string>{"a", "(null)", "bc"}));
    // Stepping past the last key returns nonzero.
    EXPECT_NE(dbt_next(db, second.get(), &got), 0); // the end

    // Replace, delete and the octet forms.
    Octets three("three");
    EXPECT_EQ(dbt_replace(db, second.get(), three.get()), 0);
    // The octet key "b\0" matches the record stored under the string key {"b"}.
    Octets rawKey("b\0"s);
    EXPECT_EQ(dbt_get_with_octets(db, rawKey.get(), &got), 0);
    EXPECT_EQ(take(got), "three");
    EXPECT_EQ(dbt_replace_with_octets(db, rawKey.get(), value.get()), 0);
    EXPECT_EQ(dbt_delete(db, second.get()), 0);
    LogWatch watch;
    // The record was just deleted through its string key, so deleting it again by octets fails and
    // logs message 107.
    EXPECT_LT(dbt_delete_with_octets(db, rawKey.get()), 0);
    EXPECT_EQ(watch.records().at(0).message, 107);
    EXPECT_EQ(dbt_put_with_octets(db, rawKey.get(), value.get()), 0);
    // Putting a key that already exists is refused with -1 rather than overwriting it.
    EXPECT_EQ(dbt_put_with_octets(db, rawKey.get(), value.get()), -1); // already there
    EXPECT_TRUE(dbt_sync(db));
    dbt_close_without_sync(db);
}

TEST(NamingDatabase, OctetKeysWalkInOrderIntoTheCallersBuffer) {
    ScratchDir dir;
    std::string path = dir.file("octets.db");
    Db db;
    ASSERT_EQ(dbt_open(db, path.c_str()), 0);
    std::string longKey(900, 'z');
    // The keys come back in byte order: a, b, then the 900-byte run of z.
    for (std::string k : {"a"s, "b"s, longKey}) {
        Octets key(k), value("v" + k.substr(0, 1));
        ASSERT_EQ(dbt_put_with_octets(db, key.get(), value.get()), 0);
    }
    _IDL_SEQUENCE_octet key{}, value{};
    ASSERT_EQ(dbt_first_with_octets(db, &key, &value), 0);
    EXPECT_EQ(take(value), "va");
    ASSERT_EQ(dbt_next_with_octets(db, &key, &value), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(key._buffer), key._length), "b");
    EXPECT_EQ(take(value), "vb");
    // A longer key than the sequence's maximum now says.
    ASSERT_EQ(dbt_next_with_octets(db, &key, &value), 0);
    EXPECT_EQ(key._length, 900ul);
    EXPECT_EQ(take(value), "vz");
    // After the last key the walk answers -1; take then frees the key buffer the walk left behind.
    EXPECT_EQ(dbt_next_with_octets(db, &key, &value), -1);
    take(key);

    // A string key beyond the store's limit is refused.
    std::string tooLong(1100, 'x');
    Strings big{tooLong.c_str()};
    // A 1100-byte string key is refused with -1.
    EXPECT_EQ(dbt_next(db, big.get(), &value), -1);
    dbt_close(db);
}

// --- Stored values -----------------------------------------------------------

TEST(NamingDatabase, EncodesValuesInTheStoredFormats) {
    Db db;
    _IDL_SEQUENCE_octet octets{};

    boolean yes = TRUE;
    long seven = 7;
    any value{TC_long, &seven};
    long length = dbt_encode_into_octet(db, &yes, &value, &octets);
    std::string bytes = take(octets);
    EXPECT_EQ(length, static_cast<long>(bytes.size()));
    // The stored form is the flag as text with a space and NUL, then the flat TypeCode, then the
    // value as "7 " and NUL. The returned length equals the byte count.
    EXPECT_EQ(bytes, "1 \0"s + flat(TC_long) + "7 \0"s);
    Octets stored(bytes);
    boolean flag = FALSE;
    any back{};
    ASSERT_TRUE(dbt_decode_from_octet(db, stored.get(), &flag, &back));
    EXPECT_EQ(flag, TRUE);
    EXPECT_EQ(tcKind(back._type, nullptr), tk_long);
    EXPECT_EQ(*static_cast<long *>(back._value), 7);
    VEQFree(back._value);
    tcFree(back._type, nullptr);

    unsigned short type = 1;
    Strings xy{"x", "y"};
    // 7 bytes: "1 " and its NUL take 3, then "x\0" and "y\0" take 2 each.
    EXPECT_EQ(dbt_encode_name_binding(db, &type, xy.get(), &octets), 7);
    EXPECT_EQ(take(octets), "1 \0x\0y\0"s);
    unsigned short bigType = 12345;
    Strings withEmpty{"x", nullptr, "z"};
    dbt_encode_name_binding(db, &bigType, withEmpty.get(), &octets);
    Octets binding(take(octets));
    _IDL_SEQUENCE_string names{};
    unsigned short gotType = 0;
    ASSERT_TRUE(dbt_decode_name_binding(db, binding.get(), &gotType, &names));
    EXPECT_EQ(gotType, 12345);
    // A NULL name is stored as an empty string and decodes back as "", not as NULL.
    EXPECT_EQ(take(names), (std::vector<std::string>{"x", "", "z"}));

    dbt_encode_long(db, &seven, &octets);
    Octets longText(take(octets));
    long gotLong = 0;
    EXPECT_TRUE(dbt_decode_long(db, longText.get(), &gotLong));
    EXPECT_EQ(gotLong, 7);

    Strings three{"a", nullptr, "b"};
    // 5 bytes: "a\0", a lone NUL for the NULL string, and "b\0".
    EXPECT_EQ(dbt_encode_strings(db, three.get(), &octets), 5);
    EXPECT_EQ(take(octets), "a\0\0b\0"s);
    Octets stringBytes("a\0\0b\0"s);
    ASSERT_TRUE(dbt_decode_strings(db, stringBytes.get(), &names));
    EXPECT_EQ(take(names), (std::vector<std::string>{"a", "", "b"}));
    Octets unterminated("a\0bc"s); // the last string ends at the end
    ASSERT_TRUE(dbt_decode_strings(db, unterminated.get(), &names));
    EXPECT_EQ(take(names), (std::vector<std::string>{"a", "bc"}));

    TypeCode seq = tcNew(tk_sequence, TC_string, 4);
    EXPECT_GT(dbt_encode_index_key(db, "idx", seq, &octets), 0);
    Octets indexKey(take(octets));
    char *name = nullptr;
    TypeCode gotTc = nullptr;
    ASSERT_TRUE(dbt_decode_index_key(db, indexKey.get(), &name, &gotTc));
    EXPECT_STREQ(name, "idx");
    // The index key keeps the name and the whole TypeCode, and the bound of 4 survives the round
    // trip.
    EXPECT_TRUE(tcEqual(gotTc, nullptr, seq));
    VEQFree(name);
    tcFree(gotTc, nullptr);
    tcFree(seq, nullptr);

    char text[] = "hello";
    char *cell = text;
    // A string any holds a pointer to a char* cell. The decoded value has the same shape, which is
    // why it is freed in two steps.
    any stringAny{TC_string, &cell};
    EXPECT_GT(dbt_encode_any(db, &stringAny, &octets), 0);
    Octets anyBytes(take(octets));
    ASSERT_TRUE(dbt_decode_any(db, anyBytes.get(), &back));
    EXPECT_STREQ(*static_cast<char **>(back._value), "hello");
    VEQFree(*static_cast<char **>(back._value));
    VEQFree(back._value);
    tcFree(back._type, nullptr);
}

TEST(NamingDatabase, EncodersReportWhatTheyCannotEncode) {
    Db db;
    LogWatch watch;
    _IDL_SEQUENCE_octet octets{};
    boolean yes = TRUE;
    any noValue{TC_long, nullptr};
    // Each refusal logs message 111, four in all. For the long encoder, which returns nothing, the
    // check is that the octets stay empty.
    EXPECT_EQ(dbt_encode_into_octet(db, &yes, &noValue, &octets), -1);
    EXPECT_EQ(dbt_encode_any(db, &noValue, &octets), -1);
    EXPECT_EQ(dbt_encode_name_binding(db, nullptr, nullptr, &octets), -1);
    dbt_encode_long(db, nullptr, &octets);
    EXPECT_EQ(octets._length, 0ul);
    EXPECT_EQ(watch.messages(), (std::vector<long>{111, 111, 111, 111}));
}

// Corrupt records: FALSE, one record 55103 message 110, nothing read past
// the record (each lies in a block of its own size).
TEST(NamingDatabase, DecodersRefuseCorruptRecords) {
    Db db;
    TypeCode sequence = tcNew(tk_sequence, TC_string, 0);
    std::string sequenceAny = flat(sequence);
    tcFree(sequence, nullptr);
    std::string longAny = flat(TC_long), stringAny = flat(TC_string);
    // Each case carries its bytes and a decoder wrapped to the common signature; the wrappers free
    // what a decode hands back.
    struct Case {
        const char *name;
        std::string bytes;
        boolean (*decode)(DataBaseObject *, _IDL_SEQUENCE_octet *);
    };
    auto fromOctet = [](DataBaseObject *d, _IDL_SEQUENCE_octet *o) {
        boolean flag;
        any value;
        return dbt_decode_from_octet(d, o, &flag, &value);
    };
    auto nameBinding = [](DataBaseObject *d, _IDL_SEQUENCE_octet *o) {
        unsigned short type;
        _IDL_SEQUENCE_string strings{};
        boolean ok = dbt_decode_name_binding(d, o, &type, &strings);
        take(strings);
        return ok;
    };
    auto longValue = [](DataBaseObject *d, _IDL_SEQUENCE_octet *o) {
        long value;
        return dbt_decode_long(d, o, &value);
    };
    auto indexKey = [](DataBaseObject *d, _IDL_SEQUENCE_octet *o) {
        char *name = nullptr;
        TypeCode tc = nullptr;
        return dbt_decode_index_key(d, o, &name, &tc);
    };
    auto anyValue = [](DataBaseObject *d, _IDL_SEQUENCE_octet *o) {
        any value;
        return dbt_decode_any(d, o, &value);
    };
    Case cases[] = {
        {"one-byte flag record", "1"s, fromOctet},
        {"flag without any", "1 \0"s, fromOctet},
        {"any cut off", "1 \0"s + longAny + "7 "s, fromOctet},
        {"flag that is no number", "x \0"s + longAny + "7 \0"s, fromOctet},
        {"binding type without NUL", "12345"s, nameBinding},
        {"one-byte binding", "1"s, nameBinding},
        {"long without NUL", "7 "s, longValue},
        {"long that is no number", "seven\0"s, longValue},
        {"index name without NUL", "idx"s, indexKey},
        {"index without TypeCode", "idx\0"s, indexKey},
        {"index TypeCode cut off", "idx\0\0\0"s, indexKey},
        {"sequence length above maximum", sequenceAny + "19 \0" "2 \0" "4294967295 \0" "a\0"s, anyValue},
        {"sequence maximum huge", sequenceAny + "19 \0" "4294967295 \0" "1 \0" "a\0"s, anyValue},
        {"string without NUL", stringAny + "abc"s, anyValue},
        {"any without its value", longAny, anyValue},
    };
    for (auto &c : cases) {
        // Each record gets a block of its own size, so any read past the record leaves the block.
        Octets octets(c.bytes);
        LogWatch watch;
        EXPECT_FALSE(c.decode(db, octets.get())) << c.name;
        EXPECT_EQ(watch.records(), std::vector{record(55103, 110)}) << c.name;
    }
    _IDL_SEQUENCE_octet empty{0, 0, nullptr};
    _IDL_SEQUENCE_string strings{};
    // An empty record gives no strings, and the decode answers false.
    EXPECT_FALSE(dbt_decode_strings(db, &empty, &strings));
}

} // namespace

namespace {

// --- Threads -----------------------------------------------------------------

// An object opened by one thread is the opener's until it closes: another
// thread's open of the same object waits for that close.
TEST(NamingDatabaseThreads, OpenWaitsForTheHoldersClose) {
    ScratchDir dir;
    std::string first = dir.file("first.db"), second = dir.file("second.db");
    Db db;
    ASSERT_EQ(dbt_open(db, first.c_str()), 0);
    std::atomic<bool> opened{false};
    // The other thread's open on the same object waits until the main thread closes it. The 100 ms
    // sleep gives it time to reach that wait, and opened stays false until then.
    std::thread other([&] {
        EXPECT_EQ(dbt_open(db, second.c_str()), 0);
        opened = true;
        dbt_close(db);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(opened);
    dbt_close(db);
    other.join();
    EXPECT_TRUE(opened);
}

// Threads that open, share and close names of one bucket at once keep the
// cache whole: every open succeeds and every name is cached at the end.
TEST(NamingDatabaseThreads, CacheServesThreadsAtOnce) {
    ScratchDir dir;
    std::vector<std::string> names = oneBucket(dir.file("t"), 6);
    // Each name is opened and closed once first, so all six are cached before the threads start.
    for (const std::string &name : names) {
        Db db;
        ASSERT_EQ(dbt_open(db, name.c_str()), 0);
        dbt_close(db);
    }
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    // Four threads run 50 rounds each, and thread t starts at name t. Every thread uses its own
    // Db, so they share only the cache.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            Db db;
            for (int round = 0; round < 50; ++round) {
                const std::string &name = names[(t + round) % names.size()];
                if (dbt_open(db, name.c_str()) != 0)
                    ++failures;
                else
                    dbt_close_without_sync(db);
            }
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(failures, 0);
    for (const std::string &name : names)
        EXPECT_TRUE(dbhcache_contains(name.c_str())) << name;
}

} // namespace
