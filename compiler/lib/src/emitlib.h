// Private to veqc's emitter library: its message numbers, the call-style
// test, and the text builder (see EmitText).
#ifndef VEQC_EMITLIB_H
#define VEQC_EMITLIB_H

#include "veqc.h"

#include <cstddef>
#include <initializer_list>
#include <string_view>

namespace veqcimpl __attribute__((visibility("hidden"))) {

    // Message numbers of the emitter library.
    enum EmitMessage {
        kMsgDllConflict = 277,
        kMsgTextTooLong = 901,
        kMsgAttfnFromPragma = 902,
    };

    // Whether calls of the method (or of members of the entry's class) carry
    // the Environment: the flag block's call style, the emitted class's own
    // style for its new methods, and an owner class's "callstyle" of "oidl".
    bool idlCallStyle(Entry * entry);

    // A text under construction, in a caller's fixed buffer (a text that would
    // not fit ends the compile with a fatal message) or in a growable block of
    // the compile's allocator. A plain record, so it may live across calls that
    // end the compile.
    struct EmitText {
        char *data;
        size_t capacity; // bytes of data, terminator included
        size_t length;
        bool growable;
        const char *subject; // named by the fatal message
        long line;
    };

    // A text written into buffer (capacity bytes); starts empty.
    void textFixed(EmitText & text, char *buffer, size_t capacity, const char *subject, long line);
    // A text in a new block that grows as needed; starts empty.
    void textGrowable(EmitText & text, const char *subject, long line);
    // The growable text's block, handed to the caller.
    char *textRelease(EmitText & text);
    // Ends the compile: the text for subject does not fit in limit bytes.
    [[noreturn]] void textTooLong(const char *subject, long line, size_t limit);

    void textAppend(EmitText & text, const char *source, size_t count);
    void textAppend(EmitText & text, const char *source);
    void textFormat(EmitText & text, const char *format, ...) __attribute__((format(printf, 2, 3)));
    // Appends the pieces in turn: a concatenation without a formatter.
    void textJoin(EmitText & text, std::initializer_list<std::string_view> pieces);
    // Inserts source at position (at most length).
    void textInsert(EmitText & text, size_t position, const char *source);
    // Cuts the text to count bytes.
    void textCut(EmitText & text, size_t count);
    // Appends pattern with its "%s" slots filled in turn from slots ("%%" is one
    // '%'; a slot beyond the three, or another directive, is copied as written).
    void textFill(EmitText & text, const char *pattern, std::string_view slot0, std::string_view slot1,
                  std::string_view slot2);

} // namespace )

#endif /* VEQC_EMITLIB_H */
