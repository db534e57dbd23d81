// Test support for the definition classes: stored definitions written with
// the record store (whole trees, or single records for damaged files), a
// fresh name index for a file, the classes that stand in for kinds the
// library does not build yet, opening a file as a file object, and the
// kernel's printed output captured.
#ifndef VEQIR_TESTS_IRDEFTEST_H
#define VEQIR_TESTS_IRDEFTEST_H

// The C++ library and the test framework come before any binding, and the
// C++ bindings before the store's headers (which otherwise take the C ones).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "irdefs.h"
#include "moduledf.xh"
#include "testdefs.xh"

#include "irtest.h"

// Kind codes of stored fixed records.
enum IRKind : int32_t {
    KindConstant = 0,
    KindType = 1,
    KindException = 2,
    KindInterface = 3,
    KindModule = 4,
    KindAttribute = 5,
    KindOperation = 6,
    KindParameter = 7,
};

using Modifiers = std::vector<std::pair<std::string, std::optional<std::string>>>;

// A definition to store, with its members.
struct DefNode {
    int32_t kind;
    std::string name;
    Modifiers modifiers = {};
    std::vector<DefNode> members = {};
    // Base interfaces, stored after the modifiers.
    std::vector<std::string> bases = {};
    // The class's own fields, stored as its class stores them: the type of
    // a constant, type, exception, attribute or parameter, the result of an
    // operation, the instance data of an interface; a constant's value; the
    // mode of an attribute, operation or parameter; an operation's contexts
    // and raised identifiers.
    TypeCode type = nullptr;
    std::optional<std::string> value = std::nullopt;
    int32_t mode = 1;
    std::vector<std::string> contexts = {};
    std::vector<std::string> raises = {};
};

bool isContainerKind(int32_t kind);

// The IIDs of a stored tree by scoped identifier, in the order stored; an
// identifier shared by several definitions (an operation and an attribute
// "f") names each in turn.
struct Tree : std::multimap<std::string, uint32_t> {
    uint32_t operator()(const std::string &id, size_t nth = 0) const;
};

// Writes records with the record store into an IR file.
class DefWriter {
public:
    // The file is made (a 32-byte header) when it does not exist.
    explicit DefWriter(const std::string &path);

    // One record each, in a block of exactly its size; the IID. A fixed
    // record of an attribute, operation or parameter ends with its mode
    // (after a reserved word for an operation).
    uint32_t fixed(int32_t kind, const char *name, uint32_t definedIn, uint32_t references, uint32_t variable,
                   std::optional<uint32_t> directory = std::nullopt, int32_t mode = 1);
    uint32_t variable(uint32_t owner, const Modifiers &modifiers, const std::vector<std::string> &strings = {});
    struct Entry {
        uint32_t iid;
        int32_t kind;
        const char *name;
    };
    uint32_t directory(const std::vector<Entry> &entries);
    uint32_t references(const std::vector<uint32_t> &iids);
    void setRoot(uint32_t iid);
    void setWord(uint32_t offset, uint32_t value);

    // Stores a tree in the root directory and answers the IID of every
    // definition by its scoped identifier.
    Tree tree(const std::vector<DefNode> &roots);

    TestFile &file() { return file_; }

private:
    uint32_t place(const DefNode &node, uint32_t definedIn, const std::string &scope, Tree *iids);
    uint32_t store(const std::vector<char> &record);
    TestFile file_;
};

// Gives the file a name index built whole from every name of its tree, and
// stamps the header with its signature, number and time stamp (plus skew
// seconds); the index file's path.
std::string freshIndex(const std::string &path, int64_t skew = 0);

// The stand-in classes for kinds 0 to 3 and 5 to 7 while a test lives.
class StandInKinds {
public:
    StandInKinds();
    ~StandInKinds();
};

// A file object over path, released at the end of the scope; the
// Environment of its opening holds what it raised.
class OpenedFile {
public:
    explicit OpenedFile(const std::string &path);
    ~OpenedFile();
    OpenedFile(const OpenedFile &) = delete;
    OpenedFile &operator=(const OpenedFile &) = delete;
    SubRepository *get() const { return file_; }
    SubRepository *operator->() const { return file_; }
    Container *container() const { return irAs<Container>(file_); }
    // The code of the "::Repository::irOpenError" raised, 0 for none.
    int32_t raised() const;
    Environment *ev() { return &ev_; }
    void release();

private:
    Environment ev_{};
    SubRepository *file_ = nullptr;
};

// The code raised into ev, 0 for none; the exception is released.
int32_t takeOpenError(Environment *ev);

// What the kernel prints while an object of this class lives.
class PrintCapture {
public:
    PrintCapture();
    ~PrintCapture();
    std::string text() const;
};

// A definition's use count and flags.
inline veqir::IRDefinitionState stateOf(Contained *definition) { return veqir::irDefinitionState(definition); }

// The objects of a lookup's result in order, and the buffer freed; the
// uses they carry stay with the caller.
std::vector<Contained *> objects(_IDL_SEQUENCE_Contained sequence);
// The names of a lookup's result, the uses given back and the buffer freed.
std::vector<std::string> namesOf(Environment *ev, _IDL_SEQUENCE_Contained sequence);

#endif // VEQIR_TESTS_IRDEFTEST_H
