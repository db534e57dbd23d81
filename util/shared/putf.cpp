// Formatted output for the emitters' many small pieces. The C library hands
// every literal run and every value to the stream separately and parses the
// whole printf grammar for each conversion; emitters write megabytes of text
// in calls made mostly of "%s", so the common conversions are done here,
// straight into the stream's buffer.
#include "vequputf.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <sys/types.h>

namespace {

// A call's output. For a stream it goes straight into the stream's buffer
// while that has room, as putc_unlocked does, and through fwrite when it
// has not (a full, unallocated, line-buffered or unbuffered buffer); for an
// array it is cut at the array's end, as vsnprintf does. Counts what was
// produced, cut or not, as the answer of those functions.
class Output {
public:
    // A stream its caller locks (most emit streams) costs no lock here.
    explicit Output(FILE *stream) : stream_(stream), locks_((stream->_flags & _IO_USER_LOCK) == 0) {
        if (locks_)
            flockfile(stream);
        load();
    }
    Output(char *text, size_t size)
        : cursor_(text), limit_(size > 0 ? text + size - 1 : text), start_(text), terminate_(size > 0) {}
    ~Output() {
        if (locks_)
            funlockfile(stream_);
    }
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;

    void put(const char *text, size_t length) {
        // Also keeps an empty piece from reaching memcpy with no buffer yet.
        if (length == 0)
            return;
        if (length <= static_cast<size_t>(limit_ - cursor_)) {
            std::memcpy(cursor_, text, length);
            cursor_ += length;
            return;
        }
        overflow(text, length);
    }

    void fill(char c, size_t count) {
        char run[64];
        std::memset(run, c, sizeof run);
        while (count > 0) {
            size_t piece = std::min(count, sizeof run);
            put(run, piece);
            count -= piece;
        }
    }

    // The rest of the format, from a conversion not done here.
    void handOver(const char *rest, va_list values) {
        store();
        int count;
        if (stream_ != nullptr) {
            count = std::vfprintf(stream_, rest, values);
            load();
        } else {
            size_t room = terminate_ ? static_cast<size_t>(limit_ - cursor_) + 1 : 0;
            count = std::vsnprintf(room > 0 ? cursor_ : nullptr, room, rest, values);
            if (count > 0)
                cursor_ += std::min(static_cast<size_t>(count), room > 0 ? room - 1 : 0);
            start_ = cursor_;
        }
        if (count < 0)
            failed_ = true;
        else
            produced_ += static_cast<size_t>(count);
    }

    // Whether everything reached the stream (or the array) so far.
    bool written() {
        store();
        return !failed_;
    }

    int finish() {
        store();
        if (terminate_)
            *cursor_ = '\0';
        if (failed_)
            return -1;
        if (produced_ > INT_MAX) {
            errno = EOVERFLOW;
            return -1;
        }
        return static_cast<int>(produced_);
    }

private:
    void overflow(const char *text, size_t length) {
        if (stream_ == nullptr) {
            size_t room = static_cast<size_t>(limit_ - cursor_);
            if (room > 0)
                std::memcpy(cursor_, text, room);
            cursor_ += room;
            produced_ += length - room;
            return;
        }
        store();
        if (fwrite_unlocked(text, 1, length, stream_) != length)
            failed_ = true;
        produced_ += length;
        load();
    }

    void load() {
        cursor_ = stream_->_IO_write_ptr;
        limit_ = cursor_ != nullptr && stream_->_IO_write_end > cursor_ ? stream_->_IO_write_end : cursor_;
        start_ = cursor_;
    }

    // What the cursor passed is counted, and a stream's buffer takes it.
    void store() {
        produced_ += static_cast<size_t>(cursor_ - start_);
        if (stream_ != nullptr && cursor_ != start_)
            stream_->_IO_write_ptr = cursor_;
        start_ = cursor_;
    }

