// The core stand-in's implementation repository (registrations and class
// associations in its file, and the refusals each operation makes), the
// octets of encapsulated profiles, the call-stream registrars, the
// readiness check and the printing of numbered messages.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "veqdcore.xh"
#include "veqdimpl.xh"
#include "veqd.h"
#include "vequtenv.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// Gives the minor code only when the environment holds a system exception that has a value. Any
// other state gives 0, so an expected nonzero code also proves that a system exception was raised.
unsigned long minorOf(Environment *ev) {
    auto *value = static_cast<veqdStExcep *>(veqExceptionValue(ev));
    return ev->_major == SYSTEM_EXCEPTION && value != nullptr ? value->minor : 0;
}

// Copies a string the core returned, then frees it with VEQFree, so callers can compare it in one
// expression. A null text becomes "<null>", so an expectation against a real value fails readably.
std::string taken(char *text) {
    std::string value = text != nullptr ? text : "<null>";
    VEQFree(text);
    return value;
}

// A core directory and configuration of the test's own.
struct CoreDir : ::testing::Test {
    // Every repository call in a test leaves its exception here; left() reads the minor code and
    // clears it.
    Environment ev{};
    fs::path dir;
    ImplRepository *repository = nullptr;

    // The environment made first is freed at once, because only the side effects of making it are
    // wanted.
    void SetUp() override {
        Environment *made = veqEnvironmentNew();
        ASSERT_NE(made, nullptr);
        VEQFree(made);
        // The test name and process id keep each test's repository file apart, for example
        // veqd_impl_4242_AFileThatIsNoRepositoryIsRefused.
        dir = fs::temp_directory_path() / ("veqd_impl_" + std::to_string(getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        // VEQD_IPC has its own tag, and VEQD_TCPIP has only an alias to IIOP, whose tag is 0.
        // VEQD_BAD's tag is not a number. The registrar test relies on all three.
        std::ofstream(dir / "veqenv.ini") << "[VEQD_IPC]\nCSProfileTag=1234\n"
                                             "[VEQD_TCPIP]\nCSProfileAlias=IIOP\n"
                                             "[IIOP]\nCSProfileTag=0\n"
                                             "[VEQD_BAD]\nCSProfileTag=12x\n";
        // These point the core at this test's directory and reload the configuration just written,
        // before VEQD_Init runs.
        setenv("VEQDGETENV", "1", 1);
        setenv("VEQDDIR", dir.c_str(), 1);
        vequtresetenv((dir / "veqenv.ini").c_str());
        VEQD_Init(&ev);
        // The class object is made once per process and reused by later tests; each test gets a
        // fresh instance from it.
        if (_ImplRepository == nullptr)
            ImplRepositoryNewClass(2, 2);
        repository = static_cast<ImplRepository *>(_ImplRepository->veqNew());
    }
    // The repository is freed and any leftover exception cleared before the directory and its file
    // are removed.
    void TearDown() override {
        repository->veqFree();
        veqExceptionFree(&ev);
        fs::remove_all(dir);
    }

    // Builds a definition the caller owns and must free. Flags are 0x21, five profile octets end
    // in 9, and protocols keep a trailing space. The hostname is never set, so it reads back as
    // "".
    ImplementationDef *registration(const char *id, const char *alias, const char *program = "srv") {
        auto *impl = new ImplementationDef;
        impl->_set_impl_id(&ev, const_cast<char *>(id));
        impl->_set_impl_alias(&ev, const_cast<char *>(alias));
        impl->_set_impl_program(&ev, const_cast<char *>(program));
        impl->_set_impl_flags(&ev, 0x21);
        impl->_set_impl_def_class(&ev, const_cast<char *>("ImplementationDef"));
        octet bytes[] = {1, 0, 0, 0, 9};
        // Both sequence sizes are 5, so all five octets are stored.
        _IDL_SEQUENCE_octet octets = {5, 5, bytes};
        impl->_set_impl_profiles(&ev, &octets);
        impl->_set_impl_protocols(&ev, const_cast<char *>("VEQD_IPC "));
        return impl;
    }

    // Returns add_impldef's result: 0, or the refusal's minor code, which also stays in ev for
    // left(). The local definition is freed whatever the result.
    long add(const char *id, const char *alias) {
        ImplementationDef *impl = registration(id, alias);
        long result = repository->add_impldef(&ev, impl);
        impl->veqFree();
        return result;
    }

    // The minor code the last call left, cleared.
    unsigned long left() {
        unsigned long minor = minorOf(&ev);
        veqExceptionFree(&ev);
        return minor;
    }

    // Keeps the order the repository returns; the tests expect A before B although B was added
    // first.
    std::vector<std::string> classesOf(const char *id) {
        _IDL_SEQUENCE_string classes = repository->find_classes_by_impldef(&ev, const_cast<char *>(id));
        std::vector<std::string> names;
        for (unsigned long i = 0; i < classes._length; ++i)
            names.push_back(taken(classes._buffer[i]));
        VEQFree(classes._buffer);
        return names;
    }
};

TEST_F(CoreDir, RegistrationsAreAddedFoundChangedAndDeleted) {
    // Nothing is registered before the file exists.
    EXPECT_EQ(repository->find_impldef_by_alias(&ev, const_cast<char *>("one")), nullptr);
    // A lookup that finds nothing leaves 30046: here before any file exists, and later after an
    // alias is renamed away or an id deleted.
    EXPECT_EQ(left(), 30046u);
    _IDL_SEQUENCE_ImplementationDef none = {0, 0, nullptr};
    // Listing everything with no file yet is no error; it returns 0 and an empty sequence.
    EXPECT_EQ(repository->find_all_impldefs(&ev, &none), 0);
    EXPECT_EQ(none._length, 0u);

    ASSERT_EQ(add("id-1", "one"), 0);
    ImplementationDef *found = repository->find_impldef_by_alias(&ev, const_cast<char *>("one"));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(taken(found->_get_impl_id(&ev)), "id-1");
    EXPECT_EQ(taken(found->_get_impl_program(&ev)), "srv");
    EXPECT_EQ(found->_get_impl_flags(&ev), 0x21u);
    EXPECT_EQ(taken(found->_get_impl_protocols(&ev)), "VEQD_IPC ");
    // An unset hostname comes back as an empty string, not null, which taken would show as
    // "<null>".
    EXPECT_EQ(taken(found->_get_impl_hostname(&ev)), ""); // never set
    // The five profile octets survive the store, including the 9 at index 4. The caller frees the
    // buffer.
    _IDL_SEQUENCE_octet octets = found->_get_impl_profiles(&ev);
    ASSERT_EQ(octets._length, 5u);
    EXPECT_EQ(octets._buffer[4], 9);
    VEQFree(octets._buffer);
    found->veqFree();

    // The alias and the id are each registered once.
    EXPECT_EQ(add("id-1", "other"), 30088);
    EXPECT_EQ(left(), 30088u);
    EXPECT_EQ(add("id-2", "one"), 30088);
    EXPECT_EQ(left(), 30088u);

    // An update may rename; the old alias goes, another's alias is refused.
    ASSERT_EQ(add("id-2", "two"), 0);
    // The update is matched by id-1. It replaces alias "one" with "uno" and the program with
    // "newsrv".
    ImplementationDef *renamed = registration("id-1", "uno", "newsrv");
    EXPECT_EQ(repository->update_impldef(&ev, renamed), 0);
    // Taking "two", which id-2 holds, is refused, and the find at 143 shows the earlier rename
    // kept.
    renamed->_set_impl_alias(&ev, const_cast<char *>("two"));
    EXPECT_EQ(repository->update_impldef(&ev, renamed), 30088);
    EXPECT_EQ(left(), 30088u);
    renamed->veqFree();
    EXPECT_EQ(repository->find_impldef_by_alias(&ev, const_cast<char *>("one")), nullptr);
    EXPECT_EQ(left(), 30046u);
    found = repository->find_impldef(&ev, const_cast<char *>("id-1"));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(taken(found->_get_impl_alias(&ev)), "uno");
    EXPECT_EQ(taken(found->_get_impl_program(&ev)), "newsrv");
    found->veqFree();

    _IDL_SEQUENCE_string aliases = {0, 0, nullptr};
    // The aliases come back as "two" then "uno"; taken frees each string before the buffer is
    // freed.
    ASSERT_EQ(repository->find_all_aliases(&ev, &aliases), 0);
    ASSERT_EQ(aliases._length, 2u);
    EXPECT_EQ(taken(aliases._buffer[0]), "two");
    EXPECT_EQ(taken(aliases._buffer[1]), "uno");
    VEQFree(aliases._buffer);

    EXPECT_EQ(repository->delete_impldef(&ev, const_cast<char *>("id-1")), 0);
    // Deleting the same id a second time finds nothing and gives 30046.
    EXPECT_EQ(repository->delete_impldef(&ev, const_cast<char *>("id-1")), 30046);
    EXPECT_EQ(left(), 30046u);
    _IDL_SEQUENCE_ImplementationDef all = {0, 0, nullptr};
    ASSERT_EQ(repository->find_all_impldefs(&ev, &all), 0);
    ASSERT_EQ(all._length, 1u);
    EXPECT_EQ(taken(all._buffer[0]->_get_impl_alias(&ev)), "two");
    all._buffer[0]->veqFree();
    VEQFree(all._buffer);
}

TEST_F(CoreDir, ClassAssociationsAreKeptPerIdAndRefusedTwice) {
    ASSERT_EQ(add("id-1", "one"), 0);
    auto assoc = [&](const char *id, const char *cls) {
        return repository->add_class_to_impldef(&ev, const_cast<char *>(id), const_cast<char *>(cls));
    };
    EXPECT_EQ(assoc("id-1", "B"), 0);
    EXPECT_EQ(assoc("id-1", "A"), 0);
    // An association is accepted for "_LOCALhost", which was never registered.
    EXPECT_EQ(assoc("_LOCALhost", "A"), 0);
    EXPECT_EQ(assoc("id-1", "A"), 30088);
    EXPECT_EQ(left(), 30088u);
    // The duplicate A refused just before changed nothing; id-1 still has exactly A and B.
    EXPECT_EQ(classesOf("id-1"), (std::vector<std::string>{"A", "B"}));

    // One property whose value contains a space; C is then listed like the plain associations.
    ImplRepository_Property pairs[] = {{const_cast<char *>("k"), const_cast<char *>("v w")}};
    ImplRepository_PropertyList list = {1, 1, pairs};
    EXPECT_EQ(repository->add_class_with_properties(&ev, const_cast<char *>("id-1"), const_cast<char *>("C"), &list),
              0);
    EXPECT_EQ(classesOf("id-1"), (std::vector<std::string>{"A", "B", "C"}));

    // Removing what is not there is refused like adding what is.
    EXPECT_EQ(repository->remove_class_from_impldef(&ev, const_cast<char *>("id-1"), const_cast<char *>("Z")), 30088);
    EXPECT_EQ(left(), 30088u);
    EXPECT_EQ(repository->remove_class_from_impldef(&ev, const_cast<char *>("id-1"), const_cast<char *>("B")), 0);
    // A goes from both id-1 and _LOCALhost, so the second call finds nowhere to remove it and is
    // refused.
    EXPECT_EQ(repository->remove_class_from_all(&ev, const_cast<char *>("A")), 0);
    EXPECT_EQ(repository->remove_class_from_all(&ev, const_cast<char *>("A")), 30088);
    EXPECT_EQ(left(), 30088u);
    EXPECT_EQ(classesOf("id-1"), (std::vector<std::string>{"C"}));
    EXPECT_TRUE(classesOf("_LOCALhost").empty());

    // add_class takes a bare class name; adding the same name twice is refused with 30088.
    EXPECT_EQ(repository->add_class(&ev, const_cast<char *>("Known")), 0);
    EXPECT_EQ(repository->add_class(&ev, const_cast<char *>("Known")), 30088);
    EXPECT_EQ(left(), 30088u);
}

TEST_F(CoreDir, AFileThatIsNoRepositoryIsRefused) {
    // 5000 bytes of 'x' stand where the repository file goes. Lookups and adds then give 30047,
    // not the 30046 of a missing file.
    std::ofstream(dir / "veqdimpl.db") << std::string(5000, 'x');
    EXPECT_EQ(repository->find_impldef_by_alias(&ev, const_cast<char *>("one")), nullptr);
    EXPECT_EQ(left(), 30047u);
    EXPECT_EQ(add("id-1", "one"), 30047);
    EXPECT_EQ(left(), 30047u);
}

TEST_F(CoreDir, TheReadinessCheckWantsTheDirectory) {
    auto *orb = static_cast<VEQDORB *>(VEQD_ORBObject);
    // With the directory present the check raises nothing.
    orb->check_ready(&ev, 1);
    EXPECT_EQ(ev._major, NO_EXCEPTION);
    fs::path missing = dir / "missing";
    // A path that does not exist, and then a plain file at that path, each give 30006.
    setenv("VEQDDIR", missing.c_str(), 1);
    orb->check_ready(&ev, 1);
    EXPECT_EQ(left(), 30006u);
    std::ofstream(missing) << "a file";
    orb->check_ready(&ev, 1);
    EXPECT_EQ(left(), 30006u);
    // Points the core back at the test directory before TearDown runs.
    setenv("VEQDDIR", dir.c_str(), 1);
}

TEST_F(CoreDir, RegistrarsComeFromTheProfileTagOfTheSectionOrItsAlias) {
    // An absent section and a non-numeric tag both yield no registrar.
    EXPECT_EQ(veqdCSObjectFromStanza(&ev, "VEQD_NONE"), nullptr);
    EXPECT_EQ(veqdCSObjectFromStanza(&ev, "VEQD_BAD"), nullptr);
    // VEQD_TCPIP has no tag of its own; its alias IIOP supplies tag 0, checked at 245.
    auto *registrar = static_cast<VEQDCSRegistrar *>(veqdCSObjectFromStanza(&ev, "VEQD_TCPIP"));
    ASSERT_NE(registrar, nullptr);

    _IDL_SEQUENCE_string prompts = {0, 0, nullptr};
    // Two questions come back; the first is a numbered message starting "VEQD0901: ".
    registrar->get_prompts(&ev, &prompts, const_cast<char *>("VEQD_TCPIP"));
    ASSERT_EQ(prompts._length, 2u);
    EXPECT_EQ(std::string(prompts._buffer[0]).rfind("VEQD0901: ", 0), 0u);
    auto make = [&](std::vector<const char *> words) {
        // The answers sequence borrows the vector's storage, which lives until make_profile
        // returns.
        _IDL_SEQUENCE_string answers = {words.size(), words.size(), const_cast<char **>(words.data())};
        return static_cast<veqdTaggedProfile *>(registrar->make_profile(&ev, &answers, &prompts,
            const_cast<char *>("id-1"), const_cast<char *>("one"), const_cast<char *>("VEQD_TCPIP")));
    };
    // A port that is no port asks both questions again; a missing answer
    // asks nothing.
    EXPECT_EQ(make({"host", "70000"}), nullptr);
    EXPECT_EQ(prompts._length, 2u);
    EXPECT_EQ(make({"host"}), nullptr);
    EXPECT_EQ(prompts._length, 0u);
    // Two good answers make a profile, even though prompts now has length 0.
    veqdTaggedProfile *profile = make({"host", "8080"});
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(profile->tag, 0u);
    _IDL_SEQUENCE_string lines = registrar->describe_profile(&ev, profile, const_cast<char *>("VEQD_TCPIP"));
    ASSERT_EQ(lines._length, 1u);
    EXPECT_EQ(taken(lines._buffer[0]), "VEQD0903:     host host, port 8080 (profile tag 0)\n");
    VEQFree(lines._buffer);
    veqdFreeTaggedProfile(profile);
    VEQFree(prompts._buffer);
    registrar->veqFree();
    // The refused profiles returned null without leaving any exception.
    EXPECT_EQ(ev._major, NO_EXCEPTION);
}

TEST(CoreProfiles, OctetsCarryTheTypeIdPaddedAndTheProfilesAndComeBack) {
    Environment ev{};
    octet first[] = {1, 2, 3};
    // One profile has tag 0 and three octets, the other tag 7 and none.
    veqdTaggedProfile profiles[] = {{0, {3, 3, first}, nullptr}, {7, {0, 0, nullptr}, nullptr}};
    veqdTaggedProfileList list = {2, 2, profiles};
    unsigned long length = 0;
    octet *octets = veqdTagProfilesToCDR(&ev, &list, "IDL:A:1.0", &length);
    ASSERT_NE(octets, nullptr);
    // Byte order, padding, the length 10 of the type id with its NUL, the
    // id, two zero bytes, the count 2, then tag 0 with 3 octets and tag 7.
    const octet expected[] = {1, 0, 0, 0, 10, 0, 0, 0, 'I', 'D', 'L', ':', 'A', ':', '1', '.', '0', 0, 0, 0,
                              2, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 1, 2, 3, 0, 7, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(length, sizeof expected);
    EXPECT_EQ(std::memcmp(octets, expected, length), 0);

    unsigned long count = 0;
    // Each decoded profile's octets are freed before the array that holds them.
    veqdTaggedProfile *back = veqdCDRToTagProfiles(&ev, octets, length, &count);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(back[0].tag, 0u);
    ASSERT_EQ(back[0].profile_data._length, 3u);
    EXPECT_EQ(back[0].profile_data._buffer[2], 3);
    EXPECT_EQ(back[1].tag, 7u);
    EXPECT_EQ(back[1].profile_data._length, 0u);
    for (unsigned long i = 0; i < count; ++i)
        VEQFree(back[i].profile_data._buffer);
    VEQFree(back);

    // Cut anywhere inside, or with a count that the bytes cannot hold, the
    // octets are refused.
    for (unsigned long cut : {0ul, 5ul, 19ul, 23ul, 34ul, length - 1}) {
        EXPECT_EQ(veqdCDRToTagProfiles(&ev, octets, cut, &count), nullptr) << cut;
        // A refusal also resets the count to 0.
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(minorOf(&ev), 30081u) << cut;
        veqExceptionFree(&ev);
    }
    // Byte 20 is the count's first byte. With byte-order octet 1 that is its least significant
    // byte, so 2 becomes 255, more profiles than the remaining 24 bytes can hold.
    octets[20] = 0xFF;
    EXPECT_EQ(veqdCDRToTagProfiles(&ev, octets, length, &count), nullptr);
    EXPECT_EQ(minorOf(&ev), 30081u);
    veqExceptionFree(&ev);
    VEQFree(octets);
}

std::string printed;
// Collects what the core prints and reports every byte as written.
int VEQLINK capture(const char *text, size_t length) {
    printed.append(text, length);
    return static_cast<int>(length);
}

TEST(CoreMessages, PrintedMessagesCarryTheirNumberBeforeTheirText) {
    // The previous sink is put back before checking, so a failed expectation cannot leave output
    // captured.
    veqPrintSink *old = VEQPrintSink;
    VEQPrintSink = capture;
    printed.clear();
    veqdPrintMsg(7, "Reference data file: %s\n", "/x");
    veqdPrintMsg(407, "\n");
    veqdPrintMsg(130, "\nTitle %d\n", 5);
    veqdPrintMsg(82, "Choice: ");
    VEQPrintSink = old;
    // Each message is prefixed with "VEQD" and four digits after any leading newline. A text of
    // only "\n", like 407, gets no prefix.
    EXPECT_EQ(printed, "VEQD0007: Reference data file: /x\n\n\nVEQD0130: Title 5\nVEQD0082: Choice: ");
}

} // namespace
