// Failure reporting: minor codes and their names, standard exceptions and
// their log records, the log writer's typed values, the catalogs, and the
// small helpers.
#include "support.h"

#include "security.h"
#include "veq.h"
#include "vequsys.h"

#include "kernelallocfaults.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <regex>

using namespace sectest;

// The names cover 56000 to 56082. Any minor outside that range, such as 55999, 56083 or 0, gets
// "Error code name unknown".
TEST(MinorCodes, NamesAndHostErrors) {
    struct Name {
        unsigned long minor;
        const char *name;
    } names[] = {
        {56000, "VEQSEC_ERRCODE_NoError"},
        {56012, "VEQSEC_ERRCODE_UnrecognzedMsg"},
        {56041, "VEQSEC_ERRCODE_NoSemaphore"},
        {56069, "VEQSEC_ERRCODE_OS_UnrecognizedLoginInfo"},
        {56076, "VEQSEC_ERRCODE_SecuritySvrInstall"},
        {56082, "VEQSEC_ERRCODE_OS_PasswordExpired"},
        {55999, "Error code name unknown"},
        {56083, "Error code name unknown"},
        {0, "Error code name unknown"},
    };
    for (const Name &n : names)
        EXPECT_STREQ(veqsec_errcode_name(n.minor), n.name) << n.minor;

    struct Host {
        int error;
        unsigned long minor;
    } hosts[] = {
        {0, 56000},
        {ENOENT, 56063},
        {EBADF, 56052},
        {EEXIST, 56062},
        {VEQSEC_OS_LOGON_FAILURE, 56069},
        {VEQSEC_OS_ACCOUNT_RESTRICTION, 56070},
        {VEQSEC_OS_PASSWORD_EXPIRED, 56072},
        {VEQSEC_OS_ACCOUNT_DISABLED, 56073},
        {EACCES, 56042},
        {-1, 56042},
    };
    // Both EACCES and -1 map to 56042, while each of the other host errors listed has its own
    // minor.
    for (const Host &h : hosts)
        EXPECT_EQ(veqsec_map_os_error(h.error), h.minor) << h.error;
}

TEST(StandardExceptions, IdentifierValueAndLogRecord) {
    struct Case {
        const char *name;
        const char *id;
    } cases[] = {
        {"INTERNAL", "::StExcep::INTERNAL"},
        {"::StExcep::NO_PERMISSION", "::StExcep::NO_PERMISSION"},
        {"BAD_PARAM", "::StExcep::BAD_PARAM"},
    };
    // A short name such as "INTERNAL" gets the "::StExcep::" prefix, and a name that already has
    // it is kept as it is.
    for (const Case &c : cases) {
        Environment ev{};
        unsigned long from = veqras_record_count();
        veqsec_set_stexcept(&ev, c.name, VEQSEC_ERRCODE_Internal, VEQSEC_COMPLETED_NO, "unit.cpp", 42);
        EXPECT_EQ(ev._major, SYSTEM_EXCEPTION);
        EXPECT_STREQ(veqExceptionId(&ev), c.id);
        auto *value = static_cast<veqsec_stexcept_value *>(veqExceptionValue(&ev));
        ASSERT_NE(value, nullptr);
        // 56039 is the minor of VEQSEC_ERRCODE_Internal, as the log record's name below confirms.
        // VEQSEC_COMPLETED_NO is stored as 1.
        EXPECT_EQ(value->minor, 56039u);
        EXPECT_EQ(value->completed, 1u);
        veqExceptionFree(&ev);

        auto records = recordsSince(from);
        // Raising a standard exception writes exactly one record, with severity 2 and the caller's
        // file and line.
        ASSERT_EQ(records.size(), 1u) << c.name;
        const veqras_record &r = *records[0];
        EXPECT_EQ(r.call, VEQRAS_RAISING_EXCEPTION);
        EXPECT_EQ(r.severity, 2);
        EXPECT_STREQ(r.exception_id, c.id);
        EXPECT_STREQ(r.component, "veqsec");
        EXPECT_EQ(r.error_id, 56039);
        EXPECT_STREQ(r.error_name, "VEQSEC_ERRCODE_Internal");
        EXPECT_STREQ(r.file, "unit.cpp");
        EXPECT_EQ(r.line, 42);
    }
}

TEST(StandardExceptions, WithoutMemoryForTheValue) {
    Environment ev{};
    {
        // While kernel is in scope, allocations are made to fail, so the exception's value cannot
        // be stored.
        veqtest::KernelAllocations kernel(veqtest::Failing::onward, 1);
        veqsec_set_stexcept(&ev, "INTERNAL", VEQSEC_ERRCODE_Internal, VEQSEC_COMPLETED_NO, "unit.cpp", 1);
    }
    // The result is NO_MEMORY with no value, instead of the requested INTERNAL.
    EXPECT_STREQ(veqExceptionId(&ev), "::StExcep::NO_MEMORY");
    EXPECT_EQ(veqExceptionValue(&ev), nullptr);
    veqExceptionFree(&ev);
}

