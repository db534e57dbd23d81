// Helpers for the store's tests: a scratch directory, handles that close
// themselves, records as strings, hand-built trees and raw file access.
#ifndef VEQBT_TESTS_SUPPORT_H
#define VEQBT_TESTS_SUPPORT_H

#include "btree.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace bttest {

// A fresh directory per test, removed with everything in it; in memory when
// asked (where a flush to disk costs nothing) and the system has a place for it.
class ScratchDir {
  public:
    explicit ScratchDir(bool inMemory = false);
    ~ScratchDir();
    std::string file(const std::string &name) const { return dir_ + "/" + name; }

  private:
    std::string dir_;
};

struct Failure {
    int code;
    std::string step;
};
// Records every report of the error callback.
extern std::vector<Failure> gFailures;
void recordFailure(bdb_handle *, const char *, const char *, int, const char *, int code, const char *step);

bdb_handle *openDb(const std::string &path, int access = BDB_READWRITE, long cache = 0, int *error = nullptr);
// Opens a file shared with other processes (or, with a thread value, in a thread group).
bdb_handle *openShared(const std::string &path, int *error = nullptr, uintptr_t thread = 0,
                       int access = BDB_READWRITE);
// Runs body in a child process; answers its exit status (-1 when it did not exit).
int inChild(const std::function<int()> &body);
// Whether the shared-memory object of a name ("/%08lX.shm") exists, and its mode.
bool objectExists(const std::string &name, unsigned *mode = nullptr);
// Creates and opens a new file.
bdb_handle *createDb(const std::string &path, long cache = 0);

// A new file of `count` records "key1000", "key1001", ... whose values have
// `small` bytes, every `bigEvery`-th one `big` bytes.
void writeRecords(const std::string &path, int count, int bigEvery, size_t big, size_t small);

bdb_datum datum(const std::string &s);
int put(bdb_handle *h, const std::string &key, const std::string &value);
// The value, or "<missing>" when the call fails.
std::string get(bdb_handle *h, const std::string &key);
int del(bdb_handle *h, const std::string &key);
// Every record by first and next.
std::map<std::string, std::string> scan(bdb_handle *h);
// The faults the whole-file check finds, joined.
std::string faults(bdb_handle *h);

// A record of a hand-built page.
struct Rec {
    std::string key, value;
    uint32_t right = 0;
};
// A new node page with these records (inline values only); answers its number.
uint32_t node(bdb_handle *h, uint32_t leftmost, const std::vector<Rec> &records);
void setRootPage(bdb_handle *h, uint32_t page);

std::string bytes(size_t n, char fill);
std::vector<uint8_t> readFile(const std::string &path);
void writeFile(const std::string &path, const std::vector<uint8_t> &data);
uint32_t word(const std::vector<uint8_t> &file, size_t page, size_t index);
// Rewrites a file of this host's byte order in the other one, walking its tree on its own.
void toOtherByteOrder(const std::string &path);

} // namespace bttest

#endif
