// mstool: writes typed values to a memory-stream file and reads them back,
// showing the stream's header, each value, and the exception of a failing
// read with its minor code.
#include "veqestrm.h"
#include "veqras.h"
#include "veqstrm.xh"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Prints the accepted forms to stderr and returns 2, the status main also passes on when the mode
// is neither "write" nor "read". Write and read use the same 2 for a bad value or an unknown kind,
// and 1 for a raised exception or a file error.
int usage() {
    std::fputs("usage: mstool write FILE KIND:VALUE...\n"
               "       mstool read FILE KIND...\n"
               "kinds: short ushort long ulong float double boolean char octet string bytes\n"
               "  (write: string alone is the null string; bytes take hex digits, as read prints them)\n",
               stderr);
    return 2;
}

using Stream = veqStream_MemoryStreamIO;

// Parses text as a whole number within [low, high].
bool parseInteger(const std::string &text, long long low, long long high, long long &value) {
    // Needed because strtoll on "" consumes nothing and leaves end at the NUL, so the test below
    // would otherwise accept the empty text as 0.
    if (text.empty())
        return false;
    // strtoll reports overflow only through errno (ERANGE), so a value left over from an earlier
    // call must not be mistaken for it.
    errno = 0;
    char *end = nullptr;
    // Base 0 takes decimal, "0x" hex and leading-zero octal: "0x7fff" gives 32767, "010" gives 8.
    value = std::strtoll(text.c_str(), &end, 0);
    // The whole text must be consumed and lie in range: "40000" for a short fails the upper bound,
    // and "12a" stops at 'a'.
    return errno == 0 && *end == '\0' && value >= low && value <= high;
}

bool parseUnsigned(const std::string &text, unsigned long long high, unsigned long long &value) {
    // strtoull accepts a minus sign and negates the result, so "-0" would pass as 0 and "-1" would
    // wrap around; a leading sign is refused here instead.
    if (text.empty() || text[0] == '-')
        return false;
    errno = 0;
    char *end = nullptr;
    value = std::strtoull(text.c_str(), &end, 0);
    return errno == 0 && *end == '\0' && value <= high;
}

bool parseReal(const std::string &text, double &value) {
    if (text.empty())
        return false;
    char *end = nullptr;
    // strtod also takes exponents, hex floats, "inf" and "nan"; only the test that the whole text
    // was consumed is applied.
    value = std::strtod(text.c_str(), &end);
    return *end == '\0';
}

bool parseHex(const std::string &text, std::vector<octet> &bytes) {
    // Two hex digits per byte, so "0aFF" gives 0x0A, 0xFF. An odd count is refused, and empty text
    // gives no bytes and succeeds, so "bytes:" writes a zero-length block.
    if (text.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        char pair[3] = {text[i], text[i + 1], '\0'};
        char *end = nullptr;
        unsigned long byte = std::strtoul(pair, &end, 16);
        // strtoul would skip leading whitespace or take a sign, so " F" or "+F" could parse; the
        // first character is tested as a digit itself, and a bad second character leaves end short
        // of the NUL.
        if (*end != '\0' || !std::isxdigit(static_cast<unsigned char>(pair[0])))
            return false;
        bytes.push_back(static_cast<octet>(byte));
    }
    return true;
}

// Two uppercase digits per byte, so {0x0A, 0xFF} gives "0AFF", the form parseHex takes back; a
// length of 0 or less gives "".
std::string hex(const octet *bytes, long length) {
    std::string out;
    char pair[3];
    for (long i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, "%02X", bytes[i]);
        out += pair;
    }
    return out;
}

// Text as printed, between quote marks, with control characters, the
// quote mark and the backslash as \xNN.
std::string quoted(std::string_view text, char quote) {
    std::string out(1, quote);
    // Characters are compared as unsigned, so bytes from 0x80 up are copied unchanged; a"b with
    // '"' as the quote comes out as "a\x22b".
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f || c == static_cast<unsigned char>(quote) || c == '\\') {
            // Room for the four characters of "\xNN" and the NUL.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        } else {
            out += char(c);
        }
    }
    return out + quote;
}

