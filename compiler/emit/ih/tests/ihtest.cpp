// Test support of the implementation-binding emitter: see ihtest.h.
#include "ihtest.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ihtest {
namespace {

// Passed to veqtdymain as the front end's identification string.
constexpr char kFrontWhat[] = "@(#) 1.0 veqipc front end - - -";

// Entries get the pointer veqtuniqString returns from the symbol table's arena, not the caller's
// text.
char *intern(const char *text) {
    return veqtuniqString(veqtstab->arena, text);
}

void addMods(Entry *entry, std::initializer_list<Mod> mods) {
    for (const Mod &m : mods)
        idlfix::modifier(entry, m.name, m.value);
}

// Carries the plugin path, the class, the output base and the result between emit and runJob,
// through runGuarded's void pointer.
struct Job {
    std::string library;
    Entry *cls;
    char *base;
    int code;
};

// Loads the emitter plugin from the path, runs veqtdymain once with the entry marked both first
// and last, and then unloads the plugin.
void runJob(void *argument) {
    auto *job = static_cast<Job *>(argument);
    void *handle = nullptr;
    VEQTEmitFn emitter = veqtloadEmitter(job->library.c_str(), &handle, 0);
    job->code = veqtdymain(job->base, job->cls, emitter, job->library.c_str(), VEQT_FIRST_ENTRY | VEQT_LAST_ENTRY,
                           kFrontWhat, veqtstab);
    veqtunload(handle);
}

// Linear search of the method chain by name. It returns nullptr when nothing matches, so an
// unknown name yields a null entry.
Entry *methodNamed(Entry *cls, const char *name) {
    for (Entry *m = cls->u.cls.methods; m != nullptr; m = m->u.method.next)
        if (std::strcmp(m->name, name) == 0)
            return m;
    return nullptr;
}

// The same search over the data chain.
Entry *dataNamed(Entry *cls, const char *name) {
    for (Entry *d = cls->u.cls.data; d != nullptr; d = d->u.decl.next)
        if (std::strcmp(d->name, name) == 0)
            return d;
    return nullptr;
}

// Builds an AttNode chain in list order through a tail pointer. Each value holds the matching
// Entry, or null, cast to char*; methods or data are chosen by the data flag.
AttNode *names(const std::vector<const char *> &list, Entry *cls, bool data) {
    AttNode *head = nullptr;
    AttNode **tail = &head;
    for (const char *n : list) {
        auto *node = static_cast<AttNode *>(veqtvqalloc(sizeof(AttNode), 1));
        node->name = intern(n);
        node->value = reinterpret_cast<char *>(data ? dataNamed(cls, n) : methodNamed(cls, n));
        *tail = node;
        tail = &node->next;
    }
    return head;
}

} // namespace

// Flushes all stdio first so pending output goes to the old target. It then saves a duplicate of
// fd and points fd at a new mkstemp file.
Capture::Capture(int fd) : fd_(fd) {
    std::fflush(nullptr);
    char pattern[] = "/tmp/ihtest.capture.XXXXXX";
    file_ = mkstemp(pattern);
    path_ = pattern;
    saved_ = dup(fd_);
    dup2(file_, fd_);
}

// The flush must come before dup2 so output buffered since the constructor reaches the file. The
// saved fd is restored, both copies are closed, and the file is read and then removed.
std::string Capture::finish() {
    std::fflush(nullptr);
    dup2(saved_, fd_);
    close(saved_);
    close(file_);
    std::string text = veqctest::readFile(path_);
    unlink(path_.c_str());
    return text;
}

// Reopens the message catalog after closing any earlier one. It sets the file stem "foo", which
// names foo.h and VEQ_Module_foo in the output. Output goes to scratch()/out.<ext>, and VEQObject
// is built first, with no parents and stem "veqobj".
void IhEmit::SetUp() {
    Compile::SetUp();
    veqtmclose();
    ASSERT_EQ(veqtmopen(VEQ_IH_TEST_CATALOG), 0);
    veqtsetext(0);
    idlfix::begin();
    veqtfilePath[0] = '\0';
    std::snprintf(veqtfileStem, VEQT_PATH_SIZE, "%s", "foo");
    base_ = scratch() + "/out.";
    unsetenv("__PX9__");
    veqObject_ = klass("VEQObject", {}, {}, {});
    veqObject_->u.cls.fileStem = intern("veqobj");
}

void IhEmit::TearDown() {
    // classes_ is cleared first, so the next case's emit lists only its own classes.
    classes_.clear();
    Compile::TearDown();
    veqtmclose();
}

