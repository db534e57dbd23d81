// The key distribution centre and its Security Registry, the start of
// servers and the finding of the centre through the naming service.
#include "authn.h"

#include "veqbtobj.h"
#include "veqnmf.xh"
#include "veqoscb.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>

using namespace authntest;

namespace {

// A centre of its own with a registry in the scratch directory's security
// directory.
class Registry : public Process {
  protected:
    // Bare is passed to the base Process, and SetUp below builds the centre and its registry
    // itself.
    Registry() : Process(Bare) {}

    void SetUp() override {
        // Process::SetUp runs first because the rest of this method uses scratch_ to find the
        // security directory.
        Process::SetUp();
        directory_ = scratch_->file("veqsec");
        path_ = directory_ + "/veqauthn.db";
        // ModesAndOwners expects init_db to have made the directory with mode 0700 and the
        // registry file with mode 0600.
        centre_ = new VEQSecurityAuthn_VEQ_KDC;
        Environment ev{};
        centre_->init_db(&ev, const_cast<char *>(path_.c_str()));
        // Any exception left by init_db stops the test here, before any case uses a registry that
        // failed to open.
        ASSERT_TRUE(clean(&ev));
    }

    void TearDown() override {
        // centre_ is still null if SetUp stopped before making it. Only a centre that exists is
        // freed, and it is freed before the process's own teardown.
        if (centre_ != nullptr)
            centre_->veqFree();
        Process::TearDown();
    }

    // The names of the server's items, read from the file itself.
    std::vector<std::string> items(const char *server) {
        // Reads the raw database so a test sees what set_serverKey really stored, not what
        // get_serverKey reports.
        Environment ev{};
        // The centre's handle is closed first so that bt_initdb can open the same file directly.
        // init_db at the end reopens it, so later centre calls still work.
        centre_->close_db(&ev);
        EXPECT_TRUE(clean(&ev));
        std::vector<std::string> names;
        bdb_handle *h = bt_initdb(path_.c_str(), 0, 0, BDB_PRIVATE, 0, nullptr);
        char **list = nullptr;
        int count = 0;
        // A negative result, or a null handle, leaves names empty. A server with no "ik" items
        // therefore gives an empty vector.
        if (h != nullptr && bt_getitem_list(h, server, "ik", &list, &count) >= 0) {
            for (int i = 0; i < count; ++i)
                names.push_back(list[i]);
            // TRUE frees the array as well as each string. Helpers.FreeStringArray in report_test
            // shows that FALSE frees the strings and keeps the array.
            free_string_array(nullptr, list, count, TRUE);
        }
        if (h != nullptr)
            bt_closedb(h);
        // The exception this reopen may raise is left in a local environment and is not checked.
        centre_->init_db(&ev, const_cast<char *>(path_.c_str()));
        return names;
    }

    // Returns a string the caller frees with VEQFree, or nullptr with NotFound (or INTERNAL for a
    // damaged registry) raised in ev.
    char *keyOf(Environment *ev, const char *server) { return centre_->get_serverKey(ev, const_cast<char *>(server)); }

    void set(const char *server, const char *key) {
        Environment ev{};
        // Tests call this only for keys the centre accepts. Refused keys are tried through centre_
        // directly, so their exceptions can be checked.
        centre_->set_serverKey(&ev, const_cast<char *>(server), const_cast<char *>(key));
        EXPECT_TRUE(clean(&ev));
    }

    // directory_ is <scratch>/veqsec, and path_ is the registry file inside it.
    std::string directory_, path_;
    // Owned by the fixture and freed in TearDown. StartOfServers shows that the vault adopts this
    // same object as the process's centre.
    VEQSecurityAuthn_VEQ_KDC *centre_ = nullptr;
};

// XORs each byte of text with the bytes of id, repeating id as needed. For example, "pw" with id
// "server1" gives 'p'^'s', 'w'^'e'. The right-password case in SecurityTokens succeeds, so the
// centre undoes this mask with the target name.
veqsec::Octets maskedOctets(const std::string &text, const char *id) {
    Bytes b(text.begin(), text.end());
    for (size_t i = 0; i < b.size(); ++i)
        b[i] ^= uint8_t(id[i % std::strlen(id)]);
    return received(b);
}

} // namespace

