// Hand-built entry graphs for the tests of TypeCodes and declarations: the
// records the front end makes for small IDL sources, made directly. Every
// block comes from the compile's allocator; call begin() in a fresh compile.
#ifndef VEQC_TEST_IDLFIXTURE_H
#define VEQC_TEST_IDLFIXTURE_H

#include "veqttc.h"
#include "veqttypes.h"

#include <cstdint>
#include <initializer_list>

namespace idlfix {

// The compile's symbol table (with an interning arena) as veqtstab, and the
// built-in types in it.
void begin();
// The built-in entry named so ("long", "unsigned long", "void*", ...).
Entry *builtin(const char *name);

char **scope(std::initializer_list<const char *> names);
Mlist *list(std::initializer_list<Entry *> entries);
void append(Mlist **list, Entry *entry);
VEQTArrayDim *dims(std::initializer_list<uint32_t> bounds);
void modifier(Entry *entry, const char *name, const char *value = nullptr);

// A free entry of the type (full size, zeroed) and the same entered in the table.
Entry *make(int type, const char *name, char **scopedName = nullptr);
Entry *entered(int type, const char *name, char **scopedName = nullptr);
// A reference copy: the record copied, with referenceOnly set.
Entry *reference(Entry *entry);

// Declarators: instance data and struct or union members (VEQTDataE),
// typedef names (VEQTTypedefBE), arguments.
Entry *data(const char *name, const char *stars = nullptr, std::initializer_list<uint32_t> bounds = {});
Entry *typedefName(const char *name, char **scopedName, const char *stars = nullptr,
                   std::initializer_list<uint32_t> bounds = {});
Entry *argument(const char *name, Entry *type, const char *stars = nullptr, int direction = 1);

// A member statement (VEQTTyDclE); its declarators get the base as typeEntry.
Entry *member(Entry *base, std::initializer_list<Entry *> declarators);
Entry *structType(const char *name, char **scopedName, std::initializer_list<Entry *> members,
                  bool exception = false);
// The definition of a struct entered earlier (a VEQTStructPE that reference
// copies were made of): the copies are completed with it.
Entry *defineStruct(Entry *declared, std::initializer_list<Entry *> members, bool exception = false);

struct Case {
    std::initializer_list<const char *> labels;
    Entry *type;
    Entry *declarator;
};
Entry *unionType(const char *name, char **scopedName, Entry *switchType, std::initializer_list<Case> cases);

// Enumerators are named in the enum's enclosing scope and count from 1.
Entry *enumType(const char *name, char **scopedName, std::initializer_list<const char *> enumerators);

// A typedef statement (VEQTTypedefE) over typedef names.
Entry *typedefOf(Entry *base, std::initializer_list<Entry *> names);

// A sequence entry with its internal name and its twin (VEQTSequenceTDE),
// declared in scopeOwner (the names of the scope it is declared in).
struct Sequence {
    Entry *sequence;
    Entry *twin;
};
Sequence sequence(Entry *element, long bound, std::initializer_list<const char *> scopeOwner);

Entry *constant(const char *name, char **scopedName, Entry *type, int literalKind, const char *text,
                intptr_t value);

// An interface (entered in the table).
Entry *interface(const char *name, char **scopedName, const char *fileStem);
Entry *module(const char *name, char **scopedName, std::initializer_list<Entry *> contents);
Entry *method(const char *name, Entry *owner, Entry *returnType, std::initializer_list<Entry *> args,
              const char *stars = nullptr);

// The broad fixture: one IDL file's worth of definitions (constants, a
// module with enums, typedefs, arrays, sequences, structs with self
// references, unions over enums and chars, exceptions, a forward
// interface, a type from another file, an interface with instance data).
// Sets veqtglbdefs, the main file's emit-types list and veqtfilePath.
Mlist *broad();

} // namespace idlfix

#endif