// The scope defaults to the name alone. Each parent gets a base entry; firstBase is set only from
// the first parent, and all of them are appended to bases. The class is registered in classes_ so
// that emit lists it among the global definitions.
Entry *IhEmit::klass(const char *name, std::initializer_list<Entry *> parents, std::initializer_list<Mod> mods,
                     std::initializer_list<const char *> scope) {
    char **scoped = scope.size() > 0 ? idlfix::scope(scope) : idlfix::scope({name});
    Entry *c = idlfix::interface(name, scoped, "foo");
    for (Entry *p : parents) {
        Entry *base = idlfix::make(VEQTBaseE, p->name, p->scopedName);
        base->u.base.parentClass = p;
        if (c->u.cls.firstBase == nullptr)
            c->u.cls.firstBase = base;
        idlfix::append(&c->u.cls.bases, base);
    }
    addMods(c, mods);
    classes_.push_back(c);
    return c;
}

Entry *IhEmit::argOf(const char *name, Entry *type, int direction, const char *stars) {
    Entry *a = idlfix::argument(name, type, stars, direction);
    // Fills the argument's type definition from its type and stars.
    veqtsetTypeDefn(a->u.decl.typeEntry, a, stars, a);
    return a;
}

Entry *IhEmit::arg(const char *name, const char *type, int direction, const char *stars) {
    return argOf(name, idlfix::builtin(type), direction, stars);
}

// Builds declText as "type name(params)", joining each argument's declText with ", ". For example,
// op(cls, "m", "long", {arg("a","long")}) gives "long m(" plus a's text plus ")". Each argument
// gets cls as its owner, and the method is marked isVaList only when its last argument is one.
Entry *IhEmit::opOf(Entry *cls, const char *name, Entry *result, std::initializer_list<Entry *> args,
                    std::initializer_list<Mod> mods) {
    Entry *m = idlfix::method(name, cls, result, args);
    std::string parameters = "(";
    for (Entry *a = m->u.method.args; a != nullptr; a = a->u.decl.next) {
        if (a != m->u.method.args)
            parameters += ", ";
        parameters += a->u.decl.declText;
        a->u.decl.ownerClass = cls;
        if (a->u.decl.isVaList && a->u.decl.next == nullptr)
            m->u.method.isVaList = 1;
    }
    parameters += ")";
    char type[VEQT_TYPETEXT_SIZE];
    veqteptotype(result, nullptr, type);
    m->u.method.returnText = intern(type);
    m->u.method.declText = veqtuniqFmt(veqtstab->arena, "%s %s%s", type, name, parameters.c_str());
    addMods(m, mods);
    return m;
}

Entry *IhEmit::op(Entry *cls, const char *name, const char *result, std::initializer_list<Entry *> args,
                  std::initializer_list<Mod> mods) {
    return opOf(cls, name, idlfix::builtin(result), args, mods);
}

// Copies the introducing method's u.method whole, then points overridden at the introducer. It
// cuts next so the copy does not carry the introducer's chain, and drops the copied modifiers so
// only mods apply. The scoped name has n + 2 slots: the class's n parts, the method name, and one
// more.
Entry *IhEmit::override(Entry *cls, Entry *introducing, std::initializer_list<Mod> mods) {
    int n = 0;
    while (cls->scopedName[n] != nullptr)
        ++n;
    auto **scoped = static_cast<char **>(veqtvqalloc(sizeof(char *) * static_cast<size_t>(n + 2), 1));
    for (int i = 0; i < n; ++i)
        scoped[i] = cls->scopedName[i];
    scoped[n] = introducing->name;
    Entry *m = idlfix::make(VEQTOverrideMethodE, introducing->name, scoped);
    m->u.method = introducing->u.method;
    m->u.method.overridden = introducing;
    m->u.method.next = nullptr;
    m->modifiers = nullptr;
    addMods(m, mods);
    Entry **tail = &cls->u.cls.methods;
    while (*tail != nullptr)
        tail = &(*tail)->u.method.next;
    *tail = m;
    // The copy is appended at the tail and counted in methodCount.
    ++cls->u.cls.methodCount;
    return m;
}

// Data is appended at the tail, so the chain keeps the call order. Without a release order, the
// emitter writes items in that order.
Entry *IhEmit::data(Entry *cls, const char *name, std::initializer_list<Mod> mods, const char *type) {
    Entry *d = idlfix::data(name);
    d->u.decl.typeEntry = idlfix::builtin(type);
    veqtsetTypeDefn(d->u.decl.typeEntry, d, nullptr, d);
    d->u.decl.ownerClass = cls;
    addMods(d, mods);
    Entry **tail = &cls->u.cls.data;
    while (*tail != nullptr)
        tail = &(*tail)->u.decl.next;
    *tail = d;
    return d;
}