TEST_F(Registry, KeysOfServers) {
    Environment ev{};
    secret("firstKEY");
    secret("secondKY");
    set("server1", "firstKEY");
    set("server1", "secondKY");
    // Setting a second key replaces the first, so the raw file holds one item for server1, not
    // two.
    std::vector<std::string> names = items("server1");
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0] == "secondKY") << "one item, the second key";
    char *key = keyOf(&ev, "server1");
    EXPECT_TRUE(key != nullptr && std::strcmp(key, "secondKY") == 0);
    VEQFree(key);

    // An empty key and a key with a leading space are both refused as BAD_PARAM with minor
    // BadParm.
    for (const char *bad : {"", " leading"}) {
        centre_->set_serverKey(&ev, const_cast<char *>("server1"), const_cast<char *>(bad));
        EXPECT_TRUE(raised(&ev, "BAD_PARAM", VEQSEC_ERRCODE_BadParm)) << bad;
    }
    // An unknown server gives a null key and raises NotFound instead of returning an empty string.
    EXPECT_EQ(keyOf(&ev, "server9"), nullptr);
    EXPECT_TRUE(raised(&ev, ex_VEQSecurityException_NotFound));

    // A wrong key deletes nothing; the right one deletes the server.
    centre_->delete_serverKey(&ev, const_cast<char *>("server1"), const_cast<char *>("firstKEY"));
    // Deleting with a stale key raises NO_PERMISSION with InvalidKey, and the item count shows
    // that the key survived.
    EXPECT_TRUE(raised(&ev, "NO_PERMISSION", VEQSEC_ERRCODE_InvalidKey));
    EXPECT_EQ(items("server1").size(), 1u);
    centre_->delete_serverKey(&ev, const_cast<char *>("server1"), const_cast<char *>("secondKY"));
    EXPECT_TRUE(clean(&ev));
    EXPECT_EQ(keyOf(&ev, "server1"), nullptr);
    EXPECT_TRUE(raised(&ev, ex_VEQSecurityException_NotFound));
}

// Writing a second "ik" item behind the centre's back makes get_serverKey fail with INTERNAL and
// BadAuthnDb, rather than return either key.
TEST_F(Registry, DamagedRegistryWithTwoKeys) {
    Environment ev{};
    set("server1", "firstKEY");
    // The centre's handle is closed so the raw write and the centre never hold the file at the
    // same time.
    centre_->close_db(&ev);
    bdb_handle *h = bt_initdb(path_.c_str(), 0, 0, BDB_PRIVATE, 0, nullptr);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(bt_additem(h, "server1", "ik", "otherKEY", nullptr, 0), 0);
    bt_closedb(h);
    centre_->init_db(&ev, const_cast<char *>(path_.c_str()));
    EXPECT_EQ(keyOf(&ev, "server1"), nullptr);
    EXPECT_TRUE(raised(&ev, "INTERNAL", VEQSEC_ERRCODE_BadAuthnDb));
}