// Records keep each insert with its own kind, also where a message is
// given other inserts than its usual ones.
TEST(LogWriter, RecordsKeepTypedValues) {
    struct Case {
        const char *what;
        std::function<void()> log;
        long message;
        unsigned long minor;
        std::vector<std::pair<TCKind, std::string>> values;
    } cases[] = {
        {"two strings",
         [] { veqsec::logMessage(3, 56069, 2, "u.cpp", 7, 2, "%s%s", "alice", "server1"); },
         3, 56069, {{tk_string, "alice"}, {tk_string, "server1"}}},
        {"an exception's identifier for message 15",
         [] { veqsec::logMessage(15, 56009, 2, "u.cpp", 7, 1, "%s", "::StExcep::INITIALIZE"); },
         15, 56009, {{tk_string, "::StExcep::INITIALIZE"}}},
        {"a number outside 2 to 26: message 11 with the number alone",
         [] { veqsec::logMessage(27, 56001, 2, "u.cpp", 7, 1, "%s", "dropped"); },
         11, 56021, {{tk_long, "27"}}},
        {"each kind; %n skips an argument; the count stops the walk",
         [] { veqsec::logMessage(14, 56001, 2, "u.cpp", 7, 5, "%s %n %d %f %c %s", "a", "skipped", 56001L, 1.5, 'x', "unread"); },
         14, 56001, {{tk_string, "a"}, {tk_long, "56001"}, {tk_float, "1.5"}, {tk_char, "120"}}},
        {"no inserts", [] { veqsec::logMessage(26, 56076, 2, "u.cpp", 7, 0, ""); }, 26, 56076, {}},
    };
    // The cases show that a message number outside 2 to 26 becomes message 11 with minor 56021 and
    // the number as a long. In the fourth case, a count of 5 reads five conversions: %n uses up
    // "skipped" without storing a value, so four values remain and "unread" is never reached.
    for (const Case &c : cases) {
        unsigned long from = veqras_record_count();
        c.log();
        auto records = recordsSince(from);
        ASSERT_EQ(records.size(), 1u) << c.what;
        const veqras_record &r = *records[0];
        EXPECT_EQ(r.call, VEQRAS_SERVICE_DATA) << c.what;
        EXPECT_STREQ(r.component, "veqsec");
        EXPECT_STREQ(r.catalog, "veqsecn.cat");
        EXPECT_EQ(r.message, c.message) << c.what;
        EXPECT_EQ(r.error_id, long(c.minor)) << c.what;
        EXPECT_STREQ(r.error_name, veqsec_errcode_name(c.minor));
        ASSERT_EQ(r.value_count, c.values.size()) << c.what;
        for (size_t i = 0; i < c.values.size(); ++i) {
            const veqras_value &v = r.values[i];
            EXPECT_EQ(v.kind, c.values[i].first) << c.what << " " << i;
            // Floats are compared by their first three characters, so 1.5 becomes "1.500000" and
            // then "1.5". Chars are compared as integers, so 'x' is "120".
            std::string seen = v.kind == tk_string  ? v.text
                               : v.kind == tk_float ? std::to_string(v.real).substr(0, 3)
                                                    : std::to_string(v.integer);
            EXPECT_EQ(seen, c.values[i].second) << c.what << " " << i;
        }
    }
}

TEST(LogWriter, UnknownKindRaisesInternalInstead) {
    // "%x" is an unknown kind and "%s%" ends in a bare percent sign. In each of the three cases
    // the writer raises INTERNAL with 56022 instead of writing a service data record.
    for (const char *kinds : {"%x", "%s%", "%s"}) {
        unsigned long from = veqras_record_count();
        // "%s" with a count of 2 runs out of kinds.
        veqsec::logMessage(3, 56069, 2, "u.cpp", 7, 2, kinds, "alice", "server1");
        auto records = recordsSince(from);
        ASSERT_EQ(records.size(), 1u) << kinds;
        EXPECT_EQ(records[0]->call, VEQRAS_RAISING_EXCEPTION) << kinds;
        EXPECT_STREQ(records[0]->exception_id, "::StExcep::INTERNAL");
        EXPECT_EQ(records[0]->error_id, 56022);
    }
}

