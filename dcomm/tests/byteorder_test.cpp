// Byte order of arrays and network words, and the transports' traces.
#include "support.h"
#include "veqdcomm.h"

#include <cstring>

using dcommtest::Bytes;
using dcommtest::printed;

namespace {

// Checks the byte-order helpers and the transport trace printers against fixed expected output.
// swapArray runs on data placed behind a guard byte. hostToNet16 and hostToNet32 are compared with
// big-endian byte arrays and are also applied twice. The output of traceDump and
// traceTransportEvent is captured through printed and compared as whole strings.
TEST(ByteOrder, SwapArrayReversesEachItemOfSizes248AndLeavesOthers) {
    struct Case {
        unsigned long count, size;
        Bytes before, after;
    };
    // Item sizes 2, 4 and 8 are reversed item by item, while sizes 1 and 3 and a count of 0 leave
    // the bytes unchanged.
    const Case cases[] = {
        {3, 4, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {4, 3, 2, 1, 8, 7, 6, 5, 12, 11, 10, 9}},
        {2, 2, {1, 2, 3, 4}, {2, 1, 4, 3}},
        {1, 8, {1, 2, 3, 4, 5, 6, 7, 8}, {8, 7, 6, 5, 4, 3, 2, 1}},
        {4, 1, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {2, 3, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
        {0, 4, {1, 2, 3, 4}, {1, 2, 3, 4}},
    };
    for (const Case &c : cases) {
        // One byte in front makes every item unaligned.
        Bytes data{0xEE};
        data.insert(data.end(), c.before.begin(), c.before.end());
        swapArray(data.data() + 1, c.count, c.size);
        EXPECT_EQ(Bytes(data.begin() + 1, data.end()), c.after) << c.count << " items of " << c.size;
        // The guard byte shows that swapArray writes nothing before the pointer it is given.
        EXPECT_EQ(data[0], 0xEE);
    }
}

TEST(ByteOrder, NetworkWordsAreBigEndianBothWays) {
    const unsigned char net16[] = {0x12, 0x34};
    const unsigned char net32[] = {0x12, 0x34, 0x56, 0x78};
    uint16_t host16 = hostToNet16(0x1234);
    uint32_t host32 = hostToNet32(0x12345678);
    // memcmp compares the stored bytes, so 0x12 must come first on any host.
    EXPECT_EQ(std::memcmp(&host16, net16, 2), 0);
    EXPECT_EQ(std::memcmp(&host32, net32, 4), 0);
    // On either host order the conversion is its own inverse, so applying it twice returns the
    // input.
    EXPECT_EQ(hostToNet16(hostToNet16(0xBEEF)), 0xBEEF);
    EXPECT_EQ(hostToNet32(hostToNet32(0xDEADBEEF)), 0xDEADBEEFu);
}

TEST(TransportTrace, DumpPrintsLinesOf16WithBlankCellsPastTheEnd) {
    Bytes bytes;
    for (int i = 0; i < 16; ++i)
        bytes.push_back(octet('A' + i));
    bytes.push_back(0x07);
    std::string text = printed([&] { traceDump(bytes.data(), bytes.size()); });
    // Seventeen bytes make two lines. Each line has a four-digit hex offset, 16 lowercase hex
    // cells and a text column.
    std::string first = "0000    41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50     ABCDEFGHIJKLMNOP\n";
    // 0x07 prints as '.', and the 15 cells past the end are padded with three spaces each in the
    // hex part and one in the text part, so both lines have the same width.
    std::string second = "0010    07 " + std::string(15 * 3, ' ') + "    ." + std::string(15, ' ') + "\n";
    EXPECT_EQ(text, first + second);
    EXPECT_EQ(printed([] { traceDump("", 0); }), "");
}

TEST(TransportTrace, EventPrintsOnlyWhatIsGiven) {
    char near[] = "near";
    char far[] = "far.example";
    VEQDTrans_TransportAddress src{near, 900};
    VEQDTrans_TransportAddress dst{far, 65535};
    // A null event name or null address prints nothing for that piece, and a given event name is
    // preceded by a blank line.
    EXPECT_EQ(printed([] { traceTransportEvent("connected", nullptr, nullptr); }), "\nconnected\n");
    EXPECT_EQ(printed([&] { traceTransportEvent("sent", &src, &dst); }),
              "\nsent\n\tSrc: near/900\n\tDst: far.example/65535\n");
    EXPECT_EQ(printed([&] { traceTransportEvent(nullptr, nullptr, &dst); }), "\tDst: far.example/65535\n");
}

} // namespace
