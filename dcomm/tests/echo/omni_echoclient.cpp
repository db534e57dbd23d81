// The other ORB's echo client, from the same IDL, with echoclient's
// arguments, output and status: omni_echoclient IOR-FILE OPERATION ARGS
// [ORB options]. With OPERATION "nop" and the option "-repeat N" it times
// N calls and prints the latency percentiles and the rate instead.
#include "echo.hh"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Status for bad arguments, an unreadable file or a reference that is not an Echo. Exceptions from
// the call use 1 and 2.
constexpr int kUsage = 3;

int usage() {
    std::fprintf(stderr, "usage: omni_echoclient IOR-FILE OPERATION ARGS [ORB options]\n");
    return kUsage;
}

bool readFile(const std::string &path, std::string &bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    // Reads the whole file as bytes. Only a stream error fails; reaching end of file does not.
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// The whole text must be a base-10 number in the 32-bit range. "-2147483648" passes, while
// "2147483648", "" and "5x" are refused.
bool decimal(const char *text, CORBA::Long &value) {
    errno = 0;
    char *end = nullptr;
    long long v = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < INT32_MIN || v > INT32_MAX)
        return false;
    value = static_cast<CORBA::Long>(v);
    return true;
}

// "@path" takes the file's bytes as they are. Otherwise the text is hex pairs: "00ff807f" gives
// 0x00 0xff 0x80 0x7f, an odd length is refused, and "" gives no bytes.
bool octets(const char *text, std::string &bytes) {
    if (text[0] == '@')
        return readFile(text + 1, bytes);
    size_t n = std::strlen(text);
    if (n % 2 != 0)
        return false;
    bytes.clear();
    for (size_t i = 0; i < n; i += 2) {
        char pair[3] = {text[i], text[i + 1], '\0'};
        char *end = nullptr;
        unsigned long byte = std::strtoul(pair, &end, 16);
        // Both characters of the pair must be read as hex.
        if (end != pair + 2)
            return false;
        bytes.push_back(static_cast<char>(byte));
    }
    return true;
}

// count must be above zero, which main ensures. After sorting, p50 is at index count/2 and p99 at
// count*99/100; for 1000 calls these are 500 and 990.
int timeNops(EchoTest::Echo_ptr echo, long count) {
    std::vector<double> micros;
    micros.reserve(static_cast<size_t>(count));
    auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < count; ++i) {
        auto before = std::chrono::steady_clock::now();
        echo->nop();
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - before).count());
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::sort(micros.begin(), micros.end());
    std::printf("p50_us %.1f\np99_us %.1f\ncalls_per_s %.0f\n", micros[micros.size() / 2],
                micros[micros.size() * 99 / 100], static_cast<double>(count) / seconds);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    // ORB_init takes the ORB options it knows out of argv and argc. "-repeat N" must therefore be
    // the last two arguments left.
    CORBA::ORB_var orb = CORBA::ORB_init(argc, argv);
    long repeat = 0;
    // Five or more arguments means the program, the file, the operation, -repeat and N at the
    // least.
    if (argc >= 5 && std::strcmp(argv[argc - 2], "-repeat") == 0) {
        repeat = std::atol(argv[argc - 1]);
        argc -= 2;
    }
    if (argc < 3)
        return usage();
    std::string operation = argv[2];
    int extra = argc - 3;
    CORBA::Long a = 0, b = 0;
    std::string bytes;
    // Each operation needs its exact count of arguments, and numbers and octets must parse.
    // "-repeat" is allowed only with nop.
    bool ok = (operation == "echoString" && extra == 1) ||
              (operation == "add" && extra == 2 && decimal(argv[3], a) && decimal(argv[4], b)) ||
              (operation == "echoOctets" && extra == 1 && octets(argv[3], bytes)) ||
              (operation == "fail" && extra == 1 && decimal(argv[3], a)) ||
              ((operation == "ping" || operation == "nop") && extra == 0);
    if (!ok || (repeat > 0 && operation != "nop"))
        return usage();
    std::string reference;
    if (!readFile(argv[1], reference)) {
        std::perror(argv[1]);
        return kUsage;
    }
    // Trailing newline and carriage-return characters are dropped before the reference is parsed.
    while (!reference.empty() && (reference.back() == '\n' || reference.back() == '\r'))
        reference.pop_back();
    int status = 0;
    try {
        CORBA::Object_var object = orb->string_to_object(reference.c_str());
        EchoTest::Echo_var echo = EchoTest::Echo::_narrow(object);
        if (CORBA::is_nil(echo)) {
            std::fprintf(stderr, "omni_echoclient: %s holds no EchoTest::Echo reference\n", argv[1]);
            return kUsage;
        }
        // The first call is timed and printed on its own. The percentiles then cover only the
        // repeated calls.
        if (repeat > 0) {
            auto start = std::chrono::steady_clock::now();
            echo->nop();
            std::printf("first_call_us %.1f\n",
                        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
            status = timeNops(echo, repeat);
        } else if (operation == "echoString") {
            CORBA::String_var back = echo->echoString(argv[3]);
            std::printf("%s\n", static_cast<const char *>(back));
        } else if (operation == "add") {
            std::printf("%ld\n", static_cast<long>(echo->add(a, b)));
        } else if (operation == "echoOctets") {
            EchoTest::Octets in(static_cast<CORBA::ULong>(bytes.size()));
            // The constructor only reserves the maximum; length sets the number of elements.
            in.length(static_cast<CORBA::ULong>(bytes.size()));
            for (size_t i = 0; i < bytes.size(); ++i)
                in[static_cast<CORBA::ULong>(i)] = static_cast<CORBA::Octet>(bytes[i]);
            EchoTest::Octets_var back = echo->echoOctets(in);
            static const char digits[] = "0123456789abcdef";
            std::string text;
            for (CORBA::ULong i = 0; i < back->length(); ++i) {
                text.push_back(digits[back[i] >> 4]);
                text.push_back(digits[back[i] & 0xF]);
            }
            std::printf("%s\n", text.c_str());
        } else if (operation == "fail") {
            echo->fail(a);
        } else if (operation == "ping") {
            echo->ping();
        } else {
            echo->nop();
        }
    } catch (const EchoTest::Failed &failed) {
        // Failed prints its repository id and code and gives status 1.
        std::printf("%s\n%ld\n", failed._rep_id(), static_cast<long>(failed.code));
        status = 1;
    } catch (const CORBA::SystemException &e) {
        // Indexed by the completion status: 0 YES, 1 NO, 2 MAYBE.
        static const char *const completions[] = {"YES", "NO", "MAYBE"};
        std::printf("%s\n%lu\n%s\n", e._rep_id(), static_cast<unsigned long>(e.minor()),
                    completions[static_cast<int>(e.completed())]);
        status = 2;
    }
    // stdout is flushed before the ORB is destroyed.
    std::fflush(stdout);
    orb->destroy();
    return status;
}
