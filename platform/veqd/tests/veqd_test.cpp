// The core stand-in's numbered messages (every text of the message source
// comes back through the catalog, inserts and all), its conversions
// between exception or class names and the type ids the wire carries, of
// numbers to network order, and where reading a cut "IOR:" text stops.
#include "veq.h"
#include "veqd.h"

#include <gtest/gtest.h>

#include <nl_types.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>

namespace {

struct TextFree {
    void operator()(char *text) const { VEQFree(text); }
};
using Text = std::unique_ptr<char, TextFree>;

// The texts of the message source, with the escapes that gencat reads.
std::map<long, std::string> sourceTexts() {
    std::ifstream in(VEQD_MSG_SOURCE);
    std::map<long, std::string> texts;
    std::regex quoted("^([0-9]+) \"(.*)\"$");
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
        if (!std::regex_match(line, m, quoted))
            continue;
        std::string text;
        for (size_t i = 0; i < m[2].str().size(); ++i) {
            char c = m[2].str()[i];
            if (c == '\\' && i + 1 < m[2].str().size()) {
                char e = m[2].str()[++i];
                c = e == 'n' ? '\n' : e == 't' ? '\t' : e;
            }
            text += c;
        }
        texts[std::stol(m[1])] = text;
    }
    return texts;
}

std::string captured;
int VEQLINK capture(const char *text, size_t length) {
    captured.append(text, length);
    return static_cast<int>(length);
}

TEST(CoreMessages, EveryTextOfTheSourceComesBack) {
    auto texts = sourceTexts();
    ASSERT_GE(texts.size(), 10u);
    // The catalog the build put beside the libraries holds them too.
    const char *libraries = std::getenv("LIBPATH");
    ASSERT_NE(libraries, nullptr);
    nl_catd catalog = catopen((std::string(libraries) + "/veqd.cat").c_str(), 0);
    ASSERT_NE(catalog, reinterpret_cast<nl_catd>(-1));
    char buffer[VEQD_MSG_BUFSIZE];
    for (const auto &[number, text] : texts) {
        EXPECT_EQ(veqdMsg(number, buffer), text) << number;
        EXPECT_EQ(catgets(catalog, 1, int(number), ""), text) << number;
    }
    catclose(catalog);
    EXPECT_EQ(std::string(veqdMsg(99999, buffer)), "Message 99999 of the core's catalog is not available.\n");
    EXPECT_EQ(std::string(veqdMsg(-3, buffer)), "Message -3 of the core's catalog is not available.\n");
}

TEST(CoreMessages, PrintfFillsTheInserts) {
    veqPrintSink *old = VEQPrintSink;
    VEQPrintSink = capture;
    captured.clear();
    char buffer[VEQD_MSG_BUFSIZE];
    veqdPrintf(veqdMsg(527, buffer), 30);
    veqdPrintf(veqdMsg(343, buffer), "poll", 4L);
    VEQPrintSink = old;
    EXPECT_EQ(captured, "The marshal plan holds the opcode 30, which the interpreter does not accept.\n"
                        "The system call poll failed with error 4.\n");
}