// The checks before a token: a secure target, names and passwords the
// centre takes, and the user's account.
TEST_F(Registry, SecurityTokens) {
    set("server1", "tokenKEY");
    secret("tokenKEY");
    // A password of 40 bytes is refused as BAD_PARAM, while 39 bytes passes the length check and
    // fails only as wrong. So 39 bytes is the longest password the centre takes.
    std::string forty(40, 'p'), thirtyNine(39, 'p');
    struct Case {
        const char *what;
        std::string user, password;
        const char *target;
        const char *exception;
        // A minor of 0 goes with the user exceptions NotSecure and AuthnFail. A null exception
        // means the token must be issued.
        unsigned long minor;
    } cases[] = {
        {"a target without a key", kUser, password(), "server2", ex_VEQSecurityException_NotSecure, 0},
        {"an empty password", kUser, "", "server1", "BAD_PARAM", VEQSEC_ERRCODE_BadParm},
        {"an empty user", "", password(), "server1", "BAD_PARAM", VEQSEC_ERRCODE_BadParm},
        {"a user of 40 bytes", std::string(40, 'u'), password(), "server1", "BAD_PARAM", VEQSEC_ERRCODE_BadParm},
        {"a password of 40 bytes", kUser, forty, "server1", "BAD_PARAM", VEQSEC_ERRCODE_BadParm},
        {"a NUL inside the user", std::string("ali\0ce", 6), password(), "server1", "BAD_PARAM",
         VEQSEC_ERRCODE_BadParm},
        {"a password of 39 bytes that is wrong", kUser, thirtyNine, "server1", ex_VEQSecurityException_AuthnFail, 0},
        {"the right password", kUser, password(), "server1", nullptr, 0},
    };
    for (const Case &c : cases) {
        Environment ev{};
        // User and password are masked with the case's target name, which is the same mask the
        // centre expects for a real login.
        veqsec::Octets user = maskedOctets(c.user, c.target), secret = maskedOctets(c.password, c.target);
        veqsec::Octets token{};
        // The record count taken before the call lets recordsSince pick out only the records this
        // token request wrote.
        unsigned long from = veqras_record_count();
        centre_->get_security_token(&ev, &user, &secret, const_cast<char *>(c.target), const_cast<char *>("hostx"),
                                    &token);
        veqsec::freeOctets(user);
        veqsec::freeOctets(secret);
        if (c.exception == nullptr) {
            EXPECT_TRUE(clean(&ev)) << c.what;
            // A token the centre grants is 17 bytes long.
            EXPECT_EQ(token._length, 17u) << c.what;
        } else {
            EXPECT_TRUE(raised(&ev, c.exception, c.minor)) << c.what;
            // A refused request leaves the token's buffer null, so the freeOctets at the end of
            // the loop works on both outcomes.
            EXPECT_EQ(token._buffer, nullptr) << c.what;
        }
        if (c.exception != nullptr && std::strcmp(c.exception, ex_VEQSecurityException_AuthnFail) == 0) {
            auto records = sectest::recordsSince(from);
            ASSERT_FALSE(records.empty()) << c.what;
            // A wrong password must log message 3 as its last record. In the log catalog, message
            // 3 is the failed account check of a user for a server.
            EXPECT_EQ(records.back()->message, 3) << c.what;
        }
        veqsec::freeOctets(token);
    }
}

// The registry holds every key: it is the user's own and nobody else's.
TEST_F(Registry, ModesAndOwners) {
    struct stat st{};
    ASSERT_EQ(stat(directory_.c_str(), &st), 0);
    // Only the mode bits are compared: the directory is the owner's alone (0700), and so is the
    // file (0600).
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    Environment ev{};
    // The registry is closed so that each case's init_db is a fresh open that runs the checks
    // again.
    centre_->close_db(&ev);

    std::string link = directory_ + "/linked.db";
    // A symbolic link to the real registry, which init_db must refuse because it is not a regular
    // file.
    ASSERT_EQ(symlink(path_.c_str(), link.c_str()), 0);
    struct Case {
        const char *what;
        std::string path;
        // before breaks one property of the registry; after restores it, so each case fails for
        // its own reason only.
        std::function<void()> before, after;
        const char *reason;
    } cases[] = {
        {"a group-readable registry", path_, [&] { chmod(path_.c_str(), 0640); }, [&] { chmod(path_.c_str(), 0600); },
         "it is open to group or others"},
        {"a directory open to others", path_, [&] { chmod(directory_.c_str(), 0701); },
         [&] { chmod(directory_.c_str(), 0700); }, "its directory is open to group or others"},
        {"a link", link, [] {}, [] {}, "it is not a regular file"},
        {"another user's registry", path_, [&] { EXPECT_EQ(chown(path_.c_str(), 65534, 65534), 0); },
         [&] { EXPECT_EQ(chown(path_.c_str(), geteuid(), getegid()), 0); }, "it belongs to another user"},
    };
    for (const Case &c : cases) {
        if (std::strstr(c.what, "another user") != nullptr && geteuid() != 0)
            continue; // only the superuser gives files away
        c.before();
        unsigned long from = veqras_record_count();
        // Every case must fail with INITIALIZE and AuthnDbOpenError, whichever check refused the
        // file.
        centre_->init_db(&ev, const_cast<char *>(c.path.c_str()));
        EXPECT_TRUE(raised(&ev, "INITIALIZE", VEQSEC_ERRCODE_AuthnDbOpenError)) << c.what;
        bool logged = false;
        // The reason is the third of three values in a message 11 record, matched against the
        // case's reason text.
        for (const veqras_record *r : sectest::recordsSince(from))
            if (r->message == 11 && r->value_count == 3 && std::strcmp(r->values[2].text, c.reason) == 0)
                logged = true;
        EXPECT_TRUE(logged) << c.what << ": the reason is logged";
        c.after();
    }
    // With every property restored, the real registry opens again without an exception.
    centre_->init_db(&ev, const_cast<char *>(path_.c_str()));
    EXPECT_TRUE(clean(&ev));
    // An empty path is refused as BAD_PARAM before any file is looked at.
    centre_->init_db(&ev, const_cast<char *>(""));
    EXPECT_TRUE(raised(&ev, "BAD_PARAM", VEQSEC_ERRCODE_BadParm));
    std::ofstream(scratch_->file("veqsec/other.db")) << "not a registry";
    // Mode 0600 passes the permission checks, so the open fails on the file's contents alone.
    chmod(scratch_->file("veqsec/other.db").c_str(), 0600);
    centre_->init_db(&ev, const_cast<char *>(scratch_->file("veqsec/other.db").c_str()));
    EXPECT_TRUE(raised(&ev, "INITIALIZE", VEQSEC_ERRCODE_AuthnDbOpenError));
}

