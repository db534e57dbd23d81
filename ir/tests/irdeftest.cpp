// Test support for the definition classes.
#include "irdeftest.h"

#include "irindex.h"
#include "veqtc.h"

#include <sys/stat.h>

// Interfaces, modules and operations are the kinds that hold members, so only their fixed records
// carry a directory word.
bool isContainerKind(int32_t kind) { return kind == KindInterface || kind == KindModule || kind == KindOperation; }

// Walks the run of entries stored under id and returns the nth one. If there are too few entries,
// it reports a non-fatal test failure and returns 0.
uint32_t Tree::operator()(const std::string &id, size_t nth) const {
    auto [first, last] = equal_range(id);
    for (auto it = first; it != last; ++it, --nth)
        if (nth == 0)
            return it->second;
    ADD_FAILURE() << "no definition " << id << " #" << nth;
    return 0;
}

namespace {

// A record being built: words and flat strings; its first word is set to
// its length when it is done.
struct Record {
    // Word 0 is a length placeholder and word 1 the tag; done() overwrites word 0.
    Image image;
    explicit Record(int32_t tag) { image.words({0, static_cast<uint32_t>(tag)}); }
    Record &words(std::initializer_list<uint32_t> values) {
        image.words(values);
        return *this;
    }
    Record &text(const char *string) {
        image.text(string);
        return *this;
    }
    // Writes a count, then each name and value as flat strings; an absent value is passed as a
    // null string.
    Record &modifiers(const Modifiers &list) {
        image.words({static_cast<uint32_t>(list.size())});
        for (const auto &[name, value] : list)
            image.text(name.c_str()).text(value ? value->c_str() : nullptr);
        return *this;
    }
    Record &strings(const std::vector<std::string> &list) {
        image.words({static_cast<uint32_t>(list.size())});
        for (const std::string &s : list)
            image.text(s.c_str());
        return *this;
    }
    // Appends the type code's serialized bytes, sized by getTypeCodeBufSize, straight into the
    // image.
    Record &type(TypeCode tc) {
        std::vector<char> bytes(static_cast<size_t>(getTypeCodeBufSize(tc)));
        putTypeCodeInBuf(bytes.data(), tc);
        image.bytes.insert(image.bytes.end(), bytes.begin(), bytes.end());
        return *this;
    }
    // What the definition's class stores after the modifiers.
    Record &own(const DefNode &node) {
        // Interfaces store bases then type, and operations store type, contexts and raises.
        // Modules store nothing here, and every other kind stores only its type.
        switch (node.kind) {
        case KindConstant: return type(node.type).text(node.value ? node.value->c_str() : nullptr);
        case KindInterface: return strings(node.bases).type(node.type);
        case KindOperation: return type(node.type).strings(node.contexts).strings(node.raises);
        case KindModule: return *this;
        default: return type(node.type);
        }
    }
    std::vector<char> done() {
        // The length is taken from the finished image, so it covers every word, string and type
        // byte appended since construction.
        image.setWord(0, image.size());
        return image.bytes;
    }
};

// The bytes a class adds to its fixed record after the container part.
uint32_t ownFixedSize(int32_t kind) {
    // Attributes and parameters add their mode word; operations add a reserved word plus the mode.
    return kind == KindAttribute || kind == KindParameter ? 4 : kind == KindOperation ? 8 : 0;
}

// The field order is name, then reserved 0, definedIn, references and variable. The directory word
// follows only when given, then the operation's reserved word, then the mode for kinds with an own
// fixed part.
std::vector<char> fixedRecord(int32_t kind, const char *name, uint32_t definedIn, uint32_t references,
                              uint32_t variable, std::optional<uint32_t> directory, int32_t mode) {
    Record record(kind);
    record.text(name).words({0, definedIn, references, variable});
    if (directory)
        record.words({*directory});
    if (kind == KindOperation)
        record.words({0});
    if (ownFixedSize(kind))
        record.words({static_cast<uint32_t>(mode)});
    return record.done();
}

// Must equal the byte count fixedRecord produces, because place allocates the block before
// building the record. It counts the 8-byte tag header, the name, four words, a directory word for
// containers and ownFixedSize.
uint32_t fixedSize(const DefNode &node) {
    return 8 + static_cast<uint32_t>(getStringBufSize(const_cast<char *>(node.name.c_str()))) + 16 +
           (isContainerKind(node.kind) ? 4 : 0) + ownFixedSize(node.kind);
}

// Mode is kept in the fixed record, so it alone never calls for a variable record.
bool hasVariableRecord(const DefNode &node) {
    return !node.modifiers.empty() || !node.bases.empty() || node.type || node.value || !node.contexts.empty() ||
           !node.raises.empty();
}

// The stand-in classes, made once.
VEQClass *interfaceClass() {
    // The returned class object is cast to VEQClass for irSetKindClass.
    return static_cast<VEQClass *>(TestInterfaceDefNewClass(TestInterfaceDef_MajorVersion, TestInterfaceDef_MinorVersion));
}
VEQClass *leafClass() {
    return static_cast<VEQClass *>(TestLeafDefNewClass(TestLeafDef_MajorVersion, TestLeafDef_MinorVersion));
}

// The captured text is global, so it is shared by every PrintCapture.
std::string g_printed;
veqPrintSink *g_savedSink = nullptr;

// Reports the whole length as written so the kernel sees no short write.
int VEQLINK captureSink(const char *text, size_t length) {
    g_printed.append(text, length);
    return static_cast<int>(length);
}

} // namespace