TEST(CoreRepIds, NamesBecomeTypeIdsAndBack) {
    struct Case {
        const char *name;
        short kind;
        const char *typeId;
        const char *back; // NULL: name
    };
    const Case cases[] = {
        {"::StExcep::MARSHAL", VEQD_REPID_SYSTEM_EXCEPTION, "IDL:omg.org/CORBA/MARSHAL:1.0", nullptr},
        {"::M::E", VEQD_REPID_USER_EXCEPTION, "IDL:M/E:1.0", nullptr},
        {"::A::B::C", VEQD_REPID_USER_EXCEPTION, "IDL:A/B/C:1.0", nullptr},
        {"M::E", VEQD_REPID_USER_EXCEPTION, "IDL:M/E:1.0", "::M::E"},
        {"IDL:x/y:2.3", VEQD_REPID_USER_EXCEPTION, "IDL:x/y:2.3", "::x::y"},
        {"VEQObject", VEQD_REPID_CLASS, "IDL:VEQObject:1.0", "::VEQObject"},
    };
    Environment *ev = veqEnvironmentNew(); // also makes the root classes
    ASSERT_NE(ev, nullptr);
    for (const Case &c : cases) {
        Text typeId(veqdTypeIdFromRepId(ev, c.name, c.kind));
        ASSERT_NE(typeId, nullptr) << c.name;
        EXPECT_STREQ(typeId.get(), c.typeId);
        unsigned long flags = c.kind == VEQD_REPID_SYSTEM_EXCEPTION ? VEQD_TYPEID_SYSTEM_EXCEPTION
                                                                    : VEQD_TYPEID_USER_EXCEPTION;
        Text name(veqdRepIdFromTypeId(ev, typeId.get(), flags));
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name.get(), c.back != nullptr ? c.back : c.name);
    }
    EXPECT_EQ(ev->_major, NO_EXCEPTION);

    // Ids of another form, and nothing, pass through.
    for (const char *other : {"RMI:java.lang.Exception:0", ""}) {
        Text same(veqdRepIdFromTypeId(ev, other, VEQD_TYPEID_USER_EXCEPTION));
        ASSERT_NE(same, nullptr);
        EXPECT_STREQ(same.get(), other);
    }
    EXPECT_EQ(veqdTypeIdFromRepId(ev, nullptr, VEQD_REPID_USER_EXCEPTION), nullptr);
    EXPECT_EQ(veqdRepIdFromTypeId(ev, nullptr, VEQD_TYPEID_SYSTEM_EXCEPTION), nullptr);
    EXPECT_EQ(ev->_major, NO_EXCEPTION);

    // A class the class manager does not know has no type id.
    EXPECT_EQ(veqdTypeIdFromRepId(ev, "NoSuchClassAnywhere", VEQD_REPID_CLASS), nullptr);
    ASSERT_EQ(ev->_major, SYSTEM_EXCEPTION);
    EXPECT_STREQ(veqExceptionId(ev), "::StExcep::MARSHAL");
    EXPECT_EQ(static_cast<veqdStExcep *>(veqExceptionValue(ev))->minor, 30047u);
    veqExceptionFree(ev);
    VEQFree(ev);
}

TEST(CoreByteOrder, NetworkOrderPutsTheMostSignificantByteFirst) {
    uint32_t value = veqd_htonl(0x01020304u);
    unsigned char bytes[4];
    std::memcpy(bytes, &value, sizeof bytes);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[1], 2);
    EXPECT_EQ(bytes[2], 3);
    EXPECT_EQ(bytes[3], 4);
    EXPECT_EQ(veqd_htonl(value), 0x01020304u);
}

// Digits that end before the IOR does: the offset where reading stopped is
// never past the text, also when the next field would start beyond it.
TEST(CoreIORText, ReadingACutTextStopsInsideIt) {
    struct Case {
        const char *text;
        unsigned long stopped;
    };
    const Case cases[] = {
        {"IOR:", 4},                  // no byte-order octet
        {"IOR:01", 6},                // the type id's length starts past the end
        {"IOR:010000", 10},           // the length's alignment reaches past the end
        {"IOR:0100000005000000", 20}, // the type id's characters are missing
    };
    Environment ev{};
    for (const Case &c : cases) {
        unsigned long stopped = 99;
        EXPECT_EQ(veqdIORFromString(&ev, c.text, &stopped), nullptr) << c.text;
        ASSERT_EQ(ev._major, SYSTEM_EXCEPTION) << c.text;
        EXPECT_STREQ(veqExceptionId(&ev), "::StExcep::INTERNAL") << c.text;
        EXPECT_EQ(stopped, c.stopped) << c.text;
        EXPECT_LE(stopped, std::strlen(c.text)) << c.text;
        veqExceptionFree(&ev);
    }
}

} // namespace