TEST_F(Registry, ServiceSteps) {
    Environment ev{};
    // The words are preset to 9 so the checks prove that capture wrote 5 and 0 itself.
    veqOS_CapturedState state{{9, 9, 9, 9}};
    centre_->capture(&ev, &state);
    EXPECT_EQ(state.words[0], 5);
    EXPECT_EQ(state.words[1], 0);
    centre_->reinit(&ev, &state);
    centre_->uninit_for_object_passivation(&ev);
    auto *server = reinterpret_cast<veqOS_Server *>(VEQD_ServerObject);
    centre_->init_for_object_creation(&ev);
    // The server reports 2 for a centre created through init_for_object_creation, and 0 once it is
    // destroyed.
    EXPECT_EQ(server->object_state(&ev, centre_), 2) << "registered and ready";
    centre_->uninit_for_object_destruction(&ev);
    EXPECT_EQ(server->object_state(&ev, centre_), 0);
    EXPECT_TRUE(clean(&ev));
}

// The security server makes its centre; an application server registers
// a key when it is secure and deletes it when its services end.
TEST_F(Registry, StartOfServers) {
    Environment ev{};
    // With no implementation set, the call returns 1 and raises INITIALIZE with ObjectNotFound.
    ASSERT_EQ(veqinit_security_before(&ev), 1);
    EXPECT_TRUE(raised(&ev, "INITIALIZE", VEQSEC_ERRCODE_ObjectNotFound)) << "without an implementation";

    // The flag is set to 1 before veqdSECInit, which must then finish with no exception.
    veqsec_ravo_server = 1;
    veqdSECInit(&ev);
    ASSERT_TRUE(clean(&ev));
    // An implementation with flags 0 is not secure. It gets no centre, and init_server leaves
    // authentication of clients off.
    ImplementationDef *other = implementation("other", 0, "VEQDServer");
    VEQD_ImplDefObject = other;
    EXPECT_EQ(veqinit_security_before(&ev), 0);
    EXPECT_EQ(vault()->get_kdc(&ev), nullptr);
    init_server(&ev, "other");
    EXPECT_TRUE(clean(&ev));
    EXPECT_FALSE(vault()->_get_authn_clients(&ev)) << "an implementation that is not secure";

    // The centre of the security server, in the security directory.
    centre_->close_db(&ev);
    security_ = implementation("veqsecurity", 0, "veqSecurityServer");
    VEQD_ImplDefObject = security_;
    EXPECT_EQ(veqinit_security_before(&ev), 0);
    EXPECT_EQ(vault()->get_kdc(&ev), centre_) << "one centre per process";

    // With VEQD_IMPL_SECURE, init_server registers an 8-byte key for server1 and turns on
    // authentication of clients.
    server_ = implementation("server1", VEQD_IMPL_SECURE, "VEQDServer");
    VEQD_ImplDefObject = server_;
    init_server(&ev, "server1");
    ASSERT_TRUE(clean(&ev));
    std::string key = serverKey();
    secret(key);
    EXPECT_EQ(key.size(), 8u);
    EXPECT_TRUE(vault()->_get_authn_clients(&ev));
    char *registered = kdc()->get_serverKey(&ev, const_cast<char *>("server1"));
    EXPECT_TRUE(registered != nullptr && key == registered);
    VEQFree(registered);

    // The exit callbacks delete the server's key, so a later get_serverKey raises NotFound.
    veqos_run_exit_callbacks();
    EXPECT_EQ(kdc()->get_serverKey(&ev, const_cast<char *>("server1")), nullptr);
    EXPECT_TRUE(raised(&ev, ex_VEQSecurityException_NotFound)) << "the key left with the services";
    VEQD_ImplDefObject = nullptr;
    // other is freed here, after VEQD_ImplDefObject stops pointing at it.
    other->veqFree();
}

