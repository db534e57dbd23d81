// Emit files: opening with the append and header rules, the guard that an
// emit file never overwrites the source, comment blocks in six styles and
// the generated-file header.
#include "internal.h"
#include "vequdbcs.h"
#include "vequputf.h"

#include <stdio_ext.h>
#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

int veqtopenEmitFileCalled;

namespace {

const char *const kKnownExtensions[] = {"h",  "ih",  "ph",  "xh",  "xih", "xph", "c",  "def",
                                        "exp", "idl", "id2", "psc", "sc",  "cs2", "csc"};

struct CommentStyle {
    char style;
    const char *prefix;
};

// 'c' is the block style and the one that any other character falls to.
const CommentStyle kStyles[] = {
    {'#', "# "}, {'+', "// "}, {'/', "//# "}, {'c', " * "}, {'d', ";  "}, {'s', "-- "},
};

const CommentStyle &styleOf(int style) {
    for (const CommentStyle &row : kStyles)
        if (row.style == style)
            return row;
    return kStyles[3];
}

const char *withoutDot(const char *extension) {
    return extension[0] == '.' ? extension + 1 : extension;
}

bool isKnownExtension(const char *extension) {
    const char *ext = withoutDot(extension);
    for (const char *known : kKnownExtensions)
        if (std::strcmp(known, ext) == 0)
            return true;
    char word[VEQT_PATH_SIZE];
    for (const char *rest = std::getenv("VQKNOWNEXTS"); rest != nullptr;) {
        rest = veqtnextword(rest, word);
        if (word[0] != '\0' && std::strcmp(word, ext) == 0)
            return true;
    }
    return false;
}

bool isOneOf(const char *text, std::initializer_list<const char *> words) {
    for (const char *word : words)
        if (std::strcmp(text, word) == 0)
            return true;
    return false;
}

bool extensionAt(const char *ext, int position) {
    return veqtext[position] != nullptr && std::strcmp(ext, veqtext[position]) == 0;
}

char firstOf(int position) {
    return veqtext[position] != nullptr ? veqtext[position][0] : 'c';
}

// The emit files this compile created, newest first; blocks of the
// compile's allocator, released with it.
struct CreatedFile {
    CreatedFile *next;
    char path[VEQT_PATH_SIZE];
};
CreatedFile *g_created = nullptr;

bool fileExists(const char *path) {
    struct stat info {};
    return lstat(path, &info) == 0;
}

void noteCreated(const char *path) {
    if (veqtemitFileCreated(path))
        return;
    auto *node = static_cast<CreatedFile *>(veqtvqalloc(sizeof(CreatedFile), 1));
    std::memcpy(node->path, path, std::strlen(path) + 1);
    node->next = g_created;
    g_created = node;
}

} // namespace

namespace veqcimpl {

void resetCreatedFiles() {
    g_created = nullptr;
    forgetAppending();
}

namespace {

// Every emit file is checked against the same source: its identity is
// looked up once per naming of the source.
char g_knownSource[VEQT_PATH_SIZE];
struct stat g_sourceIdentity {};

} // namespace

void forgetSourceIdentity() {
    g_knownSource[0] = '\0';
}

namespace {

// Whether the file x describes is the source being compiled.
bool sameAsSource(const struct stat &x) {
    const char *source = *sourcePath() != '\0' ? sourcePath() : veqtfilePath;
    if (*source == '\0')
        return false;
    if (std::strcmp(g_knownSource, source) != 0) {
        if (stat(source, &g_sourceIdentity) != 0)
            return false;
        std::strcpy(g_knownSource, source);
    }
    return x.st_dev == g_sourceIdentity.st_dev && x.st_ino == g_sourceIdentity.st_ino;
}

} // namespace

bool isSource(const char *path) {
    struct stat x {};
    return path != nullptr && *path != '\0' && stat(path, &x) == 0 && sameAsSource(x);
}

PathLook lookAt(const char *path) {
    PathLook look{};
    if (stat(path, &look.info) != 0) {
        look.exists = fileExists(path);
        return look;
    }
    look.exists = true;
    look.found = true;
    look.source = sameAsSource(look.info);
    return look;
}

namespace {

// An emit file takes a class's text in many small pieces and is closed after
// the class: with a buffer larger than the class's text each class costs one
// write. The buffers are lent to a few open streams at a time and come back
// when the stream is closed through this library; a stream closed elsewhere
// keeps its buffer, and once all are out new streams keep the C library's.
constexpr size_t kStreamBuffer = 256 * 1024;
struct LentBuffer {
    FILE *stream;
    char *data;
};
LentBuffer g_lent[4];

void lendBuffer(FILE *stream) {
    LentBuffer *slot = nullptr;
    for (LentBuffer &b : g_lent) {
        // A slot naming this very stream was lent to a stream since closed
        // elsewhere: the address was free to be reused.
        if (b.stream == stream || (b.stream == nullptr && slot == nullptr))
            slot = &b;
    }
    if (slot == nullptr)
        return;
    if (slot->data == nullptr)
        slot->data = static_cast<char *>(std::malloc(kStreamBuffer));
    if (slot->data == nullptr || setvbuf(stream, slot->data, _IOFBF, kStreamBuffer) != 0) {
        slot->stream = nullptr;
        return;
    }
    slot->stream = stream;
}

} // namespace

int closeStream(FILE *stream) {
    int result = std::fclose(stream);
    for (LentBuffer &b : g_lent)
        if (b.stream == stream) {
            b.stream = nullptr;
            break;
        }
    return result;
}

void openFailed(const char *path) {
    std::fprintf(stderr, "\"%s\", ", path);
    std::perror("fopen");
    veqtexit(&veqtipcbuf, -1);
}

} // namespace veqcimpl

