// Sample signatures for the tool, the tests and the benchmark: the format's
// own examples and a spread of kinds, owners, modifiers and attributes.
#include "csrhost.h"

namespace csrhost {
namespace {

// Builds the fixed sample methods once and hands them out through samples. build first creates the
// shared TypeCodes in the given arena, then fills one Method after another and appends each
// through add, which also sets the method's name to the sample name. Every sample starts from m =
// {} except dualOwnedResult, which reuses longInLong's result and parameter and only adds a
// modifier. samples holds both the arena and the table in function-local statics, so the TypeCodes
// the methods point to are built on the first call and stay alive as long as the table.
std::vector<Sample> build(TypeCodes &t) {
    TypeCode tvoid = t.basic(tk_void);
    TypeCode tlong = t.basic(tk_long);
    TypeCode tshort = t.basic(tk_short);
    TypeCode tchar = t.basic(tk_char);
    TypeCode tdouble = t.basic(tk_double);
    TypeCode tstring = t.string();
    TypeCode charLong = t.structure("CharLong", {{"c", tchar}, {"l", tlong}});
    TypeCode choice = t.unionType("Choice", tlong,
                                  {{TCREGULAR_CASE, 1, "a", tlong},
                                   {TCREGULAR_CASE, 2, "b", tshort},
                                   {TCDEFAULT_CASE, 0, "c", tstring}});
    // kids is a sequence of a self reference named "Node", so the struct refers back to itself by
    // name.
    TypeCode node = t.structure("Node", {{"value", tlong}, {"kids", t.sequence(t.self("Node"))}});
    TypeCode withUnion = t.structure("Failure", {{"code", tlong}, {"detail", choice}});
    // Sixteen long members named a to p; the bigResult description counts the struct as 128 bytes.
    std::vector<std::pair<const char *, TypeCode>> sixteen;
    static const char *const names[] = {"a", "b", "c", "d", "e", "f", "g", "h",
                                        "i", "j", "k", "l", "m", "n", "o", "p"};
    for (const char *name : names)
        sixteen.push_back({name, tlong});
    TypeCode big = t.structure("Big", sixteen);
    TypeCode object = t.objref("::Some::Thing");

    std::vector<Sample> s;
    // m arrives by value, so setting its name and moving it into the sample leaves build's own m
    // untouched for the next sample.
    auto add = [&s](const char *name, const char *about, Method m) {
        m.name = name;
        s.push_back({name, about, std::move(m)});
    };
    // Parameters are written as name, type, direction and, when given, owner; the descriptions
    // read direction 0, 1 and 2 as in, out and inout.
    Method m;

    m = {};
    m.result = tlong;
    m.params = {{"a", tlong, 0}};
    add("longInLong", "long f(in long a): 06 02 83 43", m);

    // m is not reset here, so this sample is longInLong plus one modifier, as its expected bytes
    // show.
    m.modifiers = {{"dual_owned_result", ""}};
    add("dualOwnedResult", "the same with dual_owned_result: 16 08 04 83 03 41 03", m);

    m = {};
    m.result = tvoid;
    m.oneway = true;
    m.oidl = true;
    add("onewayOidl", "oneway void f() of the older call style: 09 00", m);

    m = {};
    m.result = tvoid;
    add("voidNoParams", "void f(): 02 00", m);

    m = {};
    m.result = charLong;
    m.params = {{"text", tstring, 2}, {"count", tlong, 1, 1}};
    add("structResult", "laid-out struct result, inout string, object-owned out long", m);

    m = {};
    m.result = tvoid;
    m.params = {{"u", choice, 2}};
    add("unionInout", "inout union: escaped first byte and a case table", m);

    m = {};
    m.result = tdouble;
    // The tk_null type stands for an exception with no members; Failure carries the Choice union
    // inside it.
    m.exceptions = {{"::M::E", t.basic(tk_null)}, {"::M::Failure", withUnion}};
    m.contexts = {"user.*", "host"};
    add("raisesWithContext", "context list, exception table and a union inside an exception", m);

    m = {};
    m.result = big;
    m.modifiers = {{"dual_owned_result", ""}};
    add("bigResult", "a 128-byte struct result: long-return row", m);

    m = {};
    m.result = tvoid;
    // No alignment is given, so the foreign record gets no TCF_ALIGNED flag.
    m.params = {{"handle", t.foreign("Handle", "static(myMarshaler, 12)", 8), 0}};
    add("foreignStatic", "foreign pointer-class type with a static marshaler", m);

    m = {};
    m.result = t.foreign("Blob", "struct, dynamic(My::Marshaler, x)", 200);
    add("foreignResult", "200-byte foreign struct-class result: long-return row", m);

    m = {};
    m.result = tvoid;
    m.params = {{"tree", node, 0}};
    add("selfSequence", "struct holding a sequence of itself: 0D 1B 01", m);

    m = {};
    m.result = tvoid;
    // ctrl is a void out parameter; the description says the init modifier turns it into the
    // control parameter.
    m.params = {{"ctrl", tvoid, 1}, {"size", tlong, 0}};
    m.modifiers = {{"init", ""}};
    add("initializer", "initialiser: the control parameter is [OptPtr Character]", m);

    m = {};
    m.result = tvoid;
    m.params = {{"ctrl", object, 0}, {"flags", tchar, 0}};
    m.modifiers = {{"pass_by_copy_parameters", "ctrl"}, {"suppress_inout_free", "ctrl"}};
    add("veqDestruct", "destructor: the second parameter is the control parameter", m);

    m = {};
    m.result = object;
    // Owner 1 is the object, matching the object-owned out long in structResult.
    m.resultOwner = 1;
    m.params = {{"a", object, 0}, {"b", object, 2, 2}, {"c", object, 1}};
    m.modifiers = {{"maybe_by_value_result", ""}, {"pass_by_copy_parameters", "a, c"}};
    add("objectsByCopy", "object references by copy and by value, dual-owned inout", m);

    m = {};
    // Colour is marked zero-origin; Size keeps the default flag.
    m.result = t.enumeration("Colour", {"red", "green"}, true);
    m.params = {{"f", t.basic(tk_float), 0},      {"o", t.basic(tk_octet), 0},
                {"b", t.basic(tk_boolean), 0},    {"any", t.basic(tk_any), 2},
                {"tc", t.basic(tk_TypeCode), 1},  {"e", t.enumeration("Size", {"small"}), 0},
                {"s", t.sequence(tlong, 200), 0}, {"arr", t.array(tshort, 3), 0},
                {"p", t.pointer(tdouble), 0},     {"us", t.basic(tk_ushort), 0}};
    add("assorted", "one parameter of most kinds", m);
    return s;
}

} // namespace

const std::vector<Sample> &samples() {
    // The arena is constructed before the table, so at exit the table is destroyed first and never
    // holds TypeCodes from a freed arena.
    static TypeCodes arena;
    static const std::vector<Sample> table = build(arena);
    return table;
}

} // namespace csrhost