// One kind of value: how a written value is parsed and put, and how a read
// value is taken and shown (its text, or false when the read raised).
struct Kind {
    const char *name;
    // Returns false only when the text does not parse, and nothing is put on the stream then;
    // hasText tells "string" with no colon from "string:".
    bool (*write)(Stream *s, Environment *ev, const std::string &text, bool hasText);
    // The caller tells a raised read from ev, not from this text, which then shows whatever the
    // read returned.
    std::string (*read)(Stream *s, Environment *ev);
};

std::string number(long long value) {
    return std::to_string(value);
}

std::string real(double value) {
    char text[64];
    // 17 significant digits print any double in a form that reads back to the same value; a float
    // is widened first, so 0.1f shows as 0.10000000149011612.
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// Each lambda captures nothing and so converts to the function pointers Kind holds; the names are
// the ones usage lists.
const Kind kKinds[] = {
    {"short",
     [](Stream *s, Environment *ev, const std::string &t, bool) {
         long long v;
         // The bounds are checked before the cast, so the narrowing keeps the value.
         if (!parseInteger(t, INT16_MIN, INT16_MAX, v))
             return false;
         s->write_short(ev, static_cast<short>(v));
         return true;
     },
     [](Stream *s, Environment *ev) { return number(s->read_short(ev)); }},
    {"ushort",
     [](Stream *s, Environment *ev, const std::string &t, bool) {
         unsigned long long v;
         if (!parseUnsigned(t, UINT16_MAX, v))
             return false;
         s->write_unsigned_short(ev, static_cast<unsigned short>(v));
         return true;
     },
     [](Stream *s, Environment *ev) { return number(s->read_unsigned_short(ev)); }},
    {"long",
     [](Stream *s, Environment *ev, const std::string &t, bool) {
         long long v;
         if (!parseInteger(t, INT32_MIN, INT32_MAX, v))
             return false;
         // The stream keeps a long in 32 bits, which is why the range is that of INT32 rather than
         // that of long.
         s->write_long(ev, static_cast<long>(v));
         return true;
     },
     [](Stream *s, Environment *ev) { return number(s->read_long(ev)); }},
    {"ulong",
     [](Stream *s, Environment *ev, const std::string &t, bool) {
         // Checked against the 32 bits the stream keeps; read back with std::to_string, not
         // number, since number takes a long long.
         unsigned long long v;
         if (!parseUnsigned(t, UINT32_MAX, v))
             return false;
         s->write_unsigned_long(ev, static_cast<unsigned long>(v));
         return true;
     },
     [](Stream *s, Environment *ev) { return std::to_string(s->read_unsigned_long(ev)); }},
    {"float",
     [](Stream *s, Environment *ev, const std::string &t, bool) {
         double v;
         if (!parseReal(t, v))
             return false;
         // Parsed as a double and then narrowed, so "1e300" is written as infinity and "0.1" as
         // the nearest float.
         s->write_float(ev, static_cast<float>(v));
         return true;
     },
     [](Stream *s, Environment *ev) { return real(s->read_float(ev)); }},
    {"double",
     [](Stream *s, Environment *ev, const std::string &t, bool) {
         double v;
         if (!parseReal(t, v))
             return false;
         s->write_double(ev, v);
         return true;
     },
     [](Stream *s, Environment *ev) { return real(s->read_double(ev)); }},
    {"boolean",
     [](Stream *s, Environment *ev, const std::string &t, bool) {
         // Any value from 0 to 255 is written as given, so "boolean:7" reads back as 7.
         unsigned long long v;
         if (!parseUnsigned(t, UINT8_MAX, v))
             return false;
         s->write_boolean(ev, static_cast<boolean>(v));
         return true;
     },
     [](Stream *s, Environment *ev) { return number(s->read_boolean(ev)); }},
    {"char",
     [](Stream *s, Environment *ev, const std::string &t, bool) {
         // Exactly one byte: "char:" is refused, and so is a character that takes several bytes in
         // the text's encoding.
         if (t.size() != 1)
             return false;
         s->write_char(ev, t[0]);
         return true;
     },
     [](Stream *s, Environment *ev) { return quoted(std::string(1, s->read_char(ev)), '\''); }},
    {"octet",
     [](Stream *s, Environment *ev, const std::string &t, bool) {
         unsigned long long v;
         if (!parseUnsigned(t, UINT8_MAX, v))
             return false;
         s->write_octet(ev, static_cast<octet>(v));
         return true;
     },
     [](Stream *s, Environment *ev) { return number(s->read_octet(ev)); }},
    {"string",
     [](Stream *s, Environment *ev, const std::string &t, bool hasText) {
         // "string" with no colon writes the null string and "string:" an empty one; the cast only
         // meets write_string's non-const parameter.
         s->write_string(ev, hasText ? const_cast<char *>(t.c_str()) : nullptr);
         return true;
     },
     [](Stream *s, Environment *ev) {
         // Null for a stored null string, else a block from the stream that is released with
         // VEQFree once shown.
         char *text = s->read_string(ev);
         std::string shown = text != nullptr ? quoted(text, '"') : "(null)";
         VEQFree(text);
         return shown;
     }},
    {"bytes",
     [](Stream *s, Environment *ev, const std::string &t, bool) {
         std::vector<octet> bytes;
         if (!parseHex(t, bytes))
             return false;
         s->write_bytes(ev, bytes.data(), static_cast<long>(bytes.size()));
         return true;
     },
     [](Stream *s, Environment *ev) {
         long length = 0;
         // "bytes:0AFF" reads back as "2 0AFF"; a zero length gives no block and shows "0 (null)".
         octet *bytes = s->read_bytes(ev, &length);
         std::string shown = std::to_string(length) + " " + (bytes != nullptr ? hex(bytes, length) : "(null)");
         VEQFree(bytes);
         return shown;
     }},
};

const Kind *kindNamed(const std::string &name) {
    // A linear search by exact name, nullptr for an unknown kind; write and read both test for
    // that before dispatching.
    for (const Kind &k : kKinds)
        if (name == k.name)
            return &k;
    return nullptr;
}

// The header as it stands in the bytes, as far as there are any.
void printHeader(const octet *bytes, long length) {
    // Follows the stream's header: "MS", the order letter at offset 2, '.', five code-page
    // characters from offset 4. A part beyond the data stays "(none)", so an empty 0-byte stream
    // shows both as "(none)".
    std::string order = "(none)", codePage = "(none)";
    if (length > 2) {
        char letter = static_cast<char>(bytes[2]);
        order = letter == 'L'   ? "L (little-endian)"
                : letter == 'B' ? "B (big-endian)"
                                : hex(bytes + 2, 1) + " (unknown)";
    }
    // A byte 2 at offset 4 marks the 13-byte header a reader also takes; otherwise the five
    // code-page bytes need at least 9 bytes in all.
    if (length > 4 && bytes[4] == 2)
        codePage = "(13-byte header)";
    else if (length >= 9)
        codePage = quoted(std::string_view(reinterpret_cast<const char *>(bytes + 4), 5), '"');
    std::printf("header: byte order %s, code page %s, length %ld\n", order.c_str(), codePage.c_str(), length);
}

// The exception ev holds, with its minor code: a standard exception's value
// holds it; the stream library logged the identifier of any failure.
int failed(Environment *ev, const char *what) {
    long minor = 0;
    // Only a system exception carries a veqStreamStdValue. A user exception such as
    // StreamDataFormatError has none, so its minor comes from the last log record, and only when
    // that record is from "veqext"; otherwise 0 is shown.
    if (ev->_major == SYSTEM_EXCEPTION && veqExceptionValue(ev) != nullptr) {
        minor = static_cast<veqStreamStdValue *>(veqExceptionValue(ev))->minor;
    } else if (unsigned long count = veqras_record_count(); count > 0) {
        const veqras_record *last = veqras_record_at(count - 1);
        if (last != nullptr && std::strcmp(last->component, "veqext") == 0)
            minor = last->error_id;
    }
    std::printf("%s: exception %s, minor %ld\n", what, veqExceptionId(ev), minor);
    // Freed so that ev holds no exception when the caller goes on, to get_buffer for instance.
    veqExceptionFree(ev);
    // A nonzero return ends the caller's loop, which runs only while status is 0.
    return 1;
}

int write(const char *file, int count, char **specs) {
    Environment ev{};
    Stream *stream = new Stream();
    int status = 0;
    for (int i = 0; i < count && status == 0; ++i) {
        std::string spec = specs[i];
        // A spec is KIND:VALUE split at the first colon: "long:-5" gives kind long and text "-5".
        // With no colon, substr(0, npos) is the whole spec and the text stays empty.
        size_t colon = spec.find(':');
        const Kind *kind = kindNamed(spec.substr(0, colon));
        bool hasText = colon != std::string::npos;
        std::string text = hasText ? spec.substr(colon + 1) : "";
        // Only "string" may stand without a colon, as the null string; "long" alone is a bad
        // value.
        bool nullString = kind != nullptr && !hasText && std::strcmp(kind->name, "string") == 0;
        // Short-circuiting keeps kind->write from running on a null kind or a missing value; a
        // write that parsed but raised goes to the next branch.
        if (kind == nullptr || (!hasText && !nullString) || !kind->write(stream, &ev, text, hasText)) {
            std::fprintf(stderr, "mstool: bad value %s\n", specs[i]);
            status = 2;
        } else if (ev._major != NO_EXCEPTION) {
            status = failed(&ev, specs[i]);
        } else {
            std::printf("%s\n", specs[i]);
        }
    }
    // Taken whatever the status, so that the buffer it returns is freed below on every path.
    _IDL_SEQUENCE_octet bytes = stream->get_buffer(&ev);
    // An earlier failure keeps its own report and status.
    if (status == 0 && ev._major != NO_EXCEPTION)
        status = failed(&ev, "get_buffer");
    // The file is written only when all values went in, so a failing run leaves it as it was. With
    // no values the sequence is empty and the file is written empty.
    if (status == 0) {
        printHeader(bytes._buffer, static_cast<long>(bytes._length));
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(bytes._buffer), static_cast<std::streamsize>(bytes._length));
        if (!out.flush()) {
            std::fprintf(stderr, "mstool: cannot write %s: %s\n", file, std::strerror(errno));
            status = 1;
        }
    }
    VEQFree(bytes._buffer);
    delete stream;
    return status;
}