FILE *veqtokfopen(const char *path, const char *mode) {
    FILE *stream = std::fopen(path, mode);
    if (stream == nullptr)
        veqcimpl::openFailed(path);
    // Emitters write their files in many small pieces from one thread.
    __fsetlocking(stream, FSETLOCKING_BYCALLER);
    return stream;
}

extern "C" {

FILE *veqtopenEmitFileVL(const char *base, const char *extension) {
    veqtopenEmitFileCalled = 1;
    FILE *stream;
    const char *name;
    bool append = (veqtg_f.emitOptions & VEQT_EMIT_APPEND) != 0;
    bool binary = (veqtg_f.state & VEQT_STATE_BINARY) != 0;
    if (base == nullptr) {
        stream = stdout;
        name = "stdout";
    } else {
        char work[VEQT_PATH_SIZE];
        veqcimpl::copyPath(work, base);
        size_t length = std::strlen(work);
        if (length > 0 && work[length - 1] == '.')
            work[length - 1] = '\0';
        veqtremoveExt(work, withoutDot(extension), work);
        char full[VEQT_PATH_SIZE];
        veqtaddExt(work, extension, full);
        // Checked before the name becomes veqtoutPath, which the fatal
        // error's cleanup removes.
        veqcimpl::PathLook look = veqcimpl::lookAt(full);
        if (look.source)
            veqtmrifatal(veqtfilePath, 0, veqcimpl::kMsgOverwriteSource);
        veqcimpl::copyPath(veqtoutPath, full);
        if (append) {
            stream = veqcimpl::openAppending(veqtoutPath, look);
        } else {
            veqcimpl::releaseAppending(veqtoutPath);
            stream = veqtokfopen(veqtoutPath, binary ? "wb" : "w");
        }
        veqcimpl::lendBuffer(stream);
        if (!look.exists)
            noteCreated(veqtoutPath);
        name = veqtoutPath;
    }
    if (!append && !binary && isKnownExtension(extension))
        veqtaddHeader(name, stream, withoutDot(extension));
    return stream;
}

int veqtemitFileCreated(const char *path) {
    if (path == nullptr)
        return 0;
    for (const CreatedFile *node = g_created; node != nullptr; node = node->next)
        if (std::strcmp(node->path, path) == 0)
            return 1;
    return 0;
}

int veqtfcloseVL(FILE *stream) {
    return veqcimpl::closeStream(stream);
}

FILE *veqtopenEmitFile(const char *base, const char *extension) __attribute__((alias("veqtopenEmitFileVL")));
int veqtfclose(FILE *stream) __attribute__((alias("veqtfcloseVL")));

} // extern "C"

char *veqtdbcslowercase(const char *text, char *buffer) {
    return vequdbcslowercase(text, buffer);
}

