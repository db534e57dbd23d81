// Exit records and the end of a run, the signal traps of a compile, removal
// of output files and the full-disk check of finished streams.
#include "internal.h"

#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

EmitJmpBuf veqtipcbuf;
EmitJmpBuf veqtvqcbuf;

namespace {

// The run time's signal numbers and the host's: 2 interrupts, the others are
// the error signals whose handler removes the output and ends the run.
constexpr int kInterrupt = SIGINT;
constexpr int kAbort = SIGABRT;
constexpr int kErrorSignals[] = {SIGABRT, SIGILL, SIGSEGV, SIGFPE};
constexpr int kTrapped[] = {SIGABRT, SIGINT, SIGILL, SIGSEGV, SIGFPE};
constexpr int kTrappedCount = sizeof kTrapped / sizeof kTrapped[0];

// Dispositions in force when each armed run began (driver and front end, and
// a few more for callers with records of their own).
struct RunSnapshot {
    EmitJmpBuf *record;
    struct sigaction actions[kTrappedCount];
};
RunSnapshot g_runs[8];

RunSnapshot *snapshotOf(EmitJmpBuf *record, bool create) {
    RunSnapshot *free = nullptr;
    for (RunSnapshot &run : g_runs) {
        if (run.record == record)
            return &run;
        if (run.record == nullptr && free == nullptr)
            free = &run;
    }
    if (create && free != nullptr)
        free->record = record;
    return create ? free : nullptr;
}

// The traps veqtsetEmitSignals installed last. Every entry of every emitter
// asks for the same pair, and each system call costs more than the
// emitter's work on a small class; anything else that sets a disposition
// through this file forgets the pair.
struct EmitTraps {
    void (*cleanup)(int);
    void (*interrupt)(int);
    bool valid;
};
EmitTraps g_emitTraps{};

void install(int signal, void (*handler)(int), void (**previous)(int)) {
    g_emitTraps.valid = false;
    struct sigaction action {};
    struct sigaction old {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, &old);
    if (previous != nullptr)
        *previous = old.sa_handler;
}

bool exists(const char *path) {
    struct stat info {};
    return lstat(path, &info) == 0;
}

} // namespace

void veqtbeginRun(EmitJmpBuf *record) {
    g_emitTraps.valid = false;
    RunSnapshot *run = snapshotOf(record, true);
    if (run != nullptr)
        for (int i = 0; i < kTrappedCount; ++i)
            sigaction(kTrapped[i], nullptr, &run->actions[i]);
    record->armed = 1;
    record->done = 0;
    record->code = 0;
}

void veqtendRun(EmitJmpBuf *record) {
    g_emitTraps.valid = false;
    RunSnapshot *run = snapshotOf(record, false);
    if (run != nullptr) {
        for (int i = 0; i < kTrappedCount; ++i)
            sigaction(kTrapped[i], &run->actions[i], nullptr);
        run->record = nullptr;
    }
    record->armed = 0;
}

void veqtclearExit(EmitJmpBuf *record) {
    record->armed = 0;
    record->done = 0;
    record->code = 0;
}

void veqtexit(EmitJmpBuf *record, int code) {
    if (veqtrealExit != nullptr)
        veqtrealExit(code);
    EmitJmpBuf *target = nullptr;
    if (record != nullptr && record->armed)
        target = record;
    else if (veqtipcbuf.armed)
        target = &veqtipcbuf;
    else if (veqtvqcbuf.armed)
        target = &veqtvqcbuf;
    if (target == nullptr) {
        // Nobody to return to: end the process as the program form would.
        std::fflush(nullptr);
        veqcimpl::forgetAppending();
        std::exit(code);
    }
    target->done = 1;
    target->code = code;
    siglongjmp(target->point, 1);
}

void veqtcleanFilesFatal(int) {
    if (veqtopenEmitFileCalled && veqtemitFileCreated(veqtoutPath) && !veqcimpl::isSource(veqtoutPath))
        veqtokremove(veqtoutPath);
    veqtexit(&veqtipcbuf, -1);
}

int veqtokremove(const char *path) {
    if (path == nullptr || *path == '\0')
        return 0;
    if (exists(path) && std::remove(path) != 0) {
        veqtmrierror(veqtfilePath, 0, veqcimpl::kMsgCannotRemove, "veqtokremove", path);
        return -1;
    }
    veqtmrimsg(veqtfilePath, 0, veqcimpl::kMsgRemoved, path);
    return 0;
}

int veqtprocessTraps(void) {
    return 1;
}

void veqtsetEmitSignals(void (*cleanup)(int), void (*interrupt)(int)) {
    // Only inside a front-end run, whose start forgot the pair: callers
    // outside one may have changed a disposition themselves since.
    if (veqtipcbuf.armed && g_emitTraps.valid && g_emitTraps.cleanup == cleanup &&
        g_emitTraps.interrupt == interrupt)
        return;
    for (int signal : kErrorSignals)
        install(signal, cleanup, nullptr);
    if (interrupt != nullptr)
        install(kInterrupt, interrupt, nullptr);
    g_emitTraps = EmitTraps{cleanup, interrupt, true};
}

extern "C" {

void veqtunsetEmitSignalsVL(void) {
    for (int signal : kTrapped) {
        void (**keep)(int) = nullptr;
        if (signal == kAbort)
            keep = &veqtcleanup_f;
        else if (signal == kInterrupt)
            keep = &veqtinternal_f;
        install(signal, SIG_IGN, keep);
    }
}

void veqtresetEmitSignalsVL(void) {
    veqtsetEmitSignals(veqtcleanup_f, veqtinternal_f);
}

void veqtunsetEmitSignals(void) __attribute__((alias("veqtunsetEmitSignalsVL")));
void veqtresetEmitSignals(void) __attribute__((alias("veqtresetEmitSignalsVL")));

} // extern "C"

int veqtdiskFull(FILE *stream) {
    errno = 0;
    std::fflush(stream);
    if (errno == ENOSPC || std::ferror(stream) || std::feof(stream)) {
        veqcimpl::closeStream(stream);
        return 1;
    }
    return 0;
}

int veqthandleDiskFull(FILE *stream) {
    if (stream == nullptr)
        return 0;
    if (veqtdiskFull(stream))
        veqtmrifatal(veqtfilePath, 0, veqcimpl::kMsgDiskFull);
    // Standard output belongs to the host process: finish it, keep it open.
    if (stream == stdout)
        return std::fflush(stream);
    return veqcimpl::closeStream(stream);
}
