// Shared by the tests of the implementation-binding emitter: a compile with
// hand-built class entries shaped as the front end makes them, and the run
// of the real plug-in over one class through veqtdymain.
#ifndef VEQEMIT_IH_TEST_H
#define VEQEMIT_IH_TEST_H

#include "idlfixture.h"
#include "support.h"
#include "veqtemit.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace ihtest {

// A modifier of an entry: name and value (NULL for none).
struct Mod {
    const char *name;
    const char *value = nullptr;
};

// What one run of the plug-in left: its answer, the file and what it
// printed on standard output and standard error.
struct EmitRun {
    int code;
    std::string text;
    std::string out;
    std::string err;
};

// Standard output (fd 1) or error (fd 2) sent to a file until finish().
class Capture {
  public:
    explicit Capture(int fd);
    std::string finish();

  private:
    int fd_;
    int file_;
    int saved_;
    std::string path_;
};

class IhEmit : public veqctest::Compile {
  protected:
    void SetUp() override;
    void TearDown() override;

    // An interface entered in the table, with parents and modifiers.
    Entry *klass(const char *name, std::initializer_list<Entry *> parents = {}, std::initializer_list<Mod> mods = {},
                 std::initializer_list<const char *> scope = {});
    // An argument as the front end declares it.
    Entry *arg(const char *name, const char *type, int direction = 1, const char *stars = nullptr);
    Entry *argOf(const char *name, Entry *type, int direction = 1, const char *stars = nullptr);
    // A new method of cls with the front end's declaration texts.
    Entry *op(Entry *cls, const char *name, const char *result, std::initializer_list<Entry *> args = {},
              std::initializer_list<Mod> mods = {});
    Entry *opOf(Entry *cls, const char *name, Entry *result, std::initializer_list<Entry *> args = {},
                std::initializer_list<Mod> mods = {});
    // An override in cls of the method introduced as introducing.
    Entry *override(Entry *cls, Entry *introducing, std::initializer_list<Mod> mods = {});
    // Instance data of cls, declared "long name" unless a type is given.
    Entry *data(Entry *cls, const char *name, std::initializer_list<Mod> mods = {}, const char *type = "long");
    // The release order of cls; the data lists name items of its data chain.
    ReleaseOrderHead *releaseOrder(Entry *cls, const std::vector<const char *> &names,
                                   const std::vector<const char *> &publicData = {},
                                   const std::vector<const char *> &protectedData = {},
                                   const std::vector<const char *> &privateData = {},
                                   const std::vector<const char *> &staticData = {});
    void meta(Entry *cls, Entry *metaclass);
    void globalModifier(const char *text);

    // Runs the plug-in over cls (the class list holds list, else cls).
    EmitRun emit(Entry *cls, std::initializer_list<Entry *> list = {});
    std::string emitText(Entry *cls) { return emit(cls).text; }

    std::string base_;
    Entry *veqObject_ = nullptr;
    std::vector<Entry *> classes_;
};

// The numbers of the messages of a kind ("error", "warning", "fatal error",
// "internal error") in a text of standard error; the test catalog puts each
// message's number first.
std::vector<int> messages(const std::string &err, const char *kind = "error");

// Whether text holds piece; on failure shows the text.
::testing::AssertionResult holds(const std::string &text, const std::string &piece);
::testing::AssertionResult lacks(const std::string &text, const std::string &piece);

// The path of a built library or program named by the build.
std::string pluginPath(const char *key);

} // namespace ihtest

#endif
