// The implementation repository's file: one B-tree file "veqdimpl.db" in
// the core's directory. Each operation holds it from open to close under a
// lock of its own (shared to read, exclusive to change), so several
// programs may read and change it at once; a file that is missing reads as
// empty and is made by the first change.
//
// Records, keyed by a letter and a colon:
//   "i:" id                 a registration (encodeRecord)
//   "a:" alias              the id of the alias
//   "c:" id NUL class       a class association and its properties
//   "k:" class              a class name made known
// Values are in the flat buffer's form: big-endian integers and
// length-prefixed texts.
#ifndef VEQD_IMPLSTORE_H
#define VEQD_IMPLSTORE_H

#include "minors.h"
#include "veqbt.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace veqdimpl {

constexpr char kFileName[] = "veqdimpl.db";

using Pairs = std::vector<std::pair<std::string, std::string>>;

// One registration as the file keeps it.
struct ImplRecord {
    std::string id, alias, program, serverClass, refdataFile, refdataBkup, host, extra, defClass, protocols;
    uint32_t flags = 0;
    std::string profiles; // octets
    Pairs attributes;     // the declared attributes of defClass
};

std::string encodeRecord(const ImplRecord &record);
// False for bytes that are no record of this form.
bool decodeRecord(const std::string &bytes, ImplRecord &record);
std::string encodePairs(const Pairs &pairs);
bool decodePairs(const std::string &bytes, Pairs &pairs);

// Keys of the records above.
std::string implKey(const std::string &id);
std::string aliasKey(const std::string &alias);
std::string classKey(const std::string &id, const std::string &className);
std::string knownClassKey(const std::string &className);

// The core's directory, ending in '/'.
std::string coreDirectory();

// The flags of the registration of id in the core's directory; false when
// there is none or the file cannot be read.
bool registeredFlags(const std::string &id, uint32_t &flags);

class Store {
public:
    // Opens the repository in dir (ending in '/') to read or to change;
    // every call answers 0 or a minor code.
    Store() = default;
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;
    ~Store();
    unsigned long open(const std::string &dir, bool change);
    // Writes the changes and lets the file go; kUnknown when they could
    // not be written.
    unsigned long close();

    unsigned long get(const std::string &key, std::string &value);
    bool has(const std::string &key);
    // kExists when the key is there already.
    unsigned long add(const std::string &key, const std::string &value);
    unsigned long replace(const std::string &key, const std::string &value);
    // kNotFound when the key is not there.
    unsigned long remove(const std::string &key);
    // Every record whose key begins with prefix, in key order; visit
    // answers false to stop.
    unsigned long scan(const std::string &prefix,
                       const std::function<bool(const std::string &key, const std::string &value)> &visit);

private:
    unsigned long failed(unsigned long code);
    int lockFd_ = -1;
    bdb_handle *handle_ = nullptr;
    bool broken_ = false;
};

} // namespace veqdimpl

#endif
