// The vault's tables, personas and contexts, and the classes beside it.
#include "authn.h"

#include "idtable.h"
#include "veqsecsv.xh"

#include "kernelallocfaults.h"

#include <cstring>

using namespace authntest;

namespace {

// Runs the shared process setup in Client mode.
class Vault : public Process {
  protected:
    Vault() : Process(Client) {}
};

} // namespace

// Ids count from the base, places are never reused, and a full table
// doubles, or stays as it was when there is no memory.
TEST(IdTable, IdsPlacesAndGrowth) {
    // A table with room for 4 entries, whose ids run on from the client context base.
    veqsec::IdTable table(VEQSEC_CLIENT_CONTEXT_BASE, 4);
    int objects[8];
    EXPECT_EQ(table.enter(&objects[0]), 2146983649u);
    EXPECT_EQ(table.enter(&objects[1]), 2146983650u);
    EXPECT_EQ(table.enter(&objects[2]), 2146983651u);
    EXPECT_EQ(table.capacity(), 4u);
    {
        // Refuses exactly the allocation of 8 entries, the doubled size, so the fourth enter
        // returns id 0 and the table keeps its capacity of 4.
        veqtest::KernelAllocations refuse;
        refuse.failSizes(8 * sizeof(veqsec::IdEntry), 8 * sizeof(veqsec::IdEntry));
        EXPECT_EQ(table.enter(&objects[3]), 0u);
    }
    EXPECT_EQ(table.capacity(), 4u);
    EXPECT_EQ(table.count(), 4u);
    // With memory available again, the same object enters with the next id and the table has
    // doubled to 8.
    EXPECT_EQ(table.enter(&objects[3]), 2146983652u);
    EXPECT_EQ(table.capacity(), 8u);
    EXPECT_EQ(table.find(2146983649u), &objects[0]);

    // Removal hands the object back once; a second removal of the same id finds nothing.
    EXPECT_EQ(table.remove(2146983650u), &objects[1]);
    EXPECT_EQ(table.remove(2146983650u), nullptr);
    EXPECT_EQ(table.enter(&objects[4]), 2146983653u) << "a removed place is not reused";
    // Neither the base, a removed id, an id not yet given out, nor 0 finds an object.
    for (unsigned long id : {VEQSEC_CLIENT_CONTEXT_BASE, 2146983650UL, 2146983654UL, 0UL})
        EXPECT_EQ(table.find(id), nullptr) << id;
}

TEST_F(Vault, PersonasAndTheirErrors) {
    Environment ev{};
    EXPECT_EQ(vault()->_get_default_persona(&ev), 101) << "the login sources' persona comes first";

    char secret[] = "x";
    // A text, a text with no value, and a long whose value points at text.
    any text{TC_string, secret}, none{TC_string, nullptr}, number{TC_long, secret};
    struct Case {
        const char *what, *user;
        any *data;
    } refused[] = {
        {"no user", "", &text}, {"no data", kUser, nullptr}, {"no value", kUser, &none}, {"not a text", kUser, &number}};
    for (const Case &c : refused) {
        EXPECT_EQ(vault()->instantiate_persona(&ev, const_cast<char *>(c.user), c.data), 0) << c.what;
        EXPECT_TRUE(raised(&ev, "BAD_PARAM", VEQSEC_ERRCODE_BadParm)) << c.what;
    }

    // Personas are numbered on from 101, so the next one is 102.
    long bob = vault()->instantiate_persona(&ev, const_cast<char *>("bob"), &text);
    EXPECT_EQ(bob, 102);
    Principal *principal = vault()->get_vault_principal(&ev, bob, veqsec::kPersonaKind, 0);
    ASSERT_NE(principal, nullptr);
    EXPECT_STREQ(principal->_get_userName(&ev), "bob");
    vault()->activate_persona(&ev, bob);
    EXPECT_TRUE(clean(&ev));
    EXPECT_EQ(vault()->_get_default_persona(&ev), bob);
    // The default principal follows the active persona; the caller frees it.
    veqObjectRef current = get_default_principal(&ev);
    ASSERT_NE(current, nullptr);
    EXPECT_STREQ(reinterpret_cast<Principal *>(current)->_get_userName(&ev), "bob");
    reinterpret_cast<VEQObject *>(current)->veqFree();

    // Deleting the active persona leaves no default, shown as 0.
    vault()->delete_persona(&ev, bob);
    EXPECT_TRUE(clean(&ev));
    EXPECT_EQ(vault()->_get_default_persona(&ev), 0);
    // A deleted persona and ones never made are refused alike by activation and deletion.
    for (long unknown : {bob, 100L, 999L}) {
        vault()->activate_persona(&ev, unknown);
        EXPECT_TRUE(raised(&ev, ex_CosSecurityAuthn_Vault_InvalidPersona)) << unknown;
        vault()->delete_persona(&ev, unknown);
        EXPECT_TRUE(raised(&ev, ex_CosSecurityAuthn_Vault_InvalidPersona)) << unknown;
    }

    // Without a centre only a core server activates personas.
    veqsec_ravo_server = 0;
    vault()->activate_persona(&ev, 101);
    EXPECT_TRUE(raised(&ev, "BAD_OPERATION", VEQSEC_ERRCODE_NoLoginContext));
}

