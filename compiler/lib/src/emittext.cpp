// The text builder of the emitter library: bounded writes into callers'
// buffers (fatal when a text would not fit) and growable texts.
#include "emitlib.h"
#include "vequputf.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace veqcimpl {

namespace {

constexpr size_t kFirstGrowth = 256;

// Makes room for count more bytes and the terminator.
void reserve(EmitText &text, size_t count) {
    // The terminator needs a byte of its own, so with length 250 and count 10 the text needs 261
    // bytes.
    size_t needed = text.length + count + 1;
    if (needed <= text.capacity) return;
    // A fixed buffer never grows; textTooLong does not return, so past this point the text is
    // always growable.
    if (!text.growable) textTooLong(text.subject, text.line, text.capacity);
    // Growth starts from at least kFirstGrowth and doubles, so a 256-byte block that needs 261
    // bytes becomes 512.
    size_t capacity = text.capacity < kFirstGrowth ? kFirstGrowth : text.capacity;
    while (capacity < needed)
        capacity *= 2;
    auto *grown = static_cast<char *>(veqtvqalloc(capacity, 0));
    // Copies the old text together with its terminator.
    std::memcpy(grown, text.data, text.length + 1);
    veqtvqfree(text.data, nullptr);
    text.data = grown;
    text.capacity = capacity;
}

} // namespace

void textFixed(EmitText &text, char *buffer, size_t capacity, const char *subject, long line) {
    text = EmitText{buffer, capacity, 0, false, subject, line};
    if (capacity > 0) buffer[0] = '\0';
}

void textGrowable(EmitText &text, const char *subject, long line) {
    text = EmitText{static_cast<char *>(veqtvqalloc(kFirstGrowth, 0)), kFirstGrowth, 0, true, subject, line};
    text.data[0] = '\0';
}

// The record is left zeroed and not growable, so it must be set up again with textFixed or
// textGrowable before any further use.
char *textRelease(EmitText &text) {
    char *data = text.data;
    text = EmitText{};
    return data;
}

void textTooLong(const char *subject, long line, size_t limit) {
    // The limit counts the terminator, so the message reports one byte less, and 0 for a
    // zero-sized buffer.
    veqtmrifatal(veqtfilePath, line, kMsgTextTooLong, subject != nullptr ? subject : "",
                 static_cast<int>(limit > 0 ? limit - 1 : 0));
}

void textAppend(EmitText &text, const char *source, size_t count) {
    // Returning before reserve means an empty append never ends the compile, even when a fixed
    // buffer is already full.
    if (count == 0) return;
    reserve(text, count);
    std::memmove(text.data + text.length, source, count);
    text.length += count;
    text.data[text.length] = '\0';
}

void textAppend(EmitText &text, const char *source) {
    if (source != nullptr) textAppend(text, source, std::strlen(source));
}

void textFormat(EmitText &text, const char *format, ...) {
    va_list values;
    va_start(values, format);
    va_list again;
    va_copy(again, values);
    // Most pieces fit in the room already there: format once, and a second
    // time only after growing.
    size_t room = text.capacity > text.length ? text.capacity - text.length : 0;
    // The returned count is taken as the full length of the piece, whether or not it fitted; with
    // room 10, a 12-byte piece leaves only a cut-off copy.
    int count = vequvsnputf(room > 0 ? text.data + text.length : nullptr, room, format, values);
    if (count > 0) {
        if (static_cast<size_t>(count) >= room) {
            // The first attempt may have written over the old terminator; restoring it leaves the
            // old text intact whether reserve grows the block or ends the compile.
            if (room > 0) text.data[text.length] = '\0';
            reserve(text, static_cast<size_t>(count));
            vequvsnputf(text.data + text.length, static_cast<size_t>(count) + 1, format, again);
        }
        text.length += static_cast<size_t>(count);
    } else if (room > 0) {
        text.data[text.length] = '\0';
    }
    va_end(again);
    va_end(values);
}

void textJoin(EmitText &text, std::initializer_list<std::string_view> pieces) {
    size_t count = 0;
    for (std::string_view piece : pieces)
        count += piece.size();
    // One reserve covers every piece, so the block grows at most once; an empty list still needs
    // room for the terminator.
    reserve(text, count);
    for (std::string_view piece : pieces) {
        std::memcpy(text.data + text.length, piece.data(), piece.size());
        text.length += piece.size();
    }
    text.data[text.length] = '\0';
}

void textInsert(EmitText &text, size_t position, const char *source) {
    size_t count = std::strlen(source);
    // A position past the end is clamped to the end, so the insert becomes an append.
    if (position > text.length) position = text.length;
    reserve(text, count);
    // The tail moves together with its terminator; inserting "X" at 1 in "abc" gives "aXbc".
    std::memmove(text.data + position + count, text.data + position, text.length - position + 1);
    std::memcpy(text.data + position, source, count);
    text.length += count;
}

void textCut(EmitText &text, size_t count) {
    // A count at or beyond the length leaves the text as it is; cutting never lengthens a text.
    if (count < text.length) {
        text.length = count;
        text.data[count] = '\0';
    }
}

void textFill(EmitText &text, const char *pattern, std::string_view slot0, std::string_view slot1,
              std::string_view slot2) {
    const std::string_view slots[] = {slot0, slot1, slot2};
    size_t next = 0;
    const char *run = pattern;
    const char *p = pattern;
    while (*p != '\0') {
        // Any byte that does not start "%s" or "%%", and any "%s" after the three slots are used,
        // stays in the pending literal run; a '%' at the very end is kept the same way.
        if (p[0] != '%' || (p[1] != 's' && p[1] != '%') || (p[1] == 's' && next == 3)) {
            ++p;
            continue;
        }
        // The literal run before the directive is flushed first, so "a%sb%%c" with slot0 "X"
        // yields "aXb%c".
        textAppend(text, run, static_cast<size_t>(p - run));
        if (p[1] == '%')
            textAppend(text, "%", 1);
        else {
            textAppend(text, slots[next].data(), slots[next].size());
            ++next;
        }
        p += 2;
        run = p;
    }
    // Flushes the literal bytes that follow the last directive.
    textAppend(text, run, static_cast<size_t>(p - run));
}

} // namespace veqcimpl