TEST(Catalogs, MessagesReadBackByNumber) {
    char buffer[VEQSEC_MSG_BUFSIZE];
    struct Case {
        int number, catalog;
        const char *text;
    } cases[] = {
        {3, VEQSEC_CATALOG_LOG, "The account check of user %1 for server %2 failed."},
        {26, VEQSEC_CATALOG_LOG, "This process lacks the privilege"},
        {69, VEQSEC_CATALOG_TEXT, "The user name or password is not valid."},
        {62, VEQSEC_CATALOG_TEXT, "It exists already or another process holds it."},
        {1, VEQSEC_CATALOG_LOG, "Cannot get message number 1 from catalog veqsecn.cat\n"},
        {999, VEQSEC_CATALOG_TEXT, "Cannot get message number 999 from catalog veqsecz.cat\n"},
        {3, 3, "Invalid message catalog\n"},
        {3, 0, "Invalid message catalog\n"},
    };
    for (const Case &c : cases) {
        // The function returns the buffer it filled, even for the fallback texts.
        EXPECT_EQ(veqsec_get_msg_from_cat(c.number, buffer, c.catalog), buffer);
        EXPECT_EQ(std::string(buffer).rfind(c.text, 0), 0u) << c.number << ": " << buffer;
    }
    // Every log text takes its inserts by position only, so no text reads an
    // insert as another kind than the record gives it.
    std::regex conversion("%[^1-9]|%$");
    // Every message number from 2 to 26 must exist in the log catalog, so none reads back as a
    // "Cannot get" text.
    for (int number = 2; number <= 26; ++number) {
        veqsec_get_msg_from_cat(number, buffer, VEQSEC_CATALOG_LOG);
        EXPECT_EQ(std::string(buffer).find("Cannot"), std::string::npos) << number;
        EXPECT_FALSE(std::regex_search(buffer, conversion)) << number << ": " << buffer;
    }
}

TEST(Catalogs, MissingCatalog) {
    Scratch empty;
    veqsec::setCatalogDirectory(empty.dir().c_str());
    char buffer[VEQSEC_MSG_BUFSIZE];
    EXPECT_STREQ(veqsec_get_msg_from_cat(3, buffer, VEQSEC_CATALOG_LOG), "Cannot open catalog 'veqsecn.cat'\n");
    EXPECT_STREQ(veqsec_get_msg_from_cat(3, buffer, VEQSEC_CATALOG_TEXT), "Cannot open catalog 'veqsecz.cat'\n");
    // The default directory is restored so that later tests find the catalogs, and the next line
    // checks that it was.
    veqsec::setCatalogDirectory(VEQSEC_CATALOG_DIR);
    EXPECT_STRNE(veqsec_get_msg_from_cat(3, buffer, VEQSEC_CATALOG_LOG), "Cannot open catalog 'veqsecn.cat'\n");
}

TEST(Helpers, FreeStringArray) {
    auto copy = [](const char *s) {
        char *out = static_cast<char *>(VEQMalloc(std::strlen(s) + 1));
        std::strcpy(out, s);
        return out;
    };
    char *kept[3] = {copy("a"), nullptr, copy("c")};
    // With FALSE, each string is freed and its entry set to null, and a null entry is passed over.
    // The stack array itself is left alone.
    free_string_array(nullptr, kept, 3, FALSE);
    for (char *entry : kept)
        EXPECT_EQ(entry, nullptr);
    auto **owned = static_cast<char **>(VEQMalloc(2 * sizeof(char *)));
    owned[0] = copy("x");
    owned[1] = copy("y");
    free_string_array(nullptr, owned, 2, TRUE); // ASan tells a leak or a double free
}

TEST(Helpers, QualifiedPaths) {
    Scratch scratch;
    Environment ev{};
    char *path = getQualifiedVEQPath(&ev, "veqauthn.db");
    ASSERT_NE(path, nullptr);
    // The qualified path is <scratch>/veqsec/ followed by the name. A null name gives the
    // directory with its trailing slash.
    EXPECT_EQ(std::string(path), scratch.dir() + "/veqsec/veqauthn.db");
    VEQFree(path);
    path = getQualifiedVEQPath(&ev, nullptr);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(std::string(path), scratch.dir() + "/veqsec/");
    VEQFree(path);

    // One byte too long for a path: refused rather than cut short.
    unsigned long longest = 0;
    vequMaxPathLen(&longest);
    // "/veqsec/" is 8 bytes, so the full path would be exactly longest bytes. For example, with
    // longest 4096 and a directory of 20 bytes, a name of 4068 gives 4096 and is refused as
    // BAD_PARAM with 56038. One byte less gives 4095 and is accepted.
    std::string name(longest - (scratch.dir().size() + 8), 'f');
    EXPECT_EQ(getQualifiedVEQPath(&ev, name.c_str()), nullptr);
    EXPECT_STREQ(veqExceptionId(&ev), "::StExcep::BAD_PARAM");
    EXPECT_EQ(static_cast<veqsec_stexcept_value *>(veqExceptionValue(&ev))->minor, 56038u);
    veqExceptionFree(&ev);
    name.pop_back();
    path = getQualifiedVEQPath(&ev, name.c_str());
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(std::strlen(path), longest - 1);
    VEQFree(path);
}