// The first name of the method order is stored in the head itself, and the rest hang from
// head->next; an empty order leaves those fields as allocated. Each data list is resolved by name
// against the class's data. The result replaces the class's release order.
ReleaseOrderHead *IhEmit::releaseOrder(Entry *cls, const std::vector<const char *> &order,
                                       const std::vector<const char *> &publicData,
                                       const std::vector<const char *> &protectedData,
                                       const std::vector<const char *> &privateData,
                                       const std::vector<const char *> &staticData) {
    auto *head = static_cast<ReleaseOrderHead *>(veqtvqalloc(sizeof(ReleaseOrderHead), 1));
    AttNode *chain = names(order, cls, false);
    if (chain != nullptr) {
        head->name = chain->name;
        head->entry = reinterpret_cast<Entry *>(chain->value);
        head->next = chain->next;
    }
    head->publicDataNames = names(publicData, cls, true);
    head->protectedDataNames = names(protectedData, cls, true);
    head->privateDataNames = names(privateData, cls, true);
    head->staticDataNames = names(staticData, cls, true);
    cls->u.cls.releaseOrder = head;
    return head;
}

void IhEmit::meta(Entry *cls, Entry *metaclass) {
    // Links both ways: the class gets a meta entry naming metaclass, and the metaclass records the
    // class in metaFor.
    Entry *m = idlfix::make(VEQTMetaE, metaclass->name, metaclass->scopedName);
    m->u.meta.metaClass = metaclass;
    cls->u.cls.meta = m;
    metaclass->u.cls.metaFor = cls;
}

void IhEmit::globalModifier(const char *text) {
    // Appends to the global modifiers; callers set veqtg_f.globalModifiers to nullptr first to
    // drop earlier ones.
    veqtaddGAtt(&veqtg_membuf, &veqtg_f.globalModifiers, const_cast<char *>(text));
}

// The global definitions are every class built in this case. classList is the given list, or cls
// alone. APPEND is cleared and the old .ih file removed, so the text read back is this run's
// output only. The code is job.code only when the guard reports kReturned.
EmitRun IhEmit::emit(Entry *cls, std::initializer_list<Entry *> list) {
    veqtglbdefs = nullptr;
    for (Entry *c : classes_)
        idlfix::append(&veqtglbdefs, c);
    veqtclassList = list.size() > 0 ? idlfix::list(list) : idlfix::list({cls});
    veqtg_f.emitOptions &= static_cast<unsigned char>(~VEQT_EMIT_APPEND);
    std::string path = base_ + "ih";
    unlink(path.c_str());
    Job job{pluginPath("ih"), cls, base_.data(), 0};
    Capture out(1);
    Capture err(2);
    int code = veqctest::runGuarded(runJob, &job);
    EmitRun run;
    run.err = err.finish();
    run.out = out.finish();
    run.code = code == veqctest::kReturned ? job.code : code;
    // The output path is base_ plus "ih", for example scratch()/out.ih.
    run.text = veqctest::readFile(path);
    return run;
}

// Scans err line by line. In each line only the first kind found, in kinds order, counts. "fatal
// error" and "internal error" come before "error", so such lines are never counted as plain
// errors. When that kind equals kind and ": #" follows, atoi reads the number after it; "error:
// #235" with kind "error" gives 235.
std::vector<int> messages(const std::string &err, const char *kind) {
    static const char *const kinds[] = {"fatal error", "internal error", "warning", "error"};
    std::vector<int> found;
    size_t start = 0;
    while (start < err.size()) {
        size_t end = err.find('\n', start);
        std::string line = err.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? err.size() : end + 1;
        for (const char *k : kinds) {
            size_t at = line.find(k);
            if (at == std::string::npos)
                continue;
            size_t hash = line.find(": #", at);
            if (std::string(k) == kind && hash != std::string::npos)
                found.push_back(std::atoi(line.c_str() + hash + 3));
            break;
        }
    }
    return found;
}

::testing::AssertionResult holds(const std::string &text, const std::string &piece) {
    // On failure the message shows the missing piece and the whole text searched.
    if (text.find(piece) != std::string::npos)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "missing:\n" << piece << "\n--- in ---\n" << text;
}

::testing::AssertionResult lacks(const std::string &text, const std::string &piece) {
    // On failure the message shows the unexpected piece and the whole text.
    if (text.find(piece) == std::string::npos)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "unexpected:\n" << piece << "\n--- in ---\n" << text;
}

// For example, key "ih" gives VEQ_IH_TEST_LIBDIR + "/emitih.so".
std::string pluginPath(const char *key) {
    return std::string(VEQ_IH_TEST_LIBDIR) + "/emit" + key + ".so";
}

} // namespace ihtest
