// Fuzzes the definitions of IR file images through real objects: the image
// is opened as a file object, every block start is materialised, every
// container is walked at every depth and dumped, the names and identifiers
// that the image's directories hold are looked up, and a definition is
// created in each container. Nothing may crash, hang, leak or write: a file
// that takes no updates stays as it was. A materialised definition is the
// one of the IID asked for, once per file. Then the image is changed,
// saved and partly deleted in a file that takes updates.
//
// Input: the image.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "irdefs.h"
#include "moduledf.xh"
#include "testdefs.xh"

#include "irinspect.h"

#include <sys/mman.h>
#include <unistd.h>

namespace {

int VEQLINK quiet(const char *, size_t length) { return static_cast<int>(length); }

void standInKinds() {
    irCreateClasses();
    auto *interfaceClass = static_cast<VEQClass *>(
        TestInterfaceDefNewClass(TestInterfaceDef_MajorVersion, TestInterfaceDef_MinorVersion));
    auto *leafClass = static_cast<VEQClass *>(TestLeafDefNewClass(TestLeafDef_MajorVersion, TestLeafDef_MinorVersion));
    for (int32_t kind : {0, 1, 2, 5, 7})
        veqir::irSetKindClass(kind, leafClass);
    for (int32_t kind : {3, 6})
        veqir::irSetKindClass(kind, interfaceClass);
}

// Gives back the uses of a result's definitions and frees its buffer.
template <typename Sequence> void release(Sequence result) {
    for (unsigned long i = 0; i < result._length; ++i) {
        if (!result._buffer[i])
            std::abort();
        if (irIsContained(result._buffer[i]))
            irAs<Contained>(result._buffer[i])->veqFree();
    }
    VEQFree(result._buffer);
}

void walk(Environment *ev, Container *container, const std::set<std::string> &names) {
    release(container->contents(ev, const_cast<char *>("all"), FALSE));
    release(container->contents(ev, const_cast<char *>("ModuleDef"), TRUE));
    for (const std::string &name : names)
        for (long levels : {1L, -1L}) {
            char *text = const_cast<char *>(name.c_str());
            release(container->lookup_name(ev, text, levels, const_cast<char *>("all"), TRUE));
            release(container->lookup_name(ev, text, levels, const_cast<char *>("InterfaceDef"), TRUE));
        }
    _IDL_SEQUENCE_Container_ContentsDescription described =
        container->describe_contents(ev, const_cast<char *>("all"), TRUE, 2);
    for (unsigned long i = 0; i < described._length; ++i) {
        if (described._buffer[i].name)
            VEQFree(described._buffer[i].value._value);
        described._buffer[i].contained_object->veqFree();
    }
    VEQFree(described._buffer);
    _IDL_SEQUENCE_Contained derived = {0, 0, nullptr};
    container->gatherSubclasses(ev, const_cast<char *>(names.empty() ? "::A" : ("::" + *names.begin()).c_str()),
                                &derived);
    release(derived);
    container->veqDumpSelf(0);
}

// The same image in a file that takes updates: definitions are changed
// (modifiers, longer names that move their records), modules created in
// containers, some definitions deleted, and the file saved twice. Whatever
// the image holds, nothing may crash, hang or leak.
void changeAndSave(const std::vector<char> &image, const std::vector<IRBlock> &blocks) {
    constexpr size_t kChanged = 40;
    int fd = memfd_create("fuzz_ir_defs_saved", MFD_CLOEXEC);
    if (fd < 0)
        return;
    if (!image.empty() && write(fd, image.data(), image.size()) != static_cast<ssize_t>(image.size()))
        std::abort();
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    Environment ev{};
    SubRepository *file = SubRepository::createSubRepository(&ev, const_cast<char *>(path.c_str()), nullptr);
    veqExceptionFree(&ev);
    if (file) {
        file->_set_allowUpdates(&ev, TRUE);
        std::vector<Contained *> held;
        for (const IRBlock &b : blocks) {
            if (held.size() == kChanged)
                break;
            Contained *definition = Contained::newDef(&ev, irAs<Container>(file), b.iid);
            if (!definition)
                continue;
            definition->incrementUseCount(&ev);
            held.push_back(definition);
            std::vector<Contained_veqModifier> entries = {{const_cast<char *>("changed"), const_cast<char *>("yes")}};
            Contained_veqModifierList modifiers = {1, 1, entries.data()};
            definition->_set_veqModifiers(&ev, &modifiers);
            if (held.size() % 2) {
                std::string longer = std::string(definition->_get_name(&ev) ? definition->_get_name(&ev) : "") + "x";
                definition->_set_name(&ev, const_cast<char *>(longer.c_str()));
                definition->fixedDirty(&ev);
            }
            if (irIsContainer(definition))
                ModuleDef::createModuleDef(&ev, irAs<Container>(definition), const_cast<char *>("created"), nullptr);
        }
        ModuleDef::createModuleDef(&ev, irAs<Container>(file), const_cast<char *>("top"), nullptr);
        file->saveIRFile(&ev);
        veqExceptionFree(&ev);
        for (size_t i = 0; i < held.size(); i += 3) {
            held[i]->deleteFromIR(&ev);
            veqExceptionFree(&ev);
        }
        file->saveIRFile(&ev);
        veqExceptionFree(&ev);
        for (Contained *definition : held)
            definition->veqFree();
        file->veqFree();
    }
    veqExceptionFree(&ev);
    close(fd);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = (standInKinds(), true);
    (void)ready;
    VEQPrintSink = quiet;
    int fd = memfd_create("fuzz_ir_defs", MFD_CLOEXEC);
    if (fd < 0 || size > (1u << 20))
        return 0;
    if (size && write(fd, data, size) != static_cast<ssize_t>(size))
        std::abort();
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    std::vector<char> image(data, data + size);

    // The names and identifiers the image's directories hold.
    std::set<std::string> names;
    std::map<uint32_t, std::string> ids;
    std::vector<std::string> scoped;
    irWalkDefinitions(image.data(), image.size(), [&](const IRDefinitionRecord &d) {
        std::string name = d.name ? d.name : "";
        names.insert(name);
        std::string id = (d.container && ids.count(d.container) ? ids[d.container] : "") + "::" + name;
        ids[d.iid] = id;
        scoped.push_back(id);
    });
    std::vector<IRBlock> blocks;
    std::string stop;
    irWalkBlocks(image.data(), image.size(), &blocks, &stop);

    Environment ev{};
    SubRepository *file = SubRepository::createSubRepository(&ev, const_cast<char *>(path.c_str()), nullptr);
    veqExceptionFree(&ev);
    if (file) {
        for (const IRBlock &b : blocks) {
            Contained *definition = Contained::newDef(&ev, irAs<Container>(file), b.iid);
            if (!definition)
                continue;
            if (definition->_get_iid(&ev) != static_cast<long>(b.iid) ||
                Contained::newDef(&ev, irAs<Container>(file), b.iid) != definition)
                std::abort();
            definition->incrementUseCount(&ev);
            release(definition->within(&ev));
            Contained_Description description = definition->describe(&ev);
            if (description.name)
                VEQFree(description.value._value);
            if (irIsContainer(definition)) {
                walk(&ev, irAs<Container>(definition), names);
                if (ModuleDef *created = ModuleDef::createModuleDef(&ev, irAs<Container>(definition),
                                                                    const_cast<char *>("created"), nullptr))
                    irAs<Container>(definition)->removeFromContents(&ev, created);
            }
            definition->veqFree();
        }
        walk(&ev, irAs<Container>(file), names);
        for (const std::string &id : scoped) {
            if (Contained *found = file->locallookup_id(&ev, const_cast<char *>(id.c_str())))
                found->veqFree();
        }
        file->veqFree();
    }
    veqExceptionFree(&ev);
    std::vector<char> after(size);
    if (size && pread(fd, after.data(), size, 0) != static_cast<ssize_t>(size))
        std::abort();
    if (after != image || lseek(fd, 0, SEEK_END) != static_cast<off_t>(size))
        std::abort(); // a file that takes no updates was written
    close(fd);
    changeAndSave(image, blocks);
    return 0;
}