// Contexts, their ids and tokens, without the centre: the client's are
// made by the vault's own tests of a session, the server's by accepting.
TEST_F(Vault, ContextsAndSessionTokens) {
    Environment ev{};
    // A persona without a password gets no context, and the centre is not
    // asked.
    char empty[] = "";
    any data{TC_string, empty};
    long nobody = vault()->instantiate_persona(&ev, const_cast<char *>("carol"), &data);
    ASSERT_NE(nobody, 0);
    veqsec::Octets out{};
    // An empty password returns 98 with no exception and no token, and the centre is not asked.
    EXPECT_EQ(vault()->init_shared_context(&ev, nobody, const_cast<char *>("server1"), &out), 98u);
    EXPECT_TRUE(clean(&ev));
    EXPECT_EQ(out._buffer, nullptr);
    EXPECT_EQ(accountChecks(), 0);
    // An unknown persona returns 0 and raises InvalidPersona.
    EXPECT_EQ(vault()->init_shared_context(&ev, 555, const_cast<char *>("server1"), &out), 0u);
    EXPECT_TRUE(raised(&ev, ex_CosSecurityAuthn_Vault_InvalidPersona));

    // A client context's token, as the vault hands it out.
    veqsec::Octets token = received({'R', '1', 'R', '2', 'R', '3', 'R', '4', 1, 2, 3, 4, 5, 6, 7, 8, 9, 9});
    // No client context exists yet in this test, so setting a token returns 2 and raises
    // InvalidSharedContext. Reading one gives empty octets without an exception.
    EXPECT_EQ(vault()->set_session_token(&ev, 2146983649u, &token), 2);
    EXPECT_TRUE(raised(&ev, ex_CosSecurityAuthn_Vault_InvalidSharedContext));
    veqsec::freeOctets(token);
    veqsec::Octets none = vault()->get_shared_context_token(&ev, 2146983649u);
    EXPECT_TRUE(clean(&ev));
    EXPECT_EQ(none._buffer, nullptr);
    veqsec::Octets session{};
    EXPECT_EQ(vault()->get_session_token(&ev, 1000001u, 3, &session), 2);
    EXPECT_TRUE(raised(&ev, ex_CosSecurityAuthn_Vault_InvalidSharedContext));

    // 99 and 0 are ignored. 500, 1000000 and 2146983648 are refused as invalid ids. 1000001 and
    // 2146983649, the first ids the two tables give out, are valid ids with no context, so they
    // raise NotFound.
    struct Case {
        unsigned long id;
        const char *exception; // NULL: nothing happens
    } deletions[] = {
        {99, nullptr},
        {0, nullptr},
        {500, ex_CosSecurityAuthn_Vault_InvalidSharedContext},
        {1000000, ex_CosSecurityAuthn_Vault_InvalidSharedContext},
        {2146983648u, ex_CosSecurityAuthn_Vault_InvalidSharedContext},
        {1000001, ex_CosSecurityAuthn_Vault_NotFound},
        {2146983649u, ex_CosSecurityAuthn_Vault_NotFound},
    };
    for (const Case &c : deletions) {
        vault()->delete_shared_context(&ev, c.id);
        if (c.exception == nullptr)
            EXPECT_TRUE(clean(&ev)) << c.id;
        else
            EXPECT_TRUE(raised(&ev, c.exception)) << c.id;
    }
}

TEST_F(Vault, OneVaultPerProcess) {
    // Making a vault again returns the process's one vault; freeing that reference leaves the
    // vault alive.
    auto *again = new VEQSecurityAuthn_VEQ_Vault;
    EXPECT_EQ(again, vault());
    again->veqFree();
    EXPECT_TRUE(veqIsObj(vault())) << "the library's reference keeps it";
    Environment ev{};
    EXPECT_EQ(vault()->_get_default_persona(&ev), 101);
}