    FILE *stream_ = nullptr;
    bool locks_ = false;
    char *cursor_ = nullptr;
    char *limit_ = nullptr;
    char *start_ = nullptr;
    bool terminate_ = false;
    size_t produced_ = 0;
    bool failed_ = false;
};

enum class Length { none, hh, h, l, ll, z };

// One conversion as written, before any value is taken: a conversion is
// done here only when every part of it is understood, so that handing it
// over never finds a value already consumed.
struct Spec {
    bool left = false;
    bool zero = false;
    bool starWidth = false;
    size_t width = 0;
    bool hasPrecision = false;
    bool starPrecision = false;
    int precision = 0;
    Length length = Length::none;
    char conversion = '\0';
    const char *end = nullptr;
};

// Digits of a width or precision; false for ones beyond an int, which the
// library reports as an error.
template <typename Number> bool readNumber(const char *&p, Number &number) {
    long long value = 0;
    while (*p >= '0' && *p <= '9') {
        value = value * 10 + (*p++ - '0');
        if (value > INT_MAX)
            return false;
    }
    number = static_cast<Number>(value);
    return true;
}

bool parse(const char *p, Spec &spec) {
    for (;; ++p) {
        if (*p == '-')
            spec.left = true;
        else if (*p == '0')
            spec.zero = true;
        else
            break;
    }
    if (*p == '*') {
        spec.starWidth = true;
        ++p;
    } else if (!readNumber(p, spec.width)) {
        return false;
    }
    if (*p == '.') {
        spec.hasPrecision = true;
        ++p;
        if (*p == '*') {
            spec.starPrecision = true;
            ++p;
        } else if (!readNumber(p, spec.precision)) {
            return false;
        }
    }
    switch (*p) {
    case 'h':
        spec.length = p[1] == 'h' ? Length::hh : Length::h;
        p += spec.length == Length::hh ? 2 : 1;
        break;
    case 'l':
        spec.length = p[1] == 'l' ? Length::ll : Length::l;
        p += spec.length == Length::ll ? 2 : 1;
        break;
    case 'z':
        spec.length = Length::z;
        ++p;
        break;
    default:
        break;
    }
    spec.conversion = *p;
    spec.end = p + 1;
    bool plain = !spec.left && !spec.zero && !spec.starWidth && spec.width == 0 && !spec.hasPrecision &&
                 spec.length == Length::none;
    switch (spec.conversion) {
    case '%':
        return plain;
    case 's':
    case 'c':
        // Zero padding of text and wide characters stay with the library.
        return !spec.zero && spec.length == Length::none && (spec.conversion == 's' || !spec.hasPrecision);
    case 'd':
    case 'i':
    case 'u':
    case 'x':
    case 'X':
        return !spec.hasPrecision;
    default:
        return false;
    }
}

void pad(Output &out, const Spec &spec, const char *text, size_t length) {
    size_t blanks = spec.width > length ? spec.width - length : 0;
    if (!spec.left)
        out.fill(' ', blanks);
    out.put(text, length);
    if (spec.left)
        out.fill(' ', blanks);
}

void putText(Output &out, const Spec &spec, const char *text) {
    if (text == nullptr)
        text = spec.precision < 0 || spec.precision >= 6 ? "(null)" : "";
    size_t length = spec.precision < 0 ? std::strlen(text) : strnlen(text, static_cast<size_t>(spec.precision));
    if (spec.width == 0) {
        out.put(text, length);
        return;
    }
    pad(out, spec, text, length);
}

unsigned long long unsignedValue(Length length, va_list values) {
    switch (length) {
    case Length::hh:
        return static_cast<unsigned char>(va_arg(values, unsigned));
    case Length::h:
        return static_cast<unsigned short>(va_arg(values, unsigned));
    case Length::l:
        return va_arg(values, unsigned long);
    case Length::ll:
        return va_arg(values, unsigned long long);
    case Length::z:
        return va_arg(values, size_t);
    case Length::none:
        break;
    }
    return va_arg(values, unsigned);
}

long long signedValue(Length length, va_list values) {
    switch (length) {
    case Length::hh:
        return static_cast<signed char>(va_arg(values, int));
    case Length::h:
        return static_cast<short>(va_arg(values, int));
    case Length::l:
        return va_arg(values, long);
    case Length::ll:
        return va_arg(values, long long);
    case Length::z:
        return va_arg(values, ssize_t);
    case Length::none:
        break;
    }
    return va_arg(values, int);
}

void putNumber(Output &out, const Spec &spec, va_list values) {
    char digits[24];
    char *end = digits + sizeof digits;
    char *first = end;
    bool negative = false;
    unsigned long long magnitude;
    if (spec.conversion == 'd' || spec.conversion == 'i') {
        long long value = signedValue(spec.length, values);
        negative = value < 0;
        magnitude = negative ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    } else {
        magnitude = unsignedValue(spec.length, values);
    }
    if (spec.conversion == 'x' || spec.conversion == 'X') {
        const char *hex = spec.conversion == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
        do {
            *--first = hex[magnitude & 0xF];
            magnitude >>= 4;
        } while (magnitude != 0);
    } else {
        do {
            *--first = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
    }
    size_t length = static_cast<size_t>(end - first) + (negative ? 1 : 0);
    if (spec.zero && !spec.left && spec.width > length) {
        if (negative)
            out.put("-", 1);
        out.fill('0', spec.width - length);
        out.put(first, static_cast<size_t>(end - first));
        return;
    }
    if (negative)
        *--first = '-';
    pad(out, spec, first, static_cast<size_t>(end - first));
}

int formatInto(Output &out, const char *format, va_list values) {
    const char *p = format;
    for (;;) {
        const char *percent = strchrnul(p, '%');
        out.put(p, static_cast<size_t>(percent - p));
        if (*percent == '\0')
            break;
        // Most conversions are a bare "%s".
        if (percent[1] == 's') {
            const char *text = va_arg(values, const char *);
            if (text == nullptr)
                text = "(null)";
            out.put(text, std::strlen(text));
            p = percent + 2;
            continue;
        }
        Spec spec;
        if (!parse(percent + 1, spec)) {
            out.handOver(percent, values);
            break;
        }
        p = spec.end;
        if (spec.starWidth) {
            int width = va_arg(values, int);
            spec.left = spec.left || width < 0;
            spec.width = width < 0 ? 0U - static_cast<unsigned>(width) : static_cast<unsigned>(width);
        }
        if (spec.starPrecision)
            spec.precision = va_arg(values, int);
        else if (!spec.hasPrecision)
            spec.precision = -1;
        switch (spec.conversion) {
        case '%':
            out.put("%", 1);
            break;
        case 's':
            putText(out, spec, va_arg(values, const char *));
            break;
        case 'c': {
            char c = static_cast<char>(va_arg(values, int));
            pad(out, spec, &c, 1);
            break;
        }
        default:
            putNumber(out, spec, values);
            break;
        }
    }
    return out.finish();
}

} // namespace

extern "C" int vequvputf(FILE *stream, const char *format, va_list values) {
    Output out(stream);
    return formatInto(out, format, values);
}

extern "C" int vequvsnputf(char *text, size_t size, const char *format, va_list values) {
    Output out(text, size);
    return formatInto(out, format, values);
}

extern "C" int vequputf(FILE *stream, const char *format, ...) {
    va_list values;
    va_start(values, format);
    int count = vequvputf(stream, format, values);
    va_end(values);
    return count;
}

extern "C" int vequsnputf(char *text, size_t size, const char *format, ...) {
    va_list values;
    va_start(values, format);
    int count = vequvsnputf(text, size, format, values);
    va_end(values);
    return count;
}

extern "C" int vequputs(const char *text, FILE *stream) {
    Output out(stream);
    out.put(text, std::strlen(text));
    return out.written() ? 0 : EOF;
}

extern "C" size_t vequwrite(const void *data, size_t size, size_t count, FILE *stream) {
    if (size == 0 || count == 0)
        return 0;
    if (count > SIZE_MAX / size)
        return std::fwrite(data, size, count, stream);
    Output out(stream);
    out.put(static_cast<const char *>(data), size * count);
    return out.written() ? count : 0;
}
