// The utility library's own messages: texts of "vequ.msg" made printf
// formats, used in place of the built-in texts where their conversions
// agree. They are read through one process-wide message manager, one
// message at a time per process, into one shared buffer. A build without
// the compiler has no classes and reads the file itself.
#include "configmsg.h"
#include "msgfile.h"

#ifdef VEQU_CLASSES
#include "vequtmsg.xh"
#else
#include "veq.h"
#endif

namespace vequt {

namespace {

constexpr const char *kCatalog = "vequ.msg";
char g_message[kMessageBuffer];

#ifdef VEQU_CLASSES
constexpr long kMessageSet = 1;
vequtMsgManager *g_manager;
veqOnce g_managerOnce = VEQ_ONCE_INIT;

void VEQLINK createManager() {
    M_vequtMsgManager *cls = vequtMsgManagerNewClass(vequtMsgManager_MajorVersion, vequtMsgManager_MinorVersion);
    if (cls != nullptr)
        g_manager = cls->vequtCreateMsgManager(const_cast<char *>(kCatalog));
}

// The text of message number, valid until the next lookup, or NULL.
const char *utilityMessage(long number) {
    veqInitOnce(&g_managerOnce, createManager);
    if (g_manager == nullptr)
        return nullptr;
    long status = -1;
    g_manager->vequtMsgGetMessage(&status, kMessageSet, number, g_message);
    return status == kMessageRead ? g_message : nullptr;
}
#else
const char *utilityMessage(long number) {
    return catalogMessage(g_message, number, kCatalog) == kMessageRead ? g_message : nullptr;
}
#endif

} // namespace

int catalogMessage(char *buffer, long number, const char *fileName) {
    size_t length = 0;
    bool lineEnded = false;
    int status = readMessage(buffer, kMessageBuffer, number, fileName, &length, &lineEnded);
    if (status != kMessageRead) {
        buffer[0] = '\0';
        return status;
    }
    // The newline the reader added, then the line's own, only where the file had one.
    buffer[--length] = '\0';
    if (lineEnded && length > 0)
        buffer[--length] = '\0';
    veqfixMsgTemplate(buffer);
    return kMessageRead;
}

const char *messageFormat(int number, const char *builtin) {
    const char *text = utilityMessage(number);
    return text != nullptr && formatsAgree(text, builtin) ? text : builtin;
}

} // namespace vequt
