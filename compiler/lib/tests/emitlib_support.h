// Shared by the emitter-library tests: a compile with the entry fixtures of
// idlfixture.h, methods with the declaration texts the front end writes, and
// the text that a call writes into a stream.
#ifndef VEQC_TEST_EMITLIB_SUPPORT_H
#define VEQC_TEST_EMITLIB_SUPPORT_H

#include "idlfixture.h"
#include "support.h"
#include "veqtemit.h"

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>

namespace emittest {

// A compile in IDL style with the class Widget (file widget.idl) being
// emitted, class types written with a star.
class EmitLib : public veqctest::Compile {
  protected:
    void SetUp() override {
        Compile::SetUp();
        veqtsetext(0);
        idlfix::begin();
        widget_ = idlfix::interface("Widget", idlfix::scope({"Widget"}), "widget");
        widget_->line = 3;
        veqtclassName = widget_->name;
        veqtaddstar = 1;
        veqtg_veqlink = const_cast<char *>("VEQLINK");
    }

    // An argument declared as the front end declares it: "<type> <name>".
    static Entry *arg(const char *name, const char *type, const char *stars = nullptr, int direction = 1) {
        Entry *a = idlfix::argument(name, idlfix::builtin(type), stars, direction);
        veqtsetTypeDefn(a->u.decl.typeEntry, a, stars, a);
        return a;
    }

    // A new method of cls with the front end's texts "<result> <name>(<declarations>)".
    static Entry *op(Entry *cls, const char *name, const char *result, std::initializer_list<Entry *> args) {
        Entry *m = idlfix::method(name, cls, idlfix::builtin(result), args);
        std::string parameters = "(";
        for (Entry *a = m->u.method.args; a != nullptr; a = a->u.decl.next) {
            if (a != m->u.method.args) parameters += ", ";
            parameters += a->u.decl.declText;
            if (a->u.decl.isVaList && a->u.decl.next == nullptr) m->u.method.isVaList = 1;
        }
        parameters += ")";
        m->u.method.returnText = veqtuniqString(veqtstab->arena, result);
        m->u.method.declText = veqtuniqFmt(veqtstab->arena, "%s %s%s", result, name, parameters.c_str());
        return m;
    }

    static void contexts(Entry *method) {
        static char *names[] = {const_cast<char *>("a.b*"), nullptr};
        method->u.method.contexts = names;
    }

    Entry *widget_ = nullptr;
};

// What body writes into a stream.
template <typename Body> std::string written(Body body) {
    char *text = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&text, &size);
    body(stream);
    std::fclose(stream);
    std::string result(text, size);
    std::free(text);
    return result;
}

} // namespace emittest

#endif
