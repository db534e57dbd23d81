// Helpers for the tests of the vault, the centre and the entry points,
// which see the objects through the C++ bindings: a process set up as a
// security server that also serves a secure application server and logs a
// client in, octets, and what the tests must find nowhere.
#ifndef VEQSEC_TESTS_AUTHN_H
#define VEQSEC_TESTS_AUTHN_H

#include "objects.h"
#include "support.h"
#include "veqd.h"
#include "veqsecau.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace authntest {

using Bytes = std::vector<uint8_t>;

// The user of the tests' own account check, and its password, drawn for
// the run.
extern const char kUser[];
const std::string &password();

// How often the tests' account check ran since the test began.
int accountChecks();

// Letters and digits from the system's random source.
std::string randomText(size_t length);

Bytes bytesOf(const veqsec::Octets &octets);
std::string hexOf(const Bytes &bytes);
// A copy in the kernel's memory, as a connection hands received octets
// over.
veqsec::Octets received(const Bytes &bytes);
// The first 8 bytes of HMAC-SHA-256 under key of R, user and NUL, host and
// NUL, computed here without the library.
Bytes binding(const std::string &key, const Bytes &random, const std::string &user, const std::string &host);

// That ev holds the standard exception name ("NO_PERMISSION") with minor,
// or the user exception id (minor 0); ev is cleared.
::testing::AssertionResult raised(Environment *ev, const char *name, unsigned long minor = 0);
::testing::AssertionResult clean(const Environment *ev);

// An implementation definition, owned by the caller.
ImplementationDef *implementation(const char *id, unsigned long flags, const char *serverClass);

// The process of the tests: the core's objects, the library set up with
// the login sources of a user of the tests' account check, and, for a
// Server, a centre (its registry in the security directory) and a secure
// application server "server1" with a key of its own. Every exception and
// key is gone at its end, and nothing logged holds the password or a key.
class Process : public ::testing::Test {
  protected:
    enum Setup { Bare, Client, Server };
    explicit Process(Setup setup = Server) : setup_(setup) {}
    void SetUp() override;
    void TearDown() override;

    // The vault, and the centre it holds.
    veqsec::Vault *vault() { return veqsec::vault(); }
    VEQSecurityAuthn_VEQ_KDC *kdc();
    // Remembers a key that must not appear in any log.
    void secret(const std::string &key) { keys_.push_back(key); }
    // The server key of "server1".
    std::string serverKey();

    // A new client session to "server1": the long form, and the session
    // word it leaves.
    Bytes open(unsigned long &client);
    // The server's answer to received octets on a session word.
    veqObjectRef verify(unsigned long &server, const Bytes &octets, Environment *ev);

    std::unique_ptr<sectest::Scratch> scratch_;
    ImplementationDef *security_ = nullptr, *server_ = nullptr;
    unsigned long firstRecord_ = 0;

  private:
    Setup setup_;
    std::vector<std::string> keys_;
};

} // namespace authntest

#endif
