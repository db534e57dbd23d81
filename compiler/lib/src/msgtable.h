// The message texts of the catalog "veqc.cat", set 1: one table that is both
// the built-in fallback and the source from which the build makes the catalog.
#ifndef VEQC_MSGTABLE_H
#define VEQC_MSGTABLE_H

#include <cstddef>

namespace veqcimpl __attribute__((visibility("hidden"))) {

struct MessageText {
    int number;
    const char *text;
};

extern const MessageText kMessages[];
extern const size_t kMessageCount;

// The built-in text of a message of set 1, or nullptr.
const char *builtinMessage(int number);

} // namespace veqcimpl

#endif
