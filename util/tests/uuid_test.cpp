// Identifiers: the text form both ways, malformed texts (in buffers of their
// exact size, so a read past the end shows under AddressSanitizer), and
// distinct identifiers from processes that make them at the same time.
#include "vequuuid.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Together with kSampleText below, a known pair: the tests convert each into the other.
const unsigned char kSample[16] = {0x01, 0x00, 0x00, 0x00, 0xE8, 0x03, 0x00, 0x00,
                                   0x7F, 0x00, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
const char kSampleText[] = "01000000-e8030000-7f-00-0a0b0c0d0e0f";
// Eight, eight, two, two and twelve hex digits: 16 bytes in 36 characters, plus a terminator,
// which is why the text buffers hold 37.
const std::regex kForm("^[0-9a-f]{8}-[0-9a-f]{8}-7f-00-[0-9a-f]{12}$");

// A heap copy of text exactly as long as it, terminator included.
std::unique_ptr<char[]> exact(const std::string &text) {
    // Exactly size+1 bytes, so a parser that reads past the terminator leaves the allocation.
    auto copy = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(copy.get(), text.c_str(), text.size() + 1);
    return copy;
}

TEST(Uuid, TextFormBothWays) {
    char text[37];
    // On success the function returns the buffer it was given.
    ASSERT_EQ(veqUUIDToString(kSample, text), text);
    EXPECT_STREQ(text, kSampleText);

    // Upper-case hex digits are read as well, giving the same bytes.
    for (std::string form : {std::string(kSampleText), std::string("01000000-E8030000-7F-00-0A0B0C0D0E0F")}) {
        unsigned char read[16] = {};
        EXPECT_EQ(veqStringToUUID(exact(form).get(), read), 0) << form;
        EXPECT_EQ(std::memcmp(read, kSample, 16), 0) << form;
    }
    EXPECT_EQ(veqCompareUUIDStrings(kSampleText, text), 0);
    // Compared by text, the last digit e against f gives a negative result.
    EXPECT_LT(veqCompareUUIDStrings("01000000-e8030000-7f-00-0a0b0c0d0e0e", text), 0);
}

TEST(Uuid, ToStringNeedsTheMark) {
    // Changing byte 8 or byte 9 alone must make the conversion refuse.
    for (int at : {8, 9}) {
        unsigned char id[16];
        std::memcpy(id, kSample, 16);
        id[at] = 0x12;
        // Prefilled so that a failed conversion is seen to write nothing.
        char text[37] = "untouched";
        EXPECT_EQ(veqUUIDToString(id, text), nullptr);
        EXPECT_STREQ(text, "untouched");
    }
}

TEST(Uuid, MalformedTextsFailAndLeaveTheIdentifier) {
    std::string good = kSampleText;
    auto with = [&](size_t at, char c) {
        std::string s = good;
        s[at] = c;
        return s;
    };
    // The good text broken one way at a time. Positions 8, 17, 20 and 23 are the dashes; the
    // others must be hex digits, and the length must be exactly 36.
    struct Case {
        const char *what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"short", "0100"},
        {"35 characters", good.substr(0, 35)},
        {"37 characters", good + "0"},
        {"x at 0", with(0, 'x')},
        {"dash missing at 8", with(8, '0')},
        {"dash missing at 17", with(17, '0')},
        {"dash missing at 20", with(20, '0')},
        {"digit at 23", with(23, '0')},
        {"dash at a digit's place", with(3, '-')},
        {"non-hex last", with(35, 'g')},
        {"36 dashes", std::string(36, '-')},
        {"space inside", with(30, ' ')},
    };
    for (const Case &c : cases) {
        unsigned char id[16];
        // A fill pattern that must survive every failed parse byte for byte.
        std::memset(id, 0xAA, 16);
        EXPECT_EQ(veqStringToUUID(exact(c.text).get(), id), 1) << c.what;
        for (unsigned char b : id)
            ASSERT_EQ(b, 0xAA) << c.what;
    }
    unsigned char id[16];
    EXPECT_EQ(veqStringToUUID(nullptr, id), 1);
    EXPECT_EQ(veqStringToUUID(kSampleText, nullptr), 1);
}

