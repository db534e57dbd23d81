// Shared by the emitter tests: a fresh recording compile with the entry
// fixtures, classes with parents and overrides made by hand, a run of a
// plug-in over a class, and its numbered messages read back.
#ifndef VEQEMIT_TEST_SUPPORT_H
#define VEQEMIT_TEST_SUPPORT_H

#include "idlfixture.h"
#include "veqc.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace emittest {

// One message a run printed: 'e' error, 'w' warning, 'f' fatal, 'i' other.
struct Message {
    char kind;
    int number;
    long line;
    bool operator==(const Message &other) const {
        return kind == other.kind && number == other.number;
    }
};
std::ostream &operator<<(std::ostream &out, const Message &m);

// A fresh compile whose messages carry their numbers (a test catalog).
class Compile : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The numbered messages of a text of standard error.
    static std::vector<Message> messages(const std::string &err);
};

// An interface of the file "t.idl" at the line, with these parents.
Entry *iface(const char *name, std::initializer_list<Entry *> parents = {}, uint32_t line = 1);
// A new method of cls at the line, result void unless given.
Entry *newMethod(Entry *cls, const char *name, uint32_t line = 2, Entry *result = nullptr,
                 std::initializer_list<Entry *> args = {});
// An override in cls of the method introduced, at the line.
Entry *overrideOf(Entry *cls, Entry *introduced, uint32_t line = 3);
// A reference to the type with the stars, as a declaration text.
Entry *arg(const char *name, const char *declText, int direction = 1);

// Runs the plug-in library over cls through veqtdymain under an armed exit
// record; answers what it printed on standard error.
std::string runPlugin(const char *library, Entry *cls);

} // namespace emittest

#endif
