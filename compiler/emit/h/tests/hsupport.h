// Shared by the h emitter tests: classes, methods and arguments made by hand
// as the front end makes them, and runs of emith.so through veqtdymain over
// a class list into a scratch directory.
#ifndef VEQEMIT_HSUPPORT_H
#define VEQEMIT_HSUPPORT_H

#include "support.h"
#include "veqtemit.h"
#include "veqttypes.h"

#include <initializer_list>
#include <string>
#include <vector>

namespace htest {

// What a run wrote: the ".h" file (empty when none) and the messages.
struct Output {
    std::string text;
    std::vector<emittest::Message> messages;
    std::string err;
};

class HEmit : public emittest::Compile {
protected:
    void SetUp() override;
    void TearDown() override;

    // An interface of the file t.idl, completed as the front end does
    // (file-stem modifier "t").
    static Entry *cls(const char *name, std::initializer_list<Entry *> parents = {});
    // An argument of the type (direction 1 in, 2 out, 3 inout) with the
    // front end's declaration texts.
    static Entry *arg(const char *name, Entry *type, int direction = 1, const char *stars = nullptr);
    static Entry *arg(const char *name, const char *builtin, int direction = 1);
    // The va_list argument of a varargs method.
    Entry *vaArg(const char *name);
    // A new method of owner with its declaration texts and descriptor.
    static Entry *op(Entry *owner, const char *name, Entry *result, std::initializer_list<Entry *> args = {});
    static Entry *op(Entry *owner, const char *name, const char *builtinResult = "void",
                     std::initializer_list<Entry *> args = {});
    // An override in owner of the introduced method.
    static Entry *overrides(Entry *owner, Entry *introduced);
    // The release order of the class: names, each with its entry or none.
    static ReleaseOrderHead *releaseOrder(Entry *owner, std::initializer_list<std::pair<const char *, Entry *>> nodes);
    static void global(const char *text);

    // Runs emith.so over the entries (begin, each, end) into a fresh base
    // "<scratch>/t."; the class list is the entries.
    Output emit(std::vector<Entry *> entries);
    Output emit(Entry *entry) { return emit(std::vector<Entry *>{entry}); }

    std::string dir_;
    Entry *vaList_ = nullptr;
};

// Whether text holds fragment; on failure shows the text.
testing::AssertionResult holds(const std::string &text, const std::string &fragment);

} // namespace htest

#endif
