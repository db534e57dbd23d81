// The process-wide state of a compile (flag block, lists, buffers, emitter
// state variables) and the initialisers that reset it for a new compile.
#include "internal.h"
#include "veqttc.h"
#include "veqttypes.h"

#include <cstring>

// These are process-wide, so a new compile must reset them through veqtInitialiseVeqc before it
// starts.
GlobalFlags veqtg_f;
Stab *veqtstab;
MemBuf *veqtg_membuf;
Mlist *veqtglbdefs;
Mlist *veqtclassList;
Entry *veqtmodule;
long veqtsaved;

void (*veqtrealExit)(int code);
void (*veqtcleanup_f)(int);
void (*veqtinternal_f)(int);
int veqtemitReturns;
char *veqtg_buf;

unsigned char veqtaddstar;
unsigned char veqtrmstar;
unsigned char veqtnotc;

namespace veqcimpl {
const char kWhatString[] = "@(#) 1.0 veqc compiler support - - -";
} // namespace veqcimpl

// The reset in veqtInitialiseVeqc points this back at kWhatString if anything replaced it.
char *veqtg_sccsid = const_cast<char *>(veqcimpl::kWhatString);

void veqtInitialiseVqsmall(void) {
    veqcimpl::resetArgFlag();
    veqcimpl::resetArenaBounds();
    veqcimpl::resetMessages();
    veqtcleanup_f = nullptr;
    veqtinternal_f = nullptr;
    // Only the done flags and exit codes of both exit records are cleared; their armed flags and
    // jump points stay as they were.
    veqtipcbuf.done = 0;
    veqtipcbuf.code = 0;
    veqtvqcbuf.done = 0;
    veqtvqcbuf.code = 0;
}

void veqtInitialiseVeqc(void) {
    // The allocator is reset before the modules that follow set up their own state.
    veqcimpl::resetAllocator();
    veqtInitialiseEmitlib();
    veqtInitialiseVqmeta();
    veqtInitialiseVqtypes();
    veqtInitialiseVqsmall();
    veqcimpl::resetSymbolTables();
    veqcimpl::resetPaths();
    veqcimpl::resetDescriptors();
    veqcimpl::resetCreatedFiles();
    veqtInitialiseCreatetc();
    veqcimpl::resetTcConstants();
    veqcimpl::resetPredefinedBlock();
    // Clears every flag of the block at once, whatever fields it has.
    std::memset(&veqtg_f, 0, sizeof veqtg_f);
    veqtaddstar = 0;
    veqtnotc = 0;
    veqtrmstar = 0;
    veqtclassList = nullptr;
    veqtg_buf = nullptr;
    veqtg_membuf = nullptr;
    veqtglbdefs = nullptr;
    veqtmodule = nullptr;
    veqtsaved = 0;
    veqtstab = nullptr;
    veqtemitReturns = 0;
    veqtg_sccsid = const_cast<char *>(veqcimpl::kWhatString);
}