namespace {

// A client process: it finds the centre through the naming service.
class Finding : public Process {
  protected:
    Finding() : Process(Bare) {}

    veqNaming_NamingContext *naming() {
        Environment ev{};
        auto *orb = reinterpret_cast<VEQDORB *>(VEQD_ORBObject);
        // Returns whatever the ORB resolves for "NameService", cast to a naming context. The
        // caller releases it.
        return reinterpret_cast<veqNaming_NamingContext *>(
            orb->resolve_initial_references(&ev, const_cast<char *>("NameService")));
    }

    // The returned Name points into components, so the caller's array must live as long as the
    // Name.
    static veqNaming_Name centreName(veqNaming_NameComponent (&components)[3]) {
        components[0] = {const_cast<char *>(".:"), const_cast<char *>("")};
        components[1] = {const_cast<char *>("sec"), const_cast<char *>("")};
        components[2] = {const_cast<char *>("__VEQSecurity_KDC__"), const_cast<char *>("KDCObj")};
        return {3, 3, components};
    }
};

} // namespace

TEST_F(Finding, CentreThroughTheNamingService) {
    // The login information comes from USERNAME and PASSWD in the environment.
    setenv("USERNAME", kUser, 1);
    setenv("PASSWD", password().c_str(), 1);
    Environment ev{};

    // Nothing bound: the client logs nobody in, and says why.
    unsigned long from = veqras_record_count();
    // With nothing bound under the centre's name, initialisation raises BAD_OPERATION with
    // ObjectNotFound. It logs message 15, and nobody is logged in (persona 0).
    veqdSECInit(&ev);
    EXPECT_TRUE(raised(&ev, "BAD_OPERATION", VEQSEC_ERRCODE_ObjectNotFound));
    bool logged = false;
    for (const veqras_record *r : sectest::recordsSince(from))
        logged = logged || r->message == 15;
    EXPECT_TRUE(logged);
    EXPECT_EQ(vault()->_get_default_persona(&ev), 0);
    // Uninitialising lets the second veqdSECInit start over once the proxy is bound.
    veqsec_uninit(&ev);

    // A proxy of the centre, bound under the centre's name; until the
    // communications carry its calls it serves them in this process.
    auto *proxy = new VEQSecurityAuthn_VEQ_KDC__Proxy;
    std::string path = scratch_->file("veqsec/veqauthn.db");
    proxy->init_db(&ev, const_cast<char *>(path.c_str()));
    veqNaming_NameComponent components[3];
    veqNaming_Name name = centreName(components);
    veqNaming_NamingContext *context = naming();
    context->bind(&ev, &name, proxy);
    ASSERT_TRUE(clean(&ev));
    // The test's own reference is released after the bind, so from here the binding alone keeps
    // the proxy alive.
    proxy->release(&ev);

    veqdSECInit(&ev);
    ASSERT_TRUE(clean(&ev));
    EXPECT_EQ(vault()->get_kdc(&ev), proxy);
    // After the proxy is found, the login succeeds and a default persona of 101 is set.
    EXPECT_EQ(vault()->_get_default_persona(&ev), 101);

    // A secure server of this process registers its key with it.
    server_ = implementation("server1", VEQD_IMPL_SECURE, "VEQDServer");
    VEQD_ImplDefObject = server_;
    init_server(&ev, "server1");
    ASSERT_TRUE(clean(&ev));
    secret(serverKey());
    unsigned long client, server = VEQSEC_SESSION_NEW;
    // open sets client and gives the first request's octets. The server's verify turns them into a
    // principal, using the key just registered with the proxy.
    Bytes first = open(client);
    veqObjectRef principal = verify(server, first, &ev);
    ASSERT_NE(principal, nullptr);
    reinterpret_cast<VEQObject *>(principal)->veqFree();

    veqos_run_exit_callbacks();
    veqsec_uninit(&ev);
    // Even after uninit the proxy lives, and only unbind drops its last reference.
    EXPECT_TRUE(veqIsObj(proxy)) << "the binding keeps its reference";
    context->unbind(&ev, &name);
    EXPECT_FALSE(veqIsObj(proxy));
    context->release(&ev);
    EXPECT_TRUE(clean(&ev));
}