TEST_F(Vault, ServerKeyAndCentre) {
    Environment ev{};
    // A key is cut to its first 8 characters; a shorter one is kept as given.
    vault()->set_server_key(&ev, const_cast<char *>("ABCDEFGHIJKL"));
    EXPECT_STREQ(vault()->get_server_key(&ev), "ABCDEFGH");
    vault()->set_server_key(&ev, const_cast<char *>("xyz"));
    EXPECT_STREQ(vault()->get_server_key(&ev), "xyz");

    // A centre that is a proxy is released, any other freed.
    auto *proxy = new VEQSecurityAuthn_VEQ_KDC__Proxy;
    EXPECT_EQ(proxy->_get_proxy_inits(&ev), 1) << "the proxy's initialiser prepared it";
    veqdDuplicate(proxy);
    vault()->set_kdc(&ev, proxy);
    auto *local = new VEQSecurityAuthn_VEQ_KDC;
    vault()->set_kdc(&ev, local);
    EXPECT_TRUE(veqIsObj(proxy)) << "one reference is left";
    vault()->set_kdc(&ev, local);
    EXPECT_TRUE(veqIsObj(local)) << "setting the same centre again keeps it";
    vault()->set_kdc(&ev, nullptr);
    EXPECT_FALSE(veqIsObj(local));
    proxy->release(&ev);
    EXPECT_FALSE(veqIsObj(proxy));
}

TEST(Classes, BaseVaultPrincipalAndContext) {
    Environment ev{};
    // The base vault accepts a refresh without an exception, but its other operations raise
    // NotImplemented.
    auto *base = new CosSecurityAuthn_Vault;
    base->refresh_persona(&ev, 101);
    EXPECT_TRUE(clean(&ev));
    base->delete_shared_context(&ev, 1000001);
    EXPECT_TRUE(raised(&ev, "NO_IMPLEMENT", VEQSEC_ERRCODE_NotImplemented));
    EXPECT_EQ(base->instantiate_persona(&ev, const_cast<char *>("bob"), nullptr), 0);
    EXPECT_TRUE(raised(&ev, "NO_IMPLEMENT", VEQSEC_ERRCODE_NotImplemented));
    base->veqFree();

    auto *name = new CosSecurityAuthn_Principal;
    char text[] = "alice";
    name->_set_principal_name(&ev, text);
    text[0] = 'X';
    EXPECT_STREQ(name->_get_principal_name(&ev), "alice") << "the principal keeps its own copy";
    name->veqFree();

    // A token id is always 16 bytes: longer input is cut to its first 16 bytes, and shorter input
    // is padded with zeros.
    auto *context = new VEQSecurityAuthn_VEQ_SharedContext;
    Bytes long20(20, 7);
    long20[0] = 1;
    veqsec::Octets token = received(long20);
    context->set_token_id(&ev, &token);
    veqsec::freeOctets(token);
    veqsec::Octets id = context->get_token_id(&ev);
    EXPECT_EQ(id._maximum, 16u);
    EXPECT_TRUE(bytesOf(id) == Bytes(long20.begin(), long20.begin() + 16));
    veqsec::freeOctets(id);
    veqsec::Octets three = received({9, 9, 9});
    context->set_token_id(&ev, &three);
    veqsec::freeOctets(three);
    id = context->get_token_id(&ev);
    Bytes expected(16, 0);
    expected[0] = expected[1] = expected[2] = 9;
    EXPECT_TRUE(bytesOf(id) == expected) << "the rest is cleared";
    veqsec::freeOctets(id);
    context->veqFree();

    // The security server's proxy is one of the core's proxies of that
    // server class; only the centre's proxy prepares itself.
    auto *server = new veqSecurityServer__Proxy;
    // The security server's proxy is both its server class and a client proxy of the core, and it
    // prepares nothing itself. The centre's proxy prepares itself once on creation.
    EXPECT_TRUE(server->veqIsA(_veqSecurityServer) && server->veqIsA(_VEQDServer));
    EXPECT_TRUE(server->veqIsA(_VEQDClientProxy));
    EXPECT_EQ(server->_get_proxy_inits(&ev), 0);
    server->release(&ev);
    EXPECT_FALSE(veqIsObj(server));
    auto *centre = new VEQSecurityAuthn_VEQ_KDC__Proxy;
    EXPECT_TRUE(centre->veqIsA(_VEQSecurityAuthn_VEQ_KDC) && centre->veqIsA(_veqOS_ServiceBase));
    EXPECT_EQ(centre->_get_proxy_inits(&ev), 1);
    centre->release(&ev);
    EXPECT_TRUE(clean(&ev));
}