int read(const char *file, int count, char **kinds) {
    for (int i = 0; i < count; ++i)
        if (kindNamed(kinds[i]) == nullptr) {
            std::fprintf(stderr, "mstool: unknown kind %s\n", kinds[i]);
            return 2;
        }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "mstool: cannot open %s: %s\n", file, std::strerror(errno));
        return 1;
    }
    // The extra parentheses keep the declaration from being parsed as a function; the whole file
    // comes in as bytes.
    std::vector<octet> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    printHeader(bytes.data(), static_cast<long>(bytes.size()));

    Environment ev{};
    Stream *stream = new Stream();
    // Borrows the vector's storage, which set_buffer copies. A file that is not empty and does not
    // start with "MS" makes set_buffer raise, and that is reported as "set_buffer".
    _IDL_SEQUENCE_octet loaded = {bytes.size(), bytes.size(), bytes.data()};
    stream->set_buffer(&ev, &loaded);
    int status = ev._major != NO_EXCEPTION ? failed(&ev, "set_buffer") : 0;
    for (int i = 0; i < count && status == 0; ++i) {
        // kindNamed cannot give nullptr here after the check above. The stream holds no type tags,
        // so the kinds must be named in the order they were written; a wrong kind reads the bytes
        // differently, and only a read past the end raises.
        std::string shown = kindNamed(kinds[i])->read(stream, &ev);
        if (ev._major != NO_EXCEPTION)
            status = failed(&ev, kinds[i]);
        else
            std::printf("%s: %s\n", kinds[i], shown.c_str());
    }
    delete stream;
    return status;
}

} // namespace

int main(int argc, char **argv) {
    // At least the mode and the file are needed; there may be no values or kinds after them, so
    // "mstool write FILE" writes an empty file.
    if (argc < 3)
        return usage();
    if (std::strcmp(argv[1], "write") == 0)
        return write(argv[2], argc - 3, argv + 3);
    if (std::strcmp(argv[1], "read") == 0)
        return read(argv[2], argc - 3, argv + 3);
    return usage();
}