TEST_F(Finding, WithoutNamingService) {
    Environment ev{};
    veqdSECInit(&ev);
    ASSERT_TRUE(clean(&ev));
    VEQObject *orb = VEQD_ORBObject;
    // Without an ORB, a secure server cannot find a centre. It raises INITIALIZE with
    // ObjectNotFound, and the ORB is put back afterwards.
    VEQD_ORBObject = nullptr;
    server_ = implementation("server1", VEQD_IMPL_SECURE, "VEQDServer");
    VEQD_ImplDefObject = server_;
    init_server(&ev, "server1");
    EXPECT_TRUE(raised(&ev, "INITIALIZE", VEQSEC_ERRCODE_ObjectNotFound));
    EXPECT_FALSE(vault()->_get_authn_clients(&ev));
    VEQD_ORBObject = orb;
}

// sectool reads the registry of the security directory: the servers it
// lists, and received data it parses for one of them, never a key.
TEST_F(Registry, SectoolListsAndParses) {
    const char key[] = "parseKEY";
    secret(key);
    set("server2", key);
    Environment ev{};
    centre_->close_db(&ev);

    Bytes random = {'A', 'b', 'C', 'd', 'E', 'f', 'G', 'h'};
    // Bytes 0 to 11, then "VQAU" and 1, make 17 bytes, and the 8 random bytes end at offset 25,
    // where the binding starts.
    Bytes data = {0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'V', 'Q', 'A', 'U', 1};
    data.insert(data.end(), random.begin(), random.end());
    Bytes bound = binding(key, random, "alice", "hostx");
    data.insert(data.end(), bound.begin(), bound.end());
    std::string texts = std::string("alice") + '\0' + "hostx" + '\0' + '\0';
    data.insert(data.end(), texts.begin(), texts.end());
    // Byte 4 is overwritten with the total length of the data, which must fit in one byte.
    data[4] = uint8_t(data.size());
    Bytes forged = data;
    // Flipping the low bit at offset 25 changes the first byte of the binding, so parse must
    // refuse it.
    forged[25] ^= 1;

    sectest::RunAs as;
    as.environment = scratch_->environment();
    sectest::Outcome listed = sectest::sectool({"registry"}, as);
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, "server2\n");

    sectest::Outcome parsed = sectest::sectool({"parse", "server2", hexOf(data)}, as);
    EXPECT_EQ(parsed.status, 0) << parsed.out << parsed.err;
    EXPECT_EQ(parsed.out, "session word: 1000001\nprincipal: user alice host hostx\n");
    sectest::Outcome refused = sectest::sectool({"parse", "server2", hexOf(forged)}, as);
    EXPECT_EQ(refused.status, 1);
    // A forged binding fails with NO_PERMISSION and minor 56001, and the exit status is 1.
    EXPECT_EQ(refused.out.rfind("failed: ::StExcep::NO_PERMISSION minor 56001 ", 0), 0u) << refused.out;
    sectest::Outcome unknown = sectest::sectool({"parse", "server9", hexOf(data)}, as);
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.out, "server9 has no key in the Security Registry\n");
    // The key was registered with secret, and the transcript of every sectool run must never
    // contain it.
    EXPECT_EQ(sectest::transcript().find(key), std::string::npos) << "sectool showed a key";
}
