// Stack and input-size guards: the low end of each thread's stack is asked
// once per thread; the CDR buffer, and each transport that registered a
// check, answers how many bytes it still holds and which CDR buffer its
// array operations work on.
#include "guards.h"

#include "encap.h"
#include "streamholds.h"

#include <pthread.h>
#include <sys/auxv.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>

namespace {

// The main thread's stack ends just above the program's file name, which
// the system puts at its top, and may grow down as far as the stack limit
// lets it; asking the thread library instead would read the process's
// whole memory map. 0 when the calling thread runs elsewhere or the stack
// has no limit.
uintptr_t mainStackLowEnd() {
    auto *name = reinterpret_cast<const char *>(getauxval(AT_EXECFN));
    rlimit limit{};
    if (name == nullptr || getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 0;
    uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    uintptr_t top = (reinterpret_cast<uintptr_t>(name) + std::strlen(name) + page) & ~(page - 1);
    uintptr_t size = static_cast<uintptr_t>(limit.rlim_cur) & ~(page - 1);
    auto frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    if (size >= top || frame >= top || frame < top - size)
        return 0;
    return top - size;
}

uintptr_t stackLowEnd() {
    if (uintptr_t low = mainStackLowEnd())
        return low;
    pthread_attr_t attr;
    uintptr_t low = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void *address = nullptr;
        size_t size = 0;
        if (pthread_attr_getstack(&attr, &address, &size) == 0)
            low = reinterpret_cast<uintptr_t>(address);
        pthread_attr_destroy(&attr);
    }
    return low;
}

bool encapHolds(VEQDTrans_OptimizedStreamIO *stream, Environment *ev, unsigned long need) {
    return encapReadable(reinterpret_cast<VEQDTrans_Encapsulation *>(stream), ev, need);
}

} // namespace

namespace dcomm {

uintptr_t stackLimit() {
    thread_local uintptr_t low = stackLowEnd();
    return low != 0 ? low + kStackReserve : 0;
}

bool stackShort() {
    return reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) < stackLimit();
}

BytesLeftCheck bytesLeftCheck(VEQDTrans_OptimizedStreamIO *stream) {
    if (stream != nullptr && _VEQDTrans_Encapsulation != nullptr && stream->veqIsA(_VEQDTrans_Encapsulation))
        return encapHolds;
    return registeredBytesLeft(stream);
}

} // namespace dcomm
