// Helpers for the naming filter's tests: anys that free themselves, the
// records the library logged, what it printed, and names built from texts.
#ifndef VEQNMFLT_TESTS_SUPPORT_H
#define VEQNMFLT_TESTS_SUPPORT_H

#include "veqnmflt.h"
#include "veqras.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace nmtest {

// An any that the test owns.
class Any {
  public:
    explicit Any(any value) : value_(value) {}
    ~Any() { nmAnyFree(&value_); }
    Any(const Any &) = delete;
    Any &operator=(const Any &) = delete;
    any *get() { return &value_; }
    const any *get() const { return &value_; }
    TCKind kind() const { return tcKind(value_._type, nullptr); }
    template <typename T> T as() const { return *static_cast<const T *>(value_._value); }

  private:
    any value_;
};

// The text of an any, as the library formats it.
std::string text(const any *value);

// One record of the error log, its values as texts ("(null)" for a NULL
// string).
struct Record {
    long errorId;
    std::string name;
    std::string component;
    std::string catalog;
    long message;
    std::vector<std::string> values;
};
std::ostream &operator<<(std::ostream &out, const Record &r);

// The records written since the watch was made.
class LogWatch {
  public:
    LogWatch();
    std::vector<Record> records() const;
    // The messages of those records, in order.
    std::vector<long> messages() const;

  private:
    unsigned long mark_;
};

// A record of the naming libraries' form.
Record record(long errorId, long message, std::vector<std::string> values = {});
bool operator==(const Record &a, const Record &b);

// What the kernel prints while call runs, with the trace level at trace.
std::string printed(const std::function<void()> &call, int trace = 0);

// What call writes to standard output.
std::string stdoutOf(const std::function<void()> &call);

// A name of components "id/kind" that the test owns.
class Name {
  public:
    explicit Name(std::vector<std::string> components);
    Name(const Name &) = delete;
    Name &operator=(const Name &) = delete;
    const filt_Name *get() const { return &name_; }

  private:
    std::vector<std::string> ids_, kinds_;
    std::vector<filt_NameComponent> components_;
    filt_Name name_;
};

// A file of its own holding text, removed with the object.
class TempFile {
  public:
    explicit TempFile(const std::string &text);
    ~TempFile();
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    char *path() { return path_; }

  private:
    char path_[32] = "/tmp/nmflt_testXXXXXX";
};

// A property-name index that the test fills: binding names with property
// values, one entry per property and kind.
class PropertyIndex {
  public:
    PropertyIndex();
    ~PropertyIndex();
    PropertyIndex(const PropertyIndex &) = delete;
    PropertyIndex &operator=(const PropertyIndex &) = delete;
    // The binding name (components "id/kind") has property prop = value;
    // the value is the caller's.
    void add(const char *prop, const any *value, std::vector<std::string> name);
    filt_PropNameIndex *get() { return &index_; }

  private:
    filt_PropNameIndex index_{0, 0, nullptr};
};

// A tree as text with every operator parenthesised: "((a == 1) OR (b > 2))";
// strings in quotes, numbers as written.
std::string shape(const FilterNode *node);

// A tree that frees itself.
struct TreeDeleter {
    void operator()(FilterNode *tree) const { filtFreeTree(tree); }
};
using Tree = std::unique_ptr<FilterNode, TreeDeleter>;

// A name as "id/kind;id/kind", and a list of them.
std::string textOf(const filt_Name &name);
std::vector<std::string> textsOf(const filt_NameList &names);

// count names (at most 24) that fall into one bucket of the naming
// database's handle cache: permutations of one set of letters after prefix.
std::vector<std::string> oneBucket(const std::string &prefix, size_t count);

} // namespace nmtest

#endif
