// The message manager of irreindex: made with its class on the first
// message, then asked for each message's text.
#include "reindexmsg.h"

#include "msgfile.h"
#include "vequtmsg.xh"

namespace {

constexpr const char *kMessageFile = "irhs.msg";
constexpr long kMessageSet = 1;

struct Builtin {
    ReindexMessage number;
    const char *text;
};

constexpr Builtin kBuiltins[] = {
    {kCannotOpenFile, "The repository file %s cannot be opened.\n"},
    {kCannotReadHeader, "The header of the repository file %s cannot be read.\n"},
    {kNoFileHandles, "The name index of %s cannot be opened: no more files can be opened.\n"},
    {kNotRebuilt, "The name index of %s could not be rebuilt.\n"},
    {kIndexConcerned, "The index file concerned is %s.\n"},
    {kNoFileNamed, "No repository file is named: name the files or set VEQIR.\n"},
    {kUsesNoIndex, "%s uses no name index.\n"},
    {kUsesIndex, "%s uses the name index %s.\n"},
};

vequtMsgManager *g_manager;
bool g_managerTried;

const char *builtinText(ReindexMessage number) {
    for (const Builtin &b : kBuiltins)
        if (b.number == number)
            return b.text;
    return "";
}

// The format to print with: the file's text when it can stand in for the
// built-in one.
const char *format(ReindexMessage number, char *buffer) {
    const char *builtin = builtinText(number);
    if (!g_managerTried) {
        g_managerTried = true;
        M_vequtMsgManager *cls = vequtMsgManagerNewClass(vequtMsgManager_MajorVersion, vequtMsgManager_MinorVersion);
        if (cls)
            g_manager = cls->vequtCreateMsgManager(const_cast<char *>(kMessageFile));
    }
    if (!g_manager)
        return builtin;
    long status = -1;
    g_manager->vequtMsgGetMessage(&status, kMessageSet, number, buffer);
    return status == vequt::kMessageRead && vequt::formatsAgree(buffer, builtin) ? buffer : builtin;
}

} // namespace

void reindexMessage(ReindexMessage number, const char *first, const char *second) {
    char buffer[vequt::kMessageBuffer];
    const char *text = format(number, buffer);
    // The inserts past the ones a text takes are ignored.
    veqPrintf(text, first ? first : "", second ? second : "");
}
