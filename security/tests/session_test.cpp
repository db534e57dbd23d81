// The authentication entry points end to end in one process: a client
// persona logs in through the centre to a secure server, the server checks
// the long form and every later request, and refuses what was not made
// for it.
#include "authn.h"

#include "authdata.h"

#include <cstring>
#include <set>
#include <thread>

using namespace authntest;

namespace {

// The five bytes every stream carries at offsets 12 to 16, right after the format byte's word, the
// length word and the state word, so a short stream is 4 + 4 + 4 + 5 = 17 bytes.
constexpr uint8_t kMarker[5] = {'V', 'Q', 'A', 'U', 0x01};

// Reads four bytes from `at` as a little-endian word, low byte first: 11 00 00 00 gives 17. The
// caller must make sure `at + 4` is within `b`.
uint32_t littleWord(const Bytes &b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// The inverse of littleWord: writes the low byte first. Used to patch a length word after the
// bytes behind it have changed.
void putLittle(Bytes &b, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(value >> (8 * i));
}

// Reads the user name, or with `host` the host name, of a principal handed back as an opaque
// reference. A null name becomes "", so an empty principal compares equal to "".
std::string nameOf(veqObjectRef object, bool host = false) {
    Environment ev{};
    auto *principal = reinterpret_cast<Principal *>(object);
    const char *text = host ? principal->_get_hostName(&ev) : principal->_get_userName(&ev);
    return text != nullptr ? text : "";
}

// The host name as the library reports it, read into a 256-byte buffer. The long form, the token
// and the principal are all checked against this same text.
std::string hostName() {
    char buffer[256];
    return veqsec::hostName(buffer, sizeof buffer);
}

// Adds nothing to Process: the tests below only need its setup under a fixture name of their own.
class Session : public Process {};

} // namespace

TEST(ShortData, IsSeventeenBytes) {
    Environment ev{};
    // The octets start with nonzero sizes and no buffer, so the check on `_maximum` shows the call
    // replaces them rather than reusing them.
    veqsec::Octets data{5, 5, nullptr};
    veqsec_get_authn_stream(&ev, VEQSEC_STATE_UNAUTHENTICATED, &data);
    ASSERT_TRUE(clean(&ev));
    // Format byte 0x10 and three zero bytes, length word 17, and state word 1 for the
    // unauthenticated state, each word little-endian.
    Bytes expected = {0x10, 0, 0, 0, 17, 0, 0, 0, 1, 0, 0, 0};
    expected.insert(expected.end(), kMarker, kMarker + 5);
    EXPECT_EQ(data._maximum, 17u);
    EXPECT_EQ(hexOf(bytesOf(data)), hexOf(expected));
    veqsec::freeOctets(data);
}

// The whole road: the long form byte for byte, the contexts on both sides,
// and the 8 octets of every later request.
TEST_F(Session, LongFormAndLaterRequests) {
    // `server` starts as a new connection; `client` is filled in by open.
    unsigned long client, server = VEQSEC_SESSION_NEW;
    Bytes first = open(client);
    // The first context of the process gets the first client id.
    EXPECT_EQ(client, 2146983649u);

    std::string host = hostName();
    // 33 fixed bytes (12 of words, 5 of marker, 8 of R, 8 of binding) plus user NUL host NUL NUL.
    // For example, a 5-character user on a 9-character host gives 36 + 5 + 9 = 50 bytes.
    ASSERT_EQ(first.size(), 36 + std::strlen(kUser) + host.size());
    EXPECT_EQ(hexOf(Bytes(first.begin(), first.begin() + 4)), "10000000");
    EXPECT_EQ(littleWord(first, 4), first.size());
    // The long form's state word is 0, unlike the short data's 1.
    EXPECT_EQ(littleWord(first, 8), 0u);
    EXPECT_EQ(hexOf(Bytes(first.begin() + 12, first.begin() + 17)), hexOf(Bytes(kMarker, kMarker + 5)));
    // Bytes 17 to 24 are R: each byte must be printable and neither a space, '#' nor '\\'.
    Bytes random(first.begin() + 17, first.begin() + 25);
    for (uint8_t c : random)
        EXPECT_TRUE(c > ' ' && c < 0x7f && c != '#' && c != '\\') << int(c);
    EXPECT_TRUE(Bytes(first.begin() + 25, first.begin() + 33) == binding(serverKey(), random, kUser, host))
        << "bytes 25 to 32 bind R to the user and host under the server key";
    // After the host's NUL, a second NUL ends an empty text, the one _get_extra returns below.
    std::string texts(first.begin() + 33, first.end());
    EXPECT_EQ(texts, std::string(kUser) + '\0' + host + '\0' + '\0');

    // The client context's token as the vault hands it out.
    Environment ev{};
    Bytes handed;
    {
        // The returned octets belong to the caller: they are copied into `handed` and freed at
        // once.
        veqsec::Octets token = vault()->get_shared_context_token(&ev, client);
        handed = bytesOf(token);
        veqsec::freeOctets(token);
    }
    // 12 bytes of words, then R and the binding (16 bytes) from bytes 28 on, then user NUL host
    // NUL. The token has no marker and no final NUL, so it is 28 + user + 1 + host + 1 bytes.
    ASSERT_EQ(handed.size(), 30 + std::strlen(kUser) + host.size());
    EXPECT_EQ(littleWord(handed, 4), handed.size());
    EXPECT_TRUE(Bytes(handed.begin() + 12, handed.begin() + 28) == Bytes(first.begin() + 17, first.begin() + 33));
    EXPECT_EQ(std::string(handed.begin() + 28, handed.end()), std::string(kUser) + '\0' + host + '\0');

    // Accepting the long form gives the server connection the first server context id and a new
    // principal, which the caller frees.
    veqObjectRef principal = verify(server, first, &ev);
    ASSERT_NE(principal, nullptr) << veqExceptionId(&ev);
    EXPECT_EQ(server, 1000001u);
    EXPECT_EQ(nameOf(principal), kUser);
    EXPECT_EQ(nameOf(principal, true), host);
    reinterpret_cast<VEQObject *>(principal)->veqFree();
    // The vault keeps a principal of its own for the server context, separate from the one just
    // freed.
    Principal *held = vault()->get_vault_principal(&ev, server, veqsec::kContextKind, veqsec::kServerRole);
    ASSERT_NE(held, nullptr);
    EXPECT_STREQ(held->_get_userName(&ev), kUser);
    EXPECT_STREQ(held->_get_extra(&ev), "") << "the text after the host name";

    // Later requests carry R, and nothing else is taken.
    veqsec::Octets later = ravo_authenticate(&client, "server1", &ev);
    ASSERT_TRUE(clean(&ev));
    Bytes octets = bytesOf(later);
    veqsec::freeOctets(later);
    ASSERT_TRUE(octets == random);
    // Flipping the lowest bit of any one of the 8 bytes must be refused as an authentication
    // failure.
    for (size_t i = 0; i < octets.size(); ++i) {
        Bytes changed = octets;
        changed[i] ^= 0x01;
        EXPECT_EQ(verify(server, changed, &ev), nullptr) << "byte " << i;
        EXPECT_TRUE(raised(&ev, "NO_PERMISSION", VEQSEC_ERRCODE_AuthnFail)) << "byte " << i;
    }
    // Seven bytes, a prefix of the right R, are refused too.
    EXPECT_EQ(verify(server, Bytes(octets.begin(), octets.begin() + 7), &ev), nullptr);
    EXPECT_TRUE(raised(&ev, "NO_PERMISSION", VEQSEC_ERRCODE_AuthnFail));
    // None of the refusals above removed the server context: the unchanged R is still accepted.
    principal = verify(server, octets, &ev);
    ASSERT_NE(principal, nullptr);
    EXPECT_EQ(nameOf(principal), kUser);
    reinterpret_cast<VEQObject *>(principal)->veqFree();

    // Once both contexts are freed, the same R no longer matches anything.
    free_session_info(server);
    free_session_info(client);
    EXPECT_EQ(verify(server, octets, &ev), nullptr);
    EXPECT_TRUE(raised(&ev, "NO_PERMISSION", VEQSEC_ERRCODE_AuthnFail));
}

// What only a client of the centre, for this user and server, could have
// sent once.
TEST_F(Session, ForgedAndReplayedLongFormsAreRefused) {
    unsigned long client, otherClient;
    Bytes first = open(client);
    Bytes other = open(otherClient);
    // Two client contexts made one after the other get consecutive ids.
    ASSERT_EQ(otherClient, client + 1);

    // The same bytes with other texts, the length word fixed up.
    auto withTexts = [&](const std::string &user, const std::string &host) {
        // Keeps the words, marker, R and binding (bytes 0 to 32) and replaces only the texts. The
        // patched length word leaves the binding as the only thing that can refuse the result.
        Bytes changed(first.begin(), first.begin() + 33);
        std::string texts = user + '\0' + host + '\0' + '\0';
        changed.insert(changed.end(), texts.begin(), texts.end());
        putLittle(changed, 4, uint32_t(changed.size()));
        return changed;
    };

    // A long form with R from `first` and the binding from `other`: every byte is well-formed, but
    // the binding belongs to another R.
    Bytes spliced = first;
    std::copy(other.begin() + 25, other.begin() + 33, spliced.begin() + 25);

    struct Case {
        const char *what;
        Bytes data;
    } cases[] = {
        {"another user name", withTexts("mallory", hostName())},
        {"another host name", withTexts(kUser, hostName() + "x")},
        {"no host name", withTexts(kUser, "")},
        {"bytes 25 to 32 of another session", spliced},
    };
    Environment ev{};
    for (const Case &c : cases) {
        // Each case gets a fresh connection word, and a refusal must leave it new.
        unsigned long server = VEQSEC_SESSION_NEW;
        EXPECT_EQ(verify(server, c.data, &ev), nullptr) << c.what;
        EXPECT_TRUE(raised(&ev, "NO_PERMISSION", VEQSEC_ERRCODE_AuthnFail)) << c.what;
        EXPECT_EQ(server, VEQSEC_SESSION_NEW) << c.what;
    }

    // The genuine long form passes once; the same again, on a new
    // connection, is a replay.
    unsigned long server = VEQSEC_SESSION_NEW, again = VEQSEC_SESSION_NEW;
    // The first verification of the genuine long form uses it up; the same bytes on another new
    // connection are refused.
    veqObjectRef principal = verify(server, first, &ev);
    ASSERT_NE(principal, nullptr);
    reinterpret_cast<VEQObject *>(principal)->veqFree();
    EXPECT_EQ(verify(again, first, &ev), nullptr);
    EXPECT_TRUE(raised(&ev, "NO_PERMISSION", VEQSEC_ERRCODE_AuthnFail));

    // Another session's own long form still passes.
    principal = verify(again, other, &ev);
    ASSERT_NE(principal, nullptr);
    reinterpret_cast<VEQObject *>(principal)->veqFree();
}

// The token the centre hands a client tells nothing of the server key.
TEST_F(Session, TokenHidesTheServerKey) {
    Environment ev{};
    std::string user = kUser, secret = password();
    // The user name and password are each XORed with the server id, whose 7 characters repeat:
    // byte 8 is XORed with id[1].
    Bytes maskedUser(user.begin(), user.end()), maskedSecret(secret.begin(), secret.end());
    const char id[] = "server1";
    for (size_t i = 0; i < maskedUser.size(); ++i)
        maskedUser[i] ^= uint8_t(id[i % 7]);
    for (size_t i = 0; i < maskedSecret.size(); ++i)
        maskedSecret[i] ^= uint8_t(id[i % 7]);
    veqsec::Octets u = received(maskedUser), p = received(maskedSecret), token{};
    // The token has 17 bytes: R XORed with the repeated id at 0 to 7, the binding at 8 to 15, and
    // a zero at 16.
    kdc()->get_security_token(&ev, &u, &p, const_cast<char *>(id), const_cast<char *>("hostx"), &token);
    veqsec::freeOctets(u);
    veqsec::freeOctets(p);
    ASSERT_TRUE(clean(&ev));
    Bytes t = bytesOf(token);
    veqsec::freeOctets(token);
    ASSERT_EQ(t.size(), 17u);
    EXPECT_EQ(t[16], 0);
    Bytes random(8), hidden(8);
    // Undoes the mask to get R, then XORs R with the binding to see whether the binding is just
    // the key hidden under R.
    for (size_t i = 0; i < 8; ++i) {
        random[i] = t[i] ^ uint8_t(id[i % 7]);
        hidden[i] = random[i] ^ t[8 + i];
    }
    EXPECT_TRUE(Bytes(t.begin() + 8, t.begin() + 16) == binding(serverKey(), random, kUser, "hostx"));
    EXPECT_FALSE(std::string(hidden.begin(), hidden.end()) == serverKey()) << "R combined with bytes 8 to 15";
}

// Received data that is not a long form made for this server.
TEST_F(Session, ReceivedDataIsCheckedWithinItsLength) {
    unsigned long client;
    Bytes good = open(client);
    // Builds a 17-byte short stream with the given format byte, length word, state word and the
    // marker.
    auto shortOf = [](uint8_t format, uint32_t length, uint32_t state) {
        Bytes b = {format, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        putLittle(b, 4, length);
        putLittle(b, 8, state);
        b.insert(b.end(), kMarker, kMarker + 5);
        return b;
    };
    // Writes the words high byte first: length 17 in byte 7, state 4 in byte 11. Byte 8 held the 1
    // put there by shortOf and is cleared. Format byte 0x00 is accepted with these words as state
    // 4.
    Bytes bigEndian = shortOf(0x00, 0, 1);
    bigEndian[7] = 17;
    bigEndian[4] = 0;
    bigEndian[11] = 4;
    bigEndian[8] = 0;
    Bytes noNul = good;
    // Every byte of the texts becomes 'x', so no text is ended.
    std::fill(noNul.begin() + 33, noNul.end(), 'x');
    Bytes noHostEnd = good;
    // Overwrites the last two bytes, the host's NUL and the final NUL, so the last text runs to
    // the end of the data.
    noHostEnd.back() = 'x';
    noHostEnd[noHostEnd.size() - 2] = 'x';
    Bytes huge = good;
    // A length word far beyond the data must be refused without reading past the data.
    putLittle(huge, 4, 0xFFFFFFFFu);
    Bytes badMarker = shortOf(0x10, 17, 0);
    // Changes byte 14, the third byte of the marker.
    badMarker[14] ^= 0xFF;
    Bytes sixteen = shortOf(0x10, 16, 1);
    // The length word and the data agree at 16 bytes, one short of words plus marker.
    sixteen.resize(16);
    Bytes tooShortForAToken = shortOf(0x10, 20, 0);
    // 17 well-formed short bytes plus three 'a' bytes, with state 0 and the length word matching.
    // This passes every stream check and is refused as an authentication failure instead.
    tooShortForAToken.resize(20, 'a');

    // A case with no exception must be accepted, and `session` is the word the connection holds
    // afterwards. An empty input is a missing authentication, not a bad stream. Only format bytes
    // 0x10 and 0x00 are accepted; 0x20 and 0x11 give a byte-order error.
    struct Case {
        const char *what;
        Bytes data;
        const char *exception; // NULL: accepted
        unsigned long minor;
        unsigned long session; // after an accepted one
    } cases[] = {
        {"no octets", {}, "NO_PERMISSION", VEQSEC_ERRCODE_AuthnRequired, 0},
        {"under 12 bytes", {0x10, 0, 0, 0, 11, 0, 0, 0, 0, 0, 0}, "INTERNAL", VEQSEC_ERRCODE_BadDataStream, 0},
        {"format 2", shortOf(0x20, 17, 1), "INTERNAL", VEQSEC_ERRCODE_BadByteOrder, 0},
        {"second nibble", shortOf(0x11, 17, 1), "INTERNAL", VEQSEC_ERRCODE_BadByteOrder, 0},
        {"length word 0", shortOf(0x10, 0, 1), "INTERNAL", VEQSEC_ERRCODE_BadDataStream, 0},
        {"length word not the length", shortOf(0x10, 18, 1), "INTERNAL", VEQSEC_ERRCODE_BadDataStream, 0},
        {"huge length word", huge, "INTERNAL", VEQSEC_ERRCODE_BadDataStream, 0},
        {"16 bytes", sixteen, "INTERNAL", VEQSEC_ERRCODE_BadDataStream, 0},
        {"another marker", badMarker, "INTERNAL", VEQSEC_ERRCODE_BadDataStream, 0},
        {"texts without NUL", noNul, "INTERNAL", VEQSEC_ERRCODE_BadDataStream, 0},
        {"last text without its end", noHostEnd, "INTERNAL", VEQSEC_ERRCODE_BadDataStream, 0},
        {"too short for a token", tooShortForAToken, "NO_PERMISSION", VEQSEC_ERRCODE_AuthnFail, 0},
        {"short data, state 1", shortOf(0x10, 17, 1), nullptr, 0, VEQSEC_SESSION_PEER_UNAUTHENTICATED},
        {"short data, state 4", shortOf(0x10, 17, 4), nullptr, 0, VEQSEC_SESSION_PEER_SPECIAL},
        {"big-endian words, state 4", bigEndian, nullptr, 0, VEQSEC_SESSION_PEER_SPECIAL},
    };
    Environment ev{};
    for (const Case &c : cases) {
        unsigned long server = VEQSEC_SESSION_NEW;
        veqObjectRef principal = verify(server, c.data, &ev);
        if (c.exception != nullptr) {
            EXPECT_EQ(principal, nullptr) << c.what;
            EXPECT_TRUE(raised(&ev, c.exception, c.minor)) << c.what;
            continue;
        }
        ASSERT_NE(principal, nullptr) << c.what;
        EXPECT_EQ(server, c.session) << c.what;
        // Short data is accepted with a principal that has no user name.
        EXPECT_EQ(nameOf(principal), "") << c.what << ": an empty principal";
        reinterpret_cast<VEQObject *>(principal)->veqFree();
    }
}

TEST_F(Session, StatesOfTheSessionWord) {
    Environment ev{};
    // A connection that is not secure sends nothing, keeps its word, and never reaches the centre.
    unsigned long notSecure = VEQSEC_SESSION_NOT_SECURE;
    veqsec::Octets none = ravo_authenticate(&notSecure, "server1", &ev);
    EXPECT_TRUE(clean(&ev));
    EXPECT_EQ(none._buffer, nullptr);
    EXPECT_EQ(notSecure, VEQSEC_SESSION_NOT_SECURE);
    EXPECT_EQ(accountChecks(), 0) << "the centre was not asked";

    // The peer states and the no-login state are server-side words: giving one to the client side,
    // or the no-login one to verify, raises InvalidSessId.
    unsigned long peer = VEQSEC_SESSION_PEER_UNAUTHENTICATED;
    none = ravo_authenticate(&peer, "server1", &ev);
    EXPECT_EQ(none._buffer, nullptr);
    EXPECT_TRUE(raised(&ev, "INTERNAL", VEQSEC_ERRCODE_InvalidSessId));

    unsigned long noLogin = VEQSEC_SESSION_NO_LOGIN;
    EXPECT_EQ(verify(noLogin, {1, 2, 3, 4, 5, 6, 7, 8}, &ev), nullptr);
    EXPECT_TRUE(raised(&ev, "INTERNAL", VEQSEC_ERRCODE_InvalidSessId));

    // A target without a key is not secure: its requests carry nothing.
    unsigned long client = VEQSEC_SESSION_NEW;
    // server2 has no key, so a new client connection becomes not secure and its request carries no
    // octets.
    none = ravo_authenticate(&client, "server2", &ev);
    EXPECT_TRUE(clean(&ev));
    EXPECT_EQ(client, VEQSEC_SESSION_NOT_SECURE);
    EXPECT_EQ(none._buffer, nullptr);

    // Forgetting a state does nothing; an id of no context is logged.
    unsigned long from = veqras_record_count();
    free_session_info(VEQSEC_SESSION_NOT_SECURE);
    EXPECT_EQ(veqras_record_count(), from);
    free_session_info(500);
    auto records = sectest::recordsSince(from);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_STREQ(records[0]->exception_id, "::StExcep::INTERNAL");
    EXPECT_EQ(records[0]->error_id, long(VEQSEC_ERRCODE_InvalidSessId));

    // Clients of a server that needs no authentication send anything.
    vault()->_set_authn_clients(&ev, FALSE);
    unsigned long server = VEQSEC_SESSION_NEW;
    veqObjectRef principal = verify(server, {0x20, 1, 2}, &ev);
    ASSERT_NE(principal, nullptr);
    EXPECT_TRUE(clean(&ev));
    EXPECT_EQ(server, VEQSEC_SESSION_NO_LOGIN);
    EXPECT_EQ(nameOf(principal), "");
    reinterpret_cast<VEQObject *>(principal)->veqFree();
}

// A caller that lends a principal of its own to requests without names
// is told so where verify_session would make an empty one, and still gets
// a new principal where the session has names.
TEST_F(Session, SessionsWithoutNamesLeaveTheCallerToLendItsOwnPrincipal) {
    Environment ev{};
    unsigned long client, server = VEQSEC_SESSION_NEW;
    veqsec::Octets data = received(open(client));
    // Set to TRUE first so the call is seen clearing it for a session with names.
    boolean nameless = TRUE;
    veqObjectRef principal = veqsec_verify_session(&server, &data, &ev, &nameless);
    ASSERT_NE(principal, nullptr) << veqExceptionId(&ev);
    EXPECT_FALSE(nameless);
    EXPECT_EQ(nameOf(principal), kUser);
    reinterpret_cast<VEQObject *>(principal)->veqFree();

    unsigned long peer = VEQSEC_SESSION_NEW;
    veqsec::Octets shortData{0, 0, nullptr};
    // Where verify gives an empty principal, the flag variant returns null with no exception, sets
    // `nameless` and still moves the word to PEER_UNAUTHENTICATED.
    veqsec_get_authn_stream(&ev, VEQSEC_STATE_UNAUTHENTICATED, &shortData);
    EXPECT_EQ(veqsec_verify_session(&peer, &shortData, &ev, &nameless), nullptr);
    EXPECT_TRUE(clean(&ev));
    EXPECT_TRUE(nameless);
    EXPECT_EQ(peer, unsigned(VEQSEC_SESSION_PEER_UNAUTHENTICATED));

    vault()->_set_authn_clients(&ev, FALSE);
    unsigned long anyone = VEQSEC_SESSION_NEW;
    data = received({0x20, 1, 2});
    // Cleared first so the call is seen setting it for a no-login connection.
    nameless = FALSE;
    EXPECT_EQ(veqsec_verify_session(&anyone, &data, &ev, &nameless), nullptr);
    EXPECT_TRUE(clean(&ev));
    EXPECT_TRUE(nameless);
    EXPECT_EQ(anyone, unsigned(VEQSEC_SESSION_NO_LOGIN));

    // A refusal is no principal without names.
    unsigned long refused = VEQSEC_SESSION_NEW;
    vault()->_set_authn_clients(&ev, TRUE);
    // An empty stream while clients must authenticate raises AuthnRequired, and `nameless` is
    // cleared, so the caller must not lend its own principal.
    data = received({});
    EXPECT_EQ(veqsec_verify_session(&refused, &data, &ev, &nameless), nullptr);
    EXPECT_FALSE(nameless);
    EXPECT_TRUE(raised(&ev, "NO_PERMISSION", VEQSEC_ERRCODE_AuthnRequired));
}

// A user the centre refuses, and a process with no centre at all.
TEST_F(Session, RefusedUserAndNoCentre) {
    Environment ev{};
    char wrong[] = "not the password";
    any data{TC_string, wrong};
    // A persona for the test user whose password the centre does not accept, made the active one.
    long persona = vault()->instantiate_persona(&ev, const_cast<char *>(kUser), &data);
    ASSERT_NE(persona, 0);
    vault()->activate_persona(&ev, persona);
    ASSERT_TRUE(clean(&ev));

    unsigned long from = veqras_record_count();
    unsigned long client = VEQSEC_SESSION_NEW;
    veqsec::Octets none = ravo_authenticate(&client, "server1", &ev);
    EXPECT_EQ(none._buffer, nullptr);
    // The connection word becomes FAILED, and the refusal raises UnrecognizedLoginInfo.
    EXPECT_EQ(client, VEQSEC_SESSION_FAILED);
    EXPECT_TRUE(raised(&ev, "NO_PERMISSION", VEQSEC_ERRCODE_OS_UnrecognizedLoginInfo));
    // The records must include messages 3, 14 and 4; a set ignores their order and any repeats.
    std::set<long> messages;
    for (const veqras_record *r : sectest::recordsSince(from))
        messages.insert(r->message);
    EXPECT_TRUE(messages.count(3) && messages.count(14) && messages.count(4)) << "account, mapping, user";

    // Without a centre, even a connection that had failed is sent the 17-byte short data, with
    // state word 0, and its word becomes NO_CENTRE.
    vault()->set_kdc(&ev, nullptr);
    client = VEQSEC_SESSION_FAILED;
    veqsec::Octets data2 = ravo_authenticate(&client, "server1", &ev);
    EXPECT_TRUE(clean(&ev));
    EXPECT_EQ(client, VEQSEC_SESSION_NO_CENTRE);
    Bytes expected = {0x10, 0, 0, 0, 17, 0, 0, 0, 0, 0, 0, 0};
    expected.insert(expected.end(), kMarker, kMarker + 5);
    EXPECT_EQ(hexOf(bytesOf(data2)), hexOf(expected));
    veqsec::freeOctets(data2);
}

using SessionThreads = Session;

// Clients and server connections of many threads share the one vault.
TEST_F(SessionThreads, ThreadsShareTheVault) {
    // 8 threads each run 10 sessions, each session making one client and one server context: 160
    // ids in all.
    constexpr int kThreads = 8, kSessions = 10;
    std::vector<std::set<unsigned long>> ids(kThreads);
    std::vector<int> refused(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread writes only its own slot of `ids` and `refused`, so the test itself needs no
        // lock.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kSessions; ++i) {
                Environment ev{};
                unsigned long client = VEQSEC_SESSION_NEW, server = VEQSEC_SESSION_NEW;
                veqsec::Octets first = ravo_authenticate(&client, "server1", &ev);
                veqObjectRef principal = verify_session(&server, &first, &ev);
                veqsec::Octets later = ravo_authenticate(&client, "server1", &ev);
                // The later request is verified only when the long form was accepted.
                veqObjectRef again = principal != nullptr ? verify_session(&server, &later, &ev) : nullptr;
                if (principal == nullptr || again == nullptr || ev._major != NO_EXCEPTION)
                    ++refused[size_t(t)];
                // Clears the environment so the next session starts without an exception.
                veqExceptionFree(&ev);
                veqsec::freeOctets(later);
                for (veqObjectRef p : {principal, again})
                    if (p != nullptr)
                        reinterpret_cast<VEQObject *>(p)->veqFree();
                // Ids are collected before the contexts are freed. If any id were handed out
                // twice, the set would hold fewer than 160.
                ids[size_t(t)].insert(client);
                ids[size_t(t)].insert(server);
                free_session_info(server);
                free_session_info(client);
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    std::set<unsigned long> all;
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(refused[size_t(t)], 0) << "thread " << t;
        all.insert(ids[size_t(t)].begin(), ids[size_t(t)].end());
    }
    EXPECT_EQ(all.size(), size_t(2 * kThreads * kSessions)) << "every context has an id of its own";
}