TEST(Uuid, MadeIdentifiersCarryTheMarkAndTheCount) {
    unsigned char a[16], b[16];
    ASSERT_EQ(veqCreateUUID(a), 0);
    ASSERT_EQ(veqCreateUUID(b), 0);
    // Bytes 0 to 3 hold a count, so two identifiers made in a row differ there.
    EXPECT_NE(std::memcmp(a, b, 4), 0); // the count moved on
    char text[37];
    ASSERT_NE(veqUUIDToString(a, text), nullptr);
    EXPECT_TRUE(std::regex_match(text, kForm)) << text;
    unsigned char back[16];
    ASSERT_EQ(veqStringToUUID(text, back), 0);
    EXPECT_EQ(std::memcmp(a, back, 16), 0);
    uint32_t milliseconds;
    std::memcpy(&milliseconds, a + 4, 4);
    // Bytes 4 to 7, read as a 32-bit value, hold milliseconds and so stay below 1000.
    EXPECT_LT(milliseconds, 1000u);
    EXPECT_EQ(veqCreateUUID(nullptr), 1);
}

TEST(UuidThreads, ThreadsMakingIdentifiersAtOnceNeverCollide) {
    // Records the first value of seed 5, then reseeds. If making identifiers never touches rand or
    // srand, the next rand() after the threads returns that same value.
    std::srand(5);
    int expected = std::rand();
    std::srand(5);
    constexpr int kEach = 2000;
    std::vector<std::vector<std::string>> made(4);
    std::vector<std::thread> threads;
    for (auto &mine : made)
        threads.emplace_back([&mine] {
            for (int n = 0; n < kEach; ++n) {
                unsigned char id[16];
                char text[37];
                ASSERT_EQ(veqCreateUUID(id), 0);
                mine.emplace_back(veqUUIDToString(id, text));
            }
        });
    for (std::thread &th : threads)
        th.join();
    std::set<std::string> seen;
    for (auto &mine : made)
        seen.insert(mine.begin(), mine.end());
    // Any duplicate would leave the set smaller than 4 × 2000 = 8000.
    EXPECT_EQ(seen.size(), made.size() * kEach);
    EXPECT_EQ(std::rand(), expected); // the process's generator is left alone
}

TEST(Uuid, ProcessesMakingIdentifiersAtOnceNeverCollide) {
    constexpr int kChildren = 4;
    constexpr int kEach = 3000;
    int start[2];
    // A start gate: each child blocks reading it until the parent closes both ends, and then every
    // read sees end of file at once.
    ASSERT_EQ(pipe(start), 0);
    std::vector<FILE *> outputs;
    std::vector<pid_t> children;
    for (int i = 0; i < kChildren; ++i) {
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(start[1]);
            close(out[0]);
            char go;
            // Any result other than end of file (a stray byte or an error) makes the child exit
            // with status 3.
            if (read(start[0], &go, 1) != 0)
                _exit(3);
            FILE *to = fdopen(out[1], "w");
            for (int n = 0; n < kEach; ++n) {
                unsigned char id[16];
                char text[37];
                if (veqCreateUUID(id) != 0 || veqUUIDToString(id, text) == nullptr)
                    _exit(2);
                std::fprintf(to, "%s\n", text);
            }
            std::fclose(to);
            // _exit skips atexit handlers and stdio flushing, so the child does not emit output
            // inherited from the parent's buffers.
            _exit(0);
        }
        // Closed before the next fork, so later children hold no write end of this pipe, and its
        // reader sees end of file when this child closes its copy.
        close(out[1]);
        outputs.push_back(fdopen(out[0], "r"));
        children.push_back(pid);
    }
    close(start[0]);
    close(start[1]); // every child starts now

    std::set<std::string> seen;
    int total = 0;
    for (FILE *from : outputs) {
        char line[64];
        // Each pipe is read to end of file in turn. A child that fills its pipe blocks only until
        // the parent reaches it.
        while (std::fgets(line, sizeof line, from) != nullptr) {
            // Drops the trailing newline, if present, before the form is checked.
            std::string text(line, strcspn(line, "\n"));
            EXPECT_TRUE(std::regex_match(text, kForm)) << text;
            EXPECT_TRUE(seen.insert(text).second) << "repeated " << text;
            ++total;
        }
        std::fclose(from);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // Status 2 or 3 means the child failed to make or convert an identifier, or was released
        // wrongly.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // 4 × 3000 = 12000 lines in total, each matching the form and none repeated.
    EXPECT_EQ(total, kChildren * kEach);
}

} // namespace
