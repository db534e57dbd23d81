/*
 * Implements the helpers declared in authn.h and the Process fixture. SetUp installs a counting
 * account check that accepts only kUser with the run's password and initialises the core. A Bare
 * setup stops there, a Client setup also sets up the library with that user's login sources, and a
 * Server setup goes on to set up the centre and the secure "server1", remembering its key as a
 * secret. TearDown undoes the setup and then searches the log for the password and every
 * remembered key. open and verify drive the client and server halves of a session to "server1".
 */
#include "authn.h"

#include "veqoscb.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <sys/random.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace authntest {

const char kUser[] = "alice";

std::string randomText(size_t length) {
    static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string text;
    while (text.size() < length) {
        unsigned char byte;
        // 248 is 4 × 62, the largest multiple of 62 not above 256, so every character is equally
        // likely: byte 247 gives 247 % 62 = 61, 'Z', and byte 250 is drawn again.
        if (getrandom(&byte, 1, 0) == 1 && byte < 248)
            text += kAlphabet[byte % 62];
    }
    return text;
}

const std::string &password() {
    // Drawn on the first call and kept for the run, so PASSWD in SetUp and the comparison in
    // accountCheck see the same text.
    static const std::string drawn = randomText(20);
    return drawn;
}

Bytes bytesOf(const veqsec::Octets &octets) {
    // A null buffer yields empty bytes, so no pointer arithmetic is done on null.
    if (octets._buffer == nullptr)
        return {};
    return Bytes(octets._buffer, octets._buffer + octets._length);
}

std::string hexOf(const Bytes &bytes) {
    std::string text;
    char pair[3];
    for (uint8_t b : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", b);
        text += pair;
    }
    return text;
}

veqsec::Octets received(const Bytes &bytes) {
    // At least one byte is allocated, so empty input still gets a buffer; length and maximum are
    // both the byte count.
    auto *buffer = static_cast<octet *>(VEQMalloc(bytes.empty() ? 1 : bytes.size()));
    if (!bytes.empty())
        std::memcpy(buffer, bytes.data(), bytes.size());
    return {bytes.size(), bytes.size(), buffer};
}

Bytes binding(const std::string &key, const Bytes &random, const std::string &user, const std::string &host) {
    Bytes message(random);
    message.insert(message.end(), user.begin(), user.end());
    message.push_back(0);
    message.insert(message.end(), host.begin(), host.end());
    message.push_back(0);
    // The message is R, user, NUL, host, NUL; with user "alice" and host "h", 8 bytes follow R. Of
    // the 32-byte digest only the first 8 are returned.
    unsigned char hash[32];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), int(key.size()), message.data(), message.size(), hash, &length);
    return Bytes(hash, hash + 8);
}

::testing::AssertionResult raised(Environment *ev, const char *name, unsigned long minor) {
    // A nonzero minor means a standard exception, named with the "::StExcep::" prefix; minor 0
    // compares name as a full user exception id.
    std::string expected = minor != 0 ? std::string("::StExcep::") + name : name;
    const char *id = veqExceptionId(ev);
    std::string got = id != nullptr ? id : "no exception";
    unsigned long gotMinor = 0;
    // The minor is read only from a system exception, so a user exception counts as minor 0.
    if (ev->_major == SYSTEM_EXCEPTION && veqExceptionValue(ev) != nullptr)
        gotMinor = static_cast<veqsec_stexcept_value *>(veqExceptionValue(ev))->minor;
    // Freed before comparing, so ev is cleared whether or not it matches.
    veqExceptionFree(ev);
    if (got == expected && gotMinor == minor)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "raised " << got << " minor " << gotMinor << ", not " << expected
                                         << " minor " << minor;
}

::testing::AssertionResult clean(const Environment *ev) {
    if (ev->_major == NO_EXCEPTION)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "raised " << ev->exception._exception_name;
}

ImplementationDef *implementation(const char *id, unsigned long flags, const char *serverClass) {
    auto *impl = new ImplementationDef;
    Environment ev{};
    impl->_set_impl_id(&ev, const_cast<char *>(id));
    impl->_set_impl_flags(&ev, flags);
    impl->_set_impl_server_class(&ev, const_cast<char *>(serverClass));
    return impl;
}