void veqtoidlComment(FILE *stream, int indent, int, int style, const char *text) {
    if (text == nullptr || *text == '\0')
        return;
    if (text[0] == '\1') {
        if (style == 0)
            style = static_cast<unsigned char>(text[1]);
        text += text[1] != '\0' ? 2 : 1;
    }
    const CommentStyle &row = styleOf(style);
    bool block = row.style == 'c';
    int blanks = indent > 0 ? indent : 0;
    size_t prefixLength = std::strlen(row.prefix);
    // Most comments are not indented: their frame needs no formatting.
    if (block && blanks == 0)
        vequputs("\n/*\n", stream);
    else if (block)
        vequputf(stream, "\n%*s/*\n", blanks, "");
    else
        vequputs("\n", stream);
    if (*text == '\n')
        ++text;
    bool lineStart = true;
    char last = '\0';
    while (*text != '\0') {
        if (lineStart) {
            if (blanks > 0)
                vequputf(stream, "%*s", blanks, "");
            if (std::strncmp(text, row.prefix, prefixLength) != 0)
                vequputs(row.prefix, stream);
        }
        // One line at a time; a double-byte character is never split. A
        // line of ASCII (most are) ends at its newline.
        const char *end = text;
        lineStart = false;
        const char *newline = strchrnul(text, '\n');
        unsigned char bits = 0;
        for (const char *p = text; p < newline; ++p)
            bits |= static_cast<unsigned char>(*p);
        if (bits < 0x80) {
            end = *newline == '\n' ? newline + 1 : newline;
            lineStart = *newline == '\n';
        }
        while (*end != '\0' && !lineStart) {
            // Lead bytes are never ASCII: most bytes need no lookup.
            auto byte = static_cast<unsigned char>(*end);
            size_t width = byte >= 0x80 && veqtisDbcs(byte) && end[1] != '\0' ? 2 : 1;
            lineStart = width == 1 && *end == '\n';
            end += width;
        }
        vequwrite(text, 1, static_cast<size_t>(end - text), stream);
        last = end[-1];
        text = end;
    }
    if (last != '\n')
        vequputs("\n", stream);
    if (block && blanks == 0)
        vequputs(" */\n", stream);
    else if (block)
        vequputf(stream, "%*s */\n", blanks, "");
}

void veqtfullComment(FILE *stream, const char *format, ...) {
    char local[VEQT_MSGBUF_SIZE];
    char *buffer = local;
    size_t size = sizeof local;
    if (veqtg_buf != nullptr && veqtg_f.bufferSize > 0) {
        buffer = veqtg_buf;
        size = veqtg_f.bufferSize;
    }
    va_list values;
    va_start(values, format);
    vequvsnputf(buffer, size, format, values);
    va_end(values);
    veqtoidlComment(stream, 0, 0, 'c', buffer);
}

void veqtaddHeader(const char *fileName, FILE *stream, const char *extension) {
    const char *ext = withoutDot(extension);
    const char *cstyle = veqtgetgatt("cstyle");
    int header;
    int notice;
    if (isOneOf(ext, {"def", "exp", "nid", "nmd"})) {
        header = 'd';
        notice = cstyle != nullptr ? cstyle[0] : 0;
    } else if (cstyle != nullptr) {
        header = cstyle[0];
        notice = cstyle[0];
    } else if (std::strcmp(ext, "idl") == 0) {
        header = '+';
        notice = '+';
    } else if (isOneOf(ext, {"id2", "dl", "pdl"})) {
        header = '/';
        notice = '+';
    } else if (extensionAt(ext, 2) || extensionAt(ext, 3)) {
        header = firstOf(4);
        notice = 0;
    } else if (extensionAt(ext, 0) || extensionAt(ext, 1)) {
        header = firstOf(5);
        notice = 0;
    } else {
        header = 'c';
        notice = 'c';
    }
    if (veqtgetgatt("noheader") == nullptr) {
        char emitterVersion[VEQT_PATH_SIZE];
        veqtgetVersion(veqtg_sccsid, emitterVersion, sizeof emitterVersion);
        char text[VEQT_MSGBUF_SIZE];
        std::snprintf(text, sizeof text,
                      "This file was generated by the VEQ Compiler.\nFileName: %s.\nGenerated using:\n"
                      "    VEQ Precompiler %s: %s\n    VEQ Emitter %s: %s\n",
                      fileName, veqtext[6] != nullptr ? veqtext[6] : "", veqcimpl::frontVersion(),
                      veqtg_f.component != nullptr ? veqtg_f.component : "", emitterVersion);
        veqtoidlComment(stream, 0, 0, header, text);
    }
    if (veqtgetgatt("classmethod") == nullptr) {
        const char *copyright = veqtgetatt(veqcimpl::currentEntry(), "veqcopyright");
        if (copyright != nullptr) {
            veqtoidlComment(stream, 0, 0, notice, copyright);
            vequputs("\n", stream);
        }
    }
}

FILE *veqtemitModule(const char *base, Entry *, const char *extension) {
    return veqtopenEmitFileVL(base, extension);
}
