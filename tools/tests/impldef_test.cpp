// The support of the administration programs in this process: the rewrite
// of a registration's server type id, the option scanner, host pseudo-names
// and the fields of the record.
#include <cstring>
#include <string>
#include <vector>

#include "implreg.h"

#include <gtest/gtest.h>

namespace {

// Octets as the core writes them: byte order, three zero bytes, the
// length of the type id with its NUL, the id, its padding, then the rest.
std::string octetsOf(const std::string &typeId, const std::string &rest, bool little = true) {
    std::string bytes{char(little ? 1 : 0), 0, 0, 0};
    uint32_t length = uint32_t(typeId.size() + 1);
    for (int i = 0; i < 4; ++i)
        bytes += char(length >> (little ? 8 * i : 8 * (3 - i)));
    bytes += typeId;
    bytes += '\0';
    while ((bytes.size() - 8) % 4 != 0)
        bytes += '\0';
    return bytes + rest;
}

std::string rewritten(const std::string &old, const char *typeId, bool &ok) {
    implreg::Octets octets;
    ok = implreg::rewriteTypeId(reinterpret_cast<const octet *>(old.data()), old.size(), typeId, octets);
    return ok ? std::string(reinterpret_cast<const char *>(octets.bytes), octets.length) : std::string();
}

TEST(ImplSupport, TheServerClassRewriteReplacesTheTypeIdAndKeepsTheProfiles) {
    const std::string profiles("\x02\0\0\0\x07\0\0\0abc", 11);
    // Lengths 18, 19, 20 and 1 pad by 2, 1, 0 and 3.
    const char *ids[] = {"IDL:VEQObject:1.0", "IDL:VEQDServer:1.0", "IDL:VEQDServers:1.0", ""};
    for (const char *from : ids) {
        for (const char *to : ids) {
            bool ok = false;
            EXPECT_EQ(rewritten(octetsOf(from, profiles), to, ok), octetsOf(to, profiles)) << from << " " << to;
            EXPECT_TRUE(ok);
        }
    }
    // The stored length decides, not a length the caller assumes; the
    // octets keep their own byte order.
    bool ok = false;
    EXPECT_EQ(rewritten(octetsOf("IDL:Other:1.0", profiles, false), "IDL:VEQDServer:1.0", ok),
              octetsOf("IDL:VEQDServer:1.0", profiles, false));
}

TEST(ImplSupport, OctetsThatDoNotHoldTheirTypeIdAreRefused) {
    std::string whole = octetsOf("IDL:VEQDServer:1.0", "xy");
    std::string overrun = whole;
    overrun[4] = char(0xF0); // a length past the end
    std::string padded = whole;
    padded[4] = char(whole.size() - 9); // fits, but its padding runs past the end
    for (const std::string &bad : {whole.substr(0, 7), whole.substr(0, 10), overrun, padded}) {
        bool ok = true;
        rewritten(bad, "IDL:A:1.0", ok);
        EXPECT_FALSE(ok) << bad.size();
    }
    bool ok = false;
    EXPECT_EQ(rewritten(octetsOf("", ""), "IDL:A:1.0", ok), octetsOf("IDL:A:1.0", ""));
    EXPECT_TRUE(ok);
}

TEST(ImplSupport, OptionsTakeTheirArgumentFromTheirWordOrTheNext) {
    struct Case {
        std::vector<std::string> words;
        std::vector<std::string> seen; // letters and arguments in order
    };
    const Case cases[] = {
        {{"-ifoo"}, {"i", "foo"}},
        {{"-i", "foo"}, {"i", "foo"}},
        {{"-Ai", "foo", "-c", "C"}, {"A", "i", "foo", "c", "C"}},
        {{"-e", "Cls", "v1", "v2", "-p", "x"}, {"e", "Cls", "v1", "v2", "p", "x"}},
        {{"-L", "-", "-i", "x"}, {"L"}},
        {{"-L", "word", "-i", "x"}, {"L"}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> words{"prog"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        std::vector<char *> argv;
        for (std::string &w : words)
            argv.push_back(w.data());
        impldef::OptionScanner scanner(int(argv.size()), argv.data());
        std::vector<std::string> seen;
        for (int letter; (letter = scanner.next_option()) != 0;) {
            seen.emplace_back(1, char(letter));
            if (letter == 'i' || letter == 'c' || letter == 'p' || letter == 'e')
                seen.emplace_back(scanner.requireArgument(letter));
            if (letter == 'e')
                for (const char *value : scanner.takeWords())
                    seen.emplace_back(value);
        }
        EXPECT_EQ(seen, c.seen) << c.words[0];
    }
}

TEST(ImplSupport, HostPseudoNamesAreUpperCasedInPlace) {
    struct Case {
        const char *text;
        int kind;
        const char *after;
    };
    const Case cases[] = {{"_local", 2, "_LOCAL"}, {"_Local", 2, "_LOCAL"}, {"_LOCAL", 2, "_LOCAL"},
                          {"_any", 1, "_ANY"},     {"_locals", 0, "_locals"}, {"local", 0, "local"}};
    for (const Case &c : cases) {
        char text[16];
        std::strcpy(text, c.text);
        EXPECT_EQ(impldef::classify_host_name(text), c.kind) << c.text;
        EXPECT_STREQ(text, c.after);
    }
}

TEST(ImplSupport, AFieldTakesNoMoreThanItHolds) {
    impldef::impl_record r;
    impldef::clearRecord(r);
    EXPECT_TRUE(impldef::setField(r.id, std::string(36, 'i').c_str()));
    EXPECT_FALSE(impldef::setField(r.id, std::string(37, 'j').c_str()));
    EXPECT_EQ(std::string(r.id), std::string(36, 'i'));
    EXPECT_TRUE(impldef::setField(r.host, std::string(32, 'h').c_str()));
    EXPECT_FALSE(impldef::setField(r.host, std::string(33, 'h').c_str()));
    impldef::cutField(r.host, std::string(40, 'k').c_str());
    EXPECT_EQ(std::string(r.host), std::string(32, 'k'));
}

} // namespace