namespace {

std::atomic<int> gChecks{0};

unsigned long accountCheck(Environment *ev, const char *user, const char *secret) {
    // Every call counts, passing or failing.
    ++gChecks;
    if (std::strcmp(user, kUser) == 0 && password() == secret)
        return 0;
    // A refusal sets a user exception whose value carries the same minor that is returned.
    auto *value = static_cast<veqsec_authnfail_value *>(VEQMalloc(sizeof(veqsec_authnfail_value)));
    value->minor = VEQSEC_ERRCODE_OS_UnrecognizedLoginInfo;
    veqSetException(ev, USER_EXCEPTION, "::VEQSecurityException::AuthnFail", value);
    return VEQSEC_ERRCODE_OS_UnrecognizedLoginInfo;
}

} // namespace

int accountChecks() { return gChecks; }

void Process::SetUp() {
    scratch_ = std::make_unique<sectest::Scratch>();
    firstRecord_ = veqras_record_count();
    // Reset before the check is installed, so accountChecks counts only this test's calls.
    gChecks = 0;
    veqsec::setAccountCheck(accountCheck);
    Environment ev{};
    VEQD_Init(&ev);
    if (setup_ == Bare)
        return;
    setenv("USERNAME", kUser, 1);
    setenv("PASSWD", password().c_str(), 1);
    // The process holds the centre, as the security server does, so its
    // persona needs no centre found elsewhere.
    veqsec_ravo_server = 1;
    veqdSECInit(&ev);
    ASSERT_TRUE(clean(&ev));
    if (setup_ == Client)
        return;
    security_ = implementation("veqsecurity", 0, "veqSecurityServer");
    VEQD_ImplDefObject = security_;
    // Each init runs while its own implementation definition is VEQD_ImplDefObject: security_
    // first, then server_.
    ASSERT_EQ(veqinit_security_before(&ev), 0);
    server_ = implementation("server1", VEQD_IMPL_SECURE, "VEQDServer");
    VEQD_ImplDefObject = server_;
    init_server(&ev, "server1");
    ASSERT_TRUE(clean(&ev));
    secret(serverKey());
}

void Process::TearDown() {
    Environment ev{};
    veqos_run_exit_callbacks();
    veqsec_uninit(&ev);
    veqExceptionFree(&ev);
    VEQD_ImplDefObject = nullptr;
    for (ImplementationDef *impl : {security_, server_})
        if (impl != nullptr)
            impl->veqFree();
    security_ = server_ = nullptr;
    VEQD_Uninit(&ev);
    veqsec_ravo_server = 0;
    veqsec::setAccountCheck(nullptr);
    unsetenv("USERNAME");
    unsetenv("PASSWD");
    scratch_.reset();

    // The log is read after everything is torn down, so records made during shutdown are searched
    // as well.
    std::string logged = sectest::loggedText();
    EXPECT_EQ(logged.find(password()), std::string::npos) << "the password was logged";
    for (const std::string &key : keys_)
        EXPECT_EQ(logged.find(key), std::string::npos) << "a server key was logged";
}

VEQSecurityAuthn_VEQ_KDC *Process::kdc() {
    Environment ev{};
    return reinterpret_cast<VEQSecurityAuthn_VEQ_KDC *>(vault()->get_kdc(&ev));
}

std::string Process::serverKey() {
    Environment ev{};
    const char *key = vault()->get_server_key(&ev);
    return key != nullptr ? key : "";
}

Bytes Process::open(unsigned long &client) {
    Environment ev{};
    // VEQSEC_SESSION_NEW asks for a new session; the call leaves the session word in client.
    client = VEQSEC_SESSION_NEW;
    veqsec::Octets data = ravo_authenticate(&client, "server1", &ev);
    EXPECT_TRUE(clean(&ev));
    Bytes bytes = bytesOf(data);
    // The bytes are copied out before the octets are freed.
    veqsec::freeOctets(data);
    return bytes;
}

veqObjectRef Process::verify(unsigned long &server, const Bytes &octets, Environment *ev) {
    veqsec::Octets data = received(octets);
    return verify_session(&server, &data, ev);
}

} // namespace authntest
