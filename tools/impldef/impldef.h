// Support shared by implreg and implmigrate: the implementation record and
// its transfer to and from the core's ImplementationDef objects, the
// printing and listing of registrations, the attributes an implementation
// class declares, the report of repository exceptions, host pseudo-names,
// the option scanner, line input, numbered messages and the end of a
// program. Everything printed is a numbered message of the core's
// catalog, printed with its number.
#ifndef IMPLDEF_H
#define IMPLDEF_H

// The standard headers come before the bindings, whose class macros would
// rename their template parameters.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "veqdcore.xh"
#include "veqdimpl.xh"

#include "veqd.h"

namespace impldef {

// Field widths of the record (each holds that many characters and a NUL).
constexpr size_t kIdLength = 36;
constexpr size_t kTextLength = 255;
constexpr size_t kHostLength = 32;
constexpr size_t kExtraLength = 257;
constexpr size_t kAnswerLength = 80; // an answer to a registrar's question
constexpr size_t kSlots = 16;        // aliases and classes of the command line
constexpr size_t kValueSlots = 17;   // values after -e
constexpr size_t kAttributeNameLength = 254;

// Server flags.
constexpr long kFlagThreaded = 0x1;
constexpr long kFlagIdGiven = 0x8;
constexpr long kFlagSecure = 0x20;
constexpr long kFlagKeep = 0x40;

constexpr char kBaseClass[] = "ImplementationDef";
constexpr char kDefaultProgram[] = "veqdsvr.exe";
constexpr char kDefaultServerClass[] = "VEQDServer";
constexpr char kLocal[] = "_LOCAL";

// The core catalog's messages that the programs print, by number.
namespace messages {
enum : long {
    kMsgId = 1,
    kMsgAlias = 2,
    kMsgProgram = 3,
    kMsgThreaded = 4,
    kMsgServerClass = 5,
    kMsgRefdata = 7,
    kMsgRefdataBkup = 8,
    kMsgAssociationsHeader = 10,
    kMsgNo = 15,
    kMsgYes = 16,
    kMsgFailed = 19,
    kMsgFailedAdd = 63,
    kMsgCoreDirectory = 64,
    kMsgNotChanged = 65,
    kMsgThreadedQuestion = 67,
    kMsgCancelQuestion = 72,
    kMsgAliasPrompt = 74,
    kMsgDeletePrompt = 75,
    kMsgShowPrompt = 76,
    kMsgChangePrompt = 77,
    kMsgNewAlias = 78,
    kMsgClassRemovePrompt = 80,
    kMsgClassPrompt = 81,
    kMsgChoicePrompt = 82,
    kMsgServerClassPrompt = 83,
    kMsgProgramPrompt = 84,
    kMsgOnce = 88,
    kMsgNoArgument = 89,
    kMsgNoAlias = 92,
    kMsgAliasTaken = 93,
    kMsgBadChoice = 97,
    kMsgAnswerYesNo = 98,
    kMsgNoEnvironment = 99,
    kMsgClassAddFailed = 103,
    kMsgCoreException = 104,
    kMsgNotDeleted = 108,
    kMsgAdded = 111,
    kMsgDeleted = 112,
    kMsgChanged = 113,
    kMsgCancelled = 117,
    kMsgChangedAlias = 118,
    kMsgChangedServerClass = 120,
    kMsgChangedProgram = 121,
    kMsgConfirmAdd = 125,
    kMsgConfirmChange = 126,
    kMsgNone = 127,
    kMsgTitle = 131,
    kMsgProgramTitle = 132,
    kMsgUnknownOption = 133,
    kMsgNoAction = 134,
    kMsgOneAlias = 135,
    kMsgOnOff = 136,
    kMsgChangedThreaded = 138,
    kMsgOneOrTwoAliases = 140,
    kMsgNoneOfThose = 142,
    kMsgNeedsClass = 143,
    kMsgNeedsAlias = 144,
    kMsgUnused = 145,
    kMsgNeedsArgument = 148,
    kMsgOneAction = 149,
    kMsgBothFiles = 164,
    kMsgClearWord = 166,
    kMsgDirectoryMissing = 167,
    kMsgTooManyAliases = 169,
    kMsgTooManyClasses = 170,
    kMsgDirectoryUnset = 287,
    kMsgNoImplFile = 326,
    kMsgNoClassFile = 329,
    kMsgHostUnset = 358,
    kMsgAliasesHeader = 396,
    kMsgImplClassPrompt = 397,
    kMsgExtraPrompt = 398,
    kMsgChangedImplClass = 399,
    kMsgChangedExtra = 400,
    kMsgNoRepository = 401,
    kMsgExistsAdd = 402,
    kMsgExistsUpdate = 403,
    kMsgAssociationsFailed = 406,
    kMsgRecordHeader = 407,
    kMsgImplClass = 411,
    kMsgSecure = 414,
    kMsgExtra = 415,
    kMsgProtocols = 416,
    kMsgNoRegistrar = 417,
    kMsgProfileUnshown = 418,
    kMsgUnusable = 420,
    kMsgListFailed = 421,
    kMsgAliasesFailed = 422,
    kMsgNoProfile = 423,
    kMsgClassUnknown = 425,
    kMsgNoClass = 426,
    kMsgShowAbsent = 427,
    kMsgExists = 428,
    kMsgNotFound = 429,
    kMsgAlreadyBound = 430,
    kMsgOther = 431,
    kMsgNotRegistered = 432,
    kMsgClassExists = 433,
    kMsgClassAdded = 434,
    kMsgDone = 440,
    kMsgAttributesHeader = 441,
    kMsgNoAttributes = 442,
    kMsgNoMethod = 443,
    kMsgNotConfigured = 445,
    kMsgNoProfiles = 455,
    kMsgAttribute = 456,
    kMsgNewLine = 457,
    kMsgRegisterProtocol = 458,
    kMsgSecureQuestion = 460,
    kMsgChangedSecure = 463,
    kMsgProtocolsAgain = 465,
    kMsgConfirmAssociate = 466,
    kMsgPropertyPrompt = 467,
    kMsgAttributePrompt = 468,
    kMsgAssociation = 469,
    kMsgAliasesRule = 470,
    kMsgHostHelp = 475,
    kMsgSeek = 486,
    kMsgRead = 487,
    kMsgMemory = 488,
    kMsgOtherId = 489,
    kMsgAliasRegistered = 490,
    kMsgIdRegistered = 491,
    kMsgClass = 492,
    kMsgProperty = 493,
    kMsgFurtherClass = 496,
    kMsgNoProtocol = 501,
    kMsgNoPermission = 536,
    kMsgTooLong = 900,
};
} // namespace messages
using namespace messages;

// One registration while it is entered or migrated.
struct impl_record {
    char id[kIdLength + 1];
    char alias[kTextLength + 1];
    char impl_class[kTextLength + 1];
    char program[kTextLength + 1];
    char server_class[kTextLength + 1];
    char refdata_file[kTextLength + 1];
    char refdata_bkup[kTextLength + 1];
    char host[kHostLength + 1];
    char extra_setting[kExtraLength + 1];
    long flags;
};

// The bindings take texts as char *; they do not change them.
inline char *text(const char *value) { return const_cast<char *>(value); }
inline char *text(const std::string &value) { return const_cast<char *>(value.c_str()); }

// Copies value into a field; false, and the field unchanged, when it is
// longer than the field holds.
template <size_t N> bool setField(char (&field)[N], const char *value) {
    size_t length = 0;
    while (value[length] != '\0')
        if (++length >= N)
            return false;
    for (size_t i = 0; i <= length; ++i)
        field[i] = value[i];
    return true;
}

// Copies as much of value (NULL: nothing) as the field holds.
template <size_t N> void cutField(char (&field)[N], const char *value) {
    size_t i = 0;
    for (; value != nullptr && value[i] != '\0' && i + 1 < N; ++i)
        field[i] = value[i];
    field[i] = '\0';
}

// The attribute list: declared attributes and their values, in the order
// they were handled.
using AttributeList = std::vector<std::pair<std::string, std::string>>;

// What the whole program shares.
struct Program {
    Environment *ev = nullptr;
    char noText[VEQD_MSG_BUFSIZE] = "No";
    char yesText[VEQD_MSG_BUFSIZE] = "Yes";
    bool commandLine = false;
    bool registration = true; // implreg (else implmigrate), for the end
    // The values of -e and how many were given; all slots start empty.
    std::vector<std::string> values = std::vector<std::string>(kValueSlots);
    size_t valuesGiven = 0;
    size_t nextValue = 0;
    AttributeList attributes;
};

Program &program();

// --- Start -------------------------------------------------------------------

// Starts the program (implreg when registration, else implmigrate): the
// answer texts, the global Environment, the trace level and the core, and
// makes the implementation repository object. A failure prints its
// messages and ends the program with status 1.
ImplRepository *startProgram(bool registration);

// --- Messages, input and the end -------------------------------------------

// The catalog text of a message.
std::string messageText(long number);
// Prints a message with its inserts.
void say(long number, ...);
// Prints a message text kept from the catalog.
void sayText(long number, const char *text, ...);

// Fetches the texts of messages 15 and 16 (the answers no and yes).
void fetchAnswerTexts();
// Whether an answer is valid for a yes/no question, and whether it is yes.
bool validYesNo(const char *answer);
bool isYes(const char *answer);

// Prints the prompt (message number with one text insert, or NULL), reads
// one line of standard input without its trailing blanks, tabs and
// double-byte blanks and answers its length. An answer longer than limit
// prints message 900 and is asked again; the end of the input ends the
// program with status 1.
size_t read_answer(long number, const char *insert, std::string &answer, size_t limit = kTextLength);
// The same for a prompt text that is not a catalog message (a registrar's).
size_t read_answer_text(const char *prompt, std::string &answer, size_t limit);

// A yes/no question (message number with one text insert) asked until its
// answer is valid or empty; empty takes the default. An answer that is not
// valid prints message 98.
bool askYesNo(long number, const char *insert, bool defaultYes);

// Prints message 900 for a value over its limit.
void sayTooLong(const char *value, size_t limit);

// Stops the core when the program has an Environment, prints message 19
// (implreg, non-zero status) and 440, and ends the process.
[[noreturn]] void finish_program(int status);

// --- Repository errors and names -------------------------------------------

// Prints and clears the exception in ev and answers its code: 0 none, 1
// NotFound, 2 AlreadyBound, 6 minor 30088, 3 minor 30047, 5 minor 30046,
// 7 minor 30118, 4 anything else. Codes 3 and 4 end an operation.
int report_repository_error(Environment *ev);

// The messages that tell how a class association call ended.
struct AssociationMessages {
    long done;   // with the class and the name
    long exists; // code 6: with the class and the name of that case
    long other;  // with the code
};
constexpr AssociationMessages kAssociate{69, 447, 446};
constexpr AssociationMessages kDissociate{436, 435, 405};
constexpr AssociationMessages kDissociateAll{438, 437, 405};

// Reports what the call left in the program's Environment and prints the
// message its code decides; answers the code.
int reportAssociation(const AssociationMessages &messages, const char *className, const char *name,
                      const char *existsName);

// 1 for "_ANY", 2 for "_LOCAL" in any case (text then upper-cased), else 0.
int classify_host_name(char *text);
int classify_host_name(std::string &text);
// The pseudo implementation of this host's class associations.
std::string localPseudoName();

// Prints message number (with the name) when the directory of a file
// name does not exist.
void warn_if_directory_missing(const char *name, long number);

// The local machine's default host name (gethostname), cut to the host
// field.
std::string defaultHostName();

// The minor code of ev's standard exception, or 0.
unsigned long minorOf(Environment *ev);

// The repository's lookup of an alias, made with the error log's console
// output switched off; exceptions stay in ev.
ImplementationDef *findQuietly(ImplRepository *repository, Environment *ev, const char *alias);

// --- Records and printing ----------------------------------------------------

void clearRecord(impl_record &record);
void record_to_impldef(ImplementationDef *obj, const impl_record &record);
void impldef_to_record(impl_record &record, ImplementationDef *obj);
bool isBaseClass(const char *name);

void print_impl_record(const impl_record &record);
// octets may be NULL; protocols the blank-separated names or NULL.
void print_impl_protocols(const _IDL_SEQUENCE_octet *octets, const char *protocols);
// Prints the record of obj, its protocols and, for a subclass, its
// declared attributes.
void printRegistration(ImplementationDef *obj);

int show_all_implementations(ImplRepository *repository);
int list_aliases(ImplRepository *repository);
int list_class_associations(ImplRepository *repository);

// Frees a sequence of new texts.
void freeTexts(_IDL_SEQUENCE_string &texts);

// --- Declared attributes -----------------------------------------------------

int show_prompted_attributes(ImplementationDef *obj, const char *className);
int snapshot_attributes(ImplementationDef *obj, const char *className);
void print_attribute_snapshot();
int set_prompted_attributes(ImplementationDef *obj, const char *className);
int update_prompted_attributes(ImplementationDef *obj, const char *className);

// --- Options -----------------------------------------------------------------

// Steps through the option words of argv (from argv[1]) one letter at a
// time.
class OptionScanner {
public:
    OptionScanner(int argc, char **argv) : argc_(argc), argv_(argv) {}
    // The next option letter, or 0 at a word that is not an option or a
    // word that is '-' alone.
    int next_option();
    // The argument of the option just read (the rest of its word, else
    // the next word); message 148 and status 1 when there is none.
    const char *requireArgument(int letter);
    // An action takes no argument: message 89 and status 1 when a word
    // that is not an option follows it.
    void refuseArgument(int letter);
    // The following words up to the next word beginning with '-'.
    std::vector<const char *> takeWords();
    // The next word without taking it, or NULL.
    const char *peekWord() const;
    // Takes the next word.
    const char *takeWord();

private:
    int argc_;
    char **argv_;
    int word_ = 1;             // the word being read or to read
    char *letter_ = nullptr;   // the next letter inside argv_[word_ - 1]
};

// The option as messages show it ("-A").
std::string optionName(int letter);
// Message 149 when an action was given already.
void checkOneAction(int &action, int letter);
// Message 88 when the option was given already.
void checkOnce(bool &given, int letter);

} // namespace impldef

#endif