namespace {

// The header is written only when the file is absent, so a second writer on the same path appends
// to the existing store. The path is returned so this can run inside file_'s initializer.
const std::string &withHeader(const std::string &path) {
    if (!std::filesystem::exists(path))
        writeFile(path, Image::header().bytes);
    return path;
}

} // namespace

DefWriter::DefWriter(const std::string &path) : file_(withHeader(path)) {}

uint32_t DefWriter::store(const std::vector<char> &record) {
    // The block is exactly the record's size; an IID of 0 or a nonzero irWrite result fails the
    // test but still returns.
    uint32_t iid = irMalloc(&file_, file_.ev(), static_cast<uint32_t>(record.size()));
    EXPECT_NE(iid, 0u);
    EXPECT_EQ(irWrite(&file_, file_.ev(), iid, record.data()), 0);
    return iid;
}

uint32_t DefWriter::fixed(int32_t kind, const char *name, uint32_t definedIn, uint32_t references,
                          uint32_t variable, std::optional<uint32_t> directory, int32_t mode) {
    return store(fixedRecord(kind, name, definedIn, references, variable, directory, mode));
}

// The owner IID and a reserved 0 come first, then modifiers; the string list, count included, is
// written only when non-empty.
uint32_t DefWriter::variable(uint32_t owner, const Modifiers &modifiers, const std::vector<std::string> &strings) {
    Record record(IR_TAG_VARIABLE);
    record.words({owner, 0}).modifiers(modifiers);
    if (!strings.empty())
        record.strings(strings);
    return store(record.done());
}

uint32_t DefWriter::directory(const std::vector<Entry> &entries) {
    Record record(IR_TAG_DIRECTORY);
    record.words({static_cast<uint32_t>(entries.size())});
    // Each entry is stored as its IID, its kind and then its name.
    for (const Entry &e : entries)
        record.words({e.iid, static_cast<uint32_t>(e.kind)}).text(e.name);
    return store(record.done());
}

uint32_t DefWriter::references(const std::vector<uint32_t> &iids) {
    Record record(IR_TAG_REFERENCES);
    record.words({static_cast<uint32_t>(iids.size())});
    for (uint32_t iid : iids)
        record.words({iid});
    return store(record.done());
}

void DefWriter::setWord(uint32_t offset, uint32_t value) {
    char bytes[4];
    putIntInBuf(bytes, static_cast<int32_t>(value));
    // ASSERT_TRUE returns from this void function on failure; offset is an absolute file position,
    // not an IID.
    ASSERT_TRUE(irWriteAt(file_.stream(), offset, bytes, 4));
}

void DefWriter::setRoot(uint32_t iid) { setWord(IR_HDR_ROOT, iid); }

