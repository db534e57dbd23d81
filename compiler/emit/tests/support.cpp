// Emitter test support: see support.h.
#include "support.h"

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace emittest {

namespace {

// Keeps the exit region of runPlugin free of objects with destructors.
struct PluginRun {
    const char *library;
    Entry *cls;
};

// Arms the exit record with sigsetjmp: when the emitter leaves through it, sigsetjmp returns
// nonzero and the run goes straight to veqtendRun. handle stays null if the jump comes before
// loading sets it, and it is passed to veqtunload in either case.
void runOnce(PluginRun *run) {
    void *handle = nullptr;
    veqtbeginRun(&veqtipcbuf);
    if (sigsetjmp(veqtipcbuf.point, 1) == 0) {
        VEQTEmitFn emitter = veqtloadEmitter(run->library, &handle, 0);
        veqtdymain(veqtoutPath, run->cls, emitter, run->library, VEQT_FIRST_ENTRY | VEQT_LAST_ENTRY, "@(#) 1.0 t",
                   veqtstab);
    }
    veqtendRun(&veqtipcbuf);
    veqtunload(handle);
}

} // namespace

// Prints e.g. "e85@1" in gtest failures.
std::ostream &operator<<(std::ostream &out, const Message &m) {
    return out << m.kind << m.number << "@" << m.line;
}

// The message catalog is reopened for the test catalog so that messages print their numbers, and
// the warnings option lets warnings print at all.
void Compile::SetUp() {
    veqtInitialiseVeqc();
    veqtinitMalloc(1);
    veqtg_f.options = VEQT_OPT_WARNINGS;
    veqtmclose();
    ASSERT_EQ(veqtmopen(EMIT_TEST_CATALOG), 0);
    idlfix::begin();
    veqtsetext(0);
    std::strcpy(veqtfilePath, "t.");
    std::strcpy(veqtoutPath, "t.");
}

// Frees every entry and resets the globals, so no class leaks into the next test.
void Compile::TearDown() {
    veqtfreeWorld();
    veqtInitialiseVeqc();
    veqtmclose();
}

// For each line, the first prefix found gives the kind and the number after "#"; the line number
// is read only when "line " comes before the prefix, otherwise it is 0.
std::vector<Message> Compile::messages(const std::string &err) {
    std::vector<Message> found;
    std::istringstream lines(err);
    for (std::string text; std::getline(lines, text);) {
        struct Kind {
            const char *prefix;
            char kind;
        };
        for (Kind k : {Kind{"error: #", 'e'}, Kind{"warning: #", 'w'}, Kind{"fatal error: #", 'f'}}) {
            size_t at = text.find(k.prefix);
            if (at == std::string::npos)
                continue;
            long line = 0;
            size_t lineAt = text.find("line ");
            if (lineAt != std::string::npos && lineAt < at)
                line = std::atol(text.c_str() + lineAt + 5);
            found.push_back({k.kind, std::atoi(text.c_str() + at + std::strlen(k.prefix)), line});
            break;
        }
    }
    return found;
}

Entry *iface(const char *name, std::initializer_list<Entry *> parents, uint32_t line) {
    Entry *cls = idlfix::interface(name, idlfix::scope({name}), "t.idl");
    cls->line = line;
    for (Entry *parent : parents) {
        Entry *base = idlfix::make(VEQTBaseE, parent->name, parent->scopedName);
        base->u.base.parentClass = parent;
        idlfix::append(&cls->u.cls.bases, base);
        if (cls->u.cls.firstBase == nullptr)
            cls->u.cls.firstBase = base;
    }
    return cls;
}

Entry *newMethod(Entry *cls, const char *name, uint32_t line, Entry *result, std::initializer_list<Entry *> args) {
    Entry *m = idlfix::method(name, cls, result != nullptr ? result : idlfix::builtin("void"), args);
    m->line = line;
    return m;
}

// The override starts as a full copy of the introduced entry; the fields reset below keep the copy
// from sharing its modifiers, line or chain link. It is appended at the end of cls's methods.
Entry *overrideOf(Entry *cls, Entry *introduced, uint32_t line) {
    Entry *o = idlfix::make(VEQTOverrideMethodE, introduced->name);
    std::memcpy(o, introduced, VEQT_ENTRY_FULL_SIZE);
    o->type = VEQTOverrideMethodE;
    o->modifiers = nullptr;
    o->line = line;
    o->u.method.overridden = introduced;
    o->u.method.next = nullptr;
    Entry **tail = &cls->u.cls.methods;
    while (*tail != nullptr)
        tail = &(*tail)->u.method.next;
    *tail = o;
    return o;
}

Entry *arg(const char *name, const char *declText, int direction) {
    // Every argument has type long; only its name, declaration text and direction differ.
    Entry *a = idlfix::argument(name, idlfix::builtin("long"), nullptr, direction);
    a->u.decl.declText = veqtuniqString(veqtstab->arena, declText);
    return a;
}

std::string runPlugin(const char *library, Entry *cls) {
    PluginRun run{library, cls};
    // Standard error is captured around the whole run, so the messages printed before an exit
    // through the record are kept too.
    testing::internal::CaptureStderr();
    runOnce(&run);
    return testing::internal::GetCapturedStderr();
}

} // namespace emittest