uint32_t DefWriter::place(const DefNode &node, uint32_t definedIn, const std::string &scope, Tree *iids) {
    // The block is reserved before members are placed, so its IID exists to pass down as their
    // definedIn; the record itself is written last.
    uint32_t iid = irMalloc(&file_, file_.ev(), fixedSize(node));
    // A root placed with an empty scope gets an id such as "::A", and its members get ids such as
    // "::A::m".
    std::string id = scope + "::" + node.name;
    iids->emplace(id, iid);
    std::vector<Entry> entries;
    for (const DefNode &member : node.members)
        entries.push_back({place(member, iid, id, iids), member.kind, member.name.c_str()});
    std::optional<uint32_t> directoryIid;
    // A container with no members gets directory word 0 rather than an empty directory record.
    if (isContainerKind(node.kind))
        directoryIid = entries.empty() ? 0 : directory(entries);
    uint32_t variableIid = 0;
    if (hasVariableRecord(node)) {
        Record record(IR_TAG_VARIABLE);
        record.words({iid, 0}).modifiers(node.modifiers).own(node);
        variableIid = store(record.done());
    }
    std::vector<char> record =
        fixedRecord(node.kind, node.name.c_str(), definedIn, 0, variableIid, directoryIid, node.mode);
    EXPECT_EQ(irWrite(&file_, file_.ev(), iid, record.data()), 0);
    return iid;
}

Tree DefWriter::tree(const std::vector<DefNode> &roots) {
    Tree iids;
    std::vector<Entry> entries;
    for (const DefNode &node : roots)
        entries.push_back({place(node, 0, "", &iids), node.kind, node.name.c_str()});
    // With no roots the header's root word is left untouched.
    if (!entries.empty())
        setRoot(directory(entries));
    return iids;
}

std::string freshIndex(const std::string &path, int64_t skew) {
    std::string indexPath = writeFreshIndex(path, skew);
    EXPECT_FALSE(indexPath.empty()) << "no fresh index for " << path;
    return indexPath;
}

StandInKinds::StandInKinds() {
    irCreateClasses();
    // Kind 4, module, gets no class here; the destructor still clears all eight kinds 0 to 7.
    for (int32_t kind : {KindConstant, KindType, KindException, KindAttribute, KindParameter})
        veqir::irSetKindClass(kind, leafClass());
    for (int32_t kind : {KindInterface, KindOperation})
        veqir::irSetKindClass(kind, interfaceClass());
}

StandInKinds::~StandInKinds() {
    for (int32_t kind = 0; kind <= 7; ++kind)
        veqir::irSetKindClass(kind, nullptr);
}

OpenedFile::OpenedFile(const std::string &path) {
    irCreateClasses();
    file_ = SubRepository::createSubRepository(&ev_, const_cast<char *>(path.c_str()), nullptr);
}

OpenedFile::~OpenedFile() {
    release();
    veqExceptionFree(&ev_);
}

void OpenedFile::release() {
    // Nulling file_ makes a second release, or the destructor after an explicit release, do
    // nothing.
    if (file_)
        file_->veqFree();
    file_ = nullptr;
}

int32_t OpenedFile::raised() const {
    // Only a user exception named IR_OPEN_ERROR yields a code; any other outcome, including a
    // different exception, reads as 0.
    if (ev_._major != USER_EXCEPTION || !ev_.exception._exception_name ||
        std::strcmp(ev_.exception._exception_name, IR_OPEN_ERROR) != 0)
        return 0;
    return static_cast<const IROpenError *>(ev_.exception._params)->code;
}

int32_t takeOpenError(Environment *ev) {
    int32_t code = 0;
    if (ev->_major == USER_EXCEPTION && ev->exception._exception_name &&
        std::strcmp(ev->exception._exception_name, IR_OPEN_ERROR) == 0)
        code = static_cast<const IROpenError *>(ev->exception._params)->code;
    // The exception is freed whether or not it was an open error.
    veqExceptionFree(ev);
    return code;
}

PrintCapture::PrintCapture() {
    // Clears earlier capture, then swaps in captureSink; the destructor puts back whichever sink
    // was installed at construction.
    g_printed.clear();
    g_savedSink = VEQPrintSink;
    VEQPrintSink = captureSink;
}

PrintCapture::~PrintCapture() { VEQPrintSink = g_savedSink; }

std::string PrintCapture::text() const { return g_printed; }

std::vector<Contained *> objects(_IDL_SEQUENCE_Contained sequence) {
    // Only the buffer is freed; the object pointers are copied out and stay the caller's to
    // release.
    std::vector<Contained *> list(sequence._buffer, sequence._buffer + sequence._length);
    VEQFree(sequence._buffer);
    return list;
}

std::vector<std::string> namesOf(Environment *ev, _IDL_SEQUENCE_Contained sequence) {
    std::vector<std::string> names;
    for (Contained *definition : objects(sequence)) {
        const char *name = definition->_get_name(ev);
        // A null name is recorded as "(null)" so the list keeps one entry per definition.
        names.push_back(name ? name : "(null)");
        definition->veqFree();
    }
    return names;
}
