// Macros for the bodies of the special methods: the entry macros of
// assignment operators, initializers and the destructor, and per direct-init
// ancestor the macros that call that ancestor's part of the operation.
#include "ih.h"

#include <cstdio>
#include <cstring>

namespace veqih {
namespace {

// specialIndex positions as used below: 0 is the default initializer and 1 the destructor, 2 to 5
// are copy initializers, and 6 onwards are assignments.
constexpr int kFirstCopy = 2;   // veqDefaultCopyInit
constexpr int kLastInit = 5;    // veqDefaultConstVCopyInit
constexpr int kFirstAssign = 6; // veqDefaultAssign

// One conditional group of ancestor macros: written when the ancestor is
// VEQObject or overrides one of the names, else replaced by comments.
struct AncestorGroup {
    const char *name;     // the macro's method
    const char *call;     // how the procedure is found; "%s" takes the ancestor
    const char *names[2]; // overrides that make the group available
    const char *resolved; // the method the fast resolve macro resolves
};

// The first group names no overrides, so its macros are written for every ancestor.
const AncestorGroup kCopyGroups[] = {
    {"veqDefaultCopyInit", "           ctrl->info->defaultNCArgCopyInit) \\\n", {nullptr, nullptr},
     "veqDefaultCopyInit"},
    {"veqDefaultConstCopyInit", "           ctrl->info->defaultConstCopyInit) \\\n",
     {"veqDefaultConstCopyInit", "veqDefaultConstVCopyInit"}, "veqDefaultConstCopyInit"},
    {"veqDefaultVCopyInit", "           veqClassResolve(_%s,VEQObjectClassData.veqDefaultVCopyInit))\\\n",
     {"veqDefaultVCopyInit", "veqDefaultConstVCopyInit"}, "veqDefaultVCopyInit"},
    {"veqDefaultConstVCopyInit", "           veqClassResolve(_%s,VEQObjectClassData.veqDefaultConstVCopyInit))\\\n",
     {"veqDefaultConstVCopyInit", nullptr}, "veqDefaultConstVCopyInit"},
};

// resolved is null here: the assignment groups write no resolve macro.
const AncestorGroup kAssignGroups[] = {
    {"veqDefaultConstAssign", "           ctrl->info->defaultConstAssign) \\\n",
     {"veqDefaultConstAssign", "veqDefaultConstVAssign"}, nullptr},
    {"veqDefaultVAssign", "           veqClassResolve(_%s,_VEQMTOKEN_VEQObject(veqDefaultVAssign)))\\\n",
     {"veqDefaultVAssign", "veqDefaultConstVAssign"}, nullptr},
    {"veqDefaultConstVAssign", "           veqClassResolve(_%s,_VEQMTOKEN_VEQObject(veqDefaultConstVAssign)))\\\n",
     {"veqDefaultConstVAssign", nullptr}, nullptr},
};

// A group is available when it needs no override, when the ancestor is VEQObject, or when the
// ancestor overrides either listed name. veqDefaultVAssign, for example, is available for an
// ancestor that overrides only veqDefaultConstVAssign.
bool groupAvailable(Entry *ancestor, const AncestorGroup &g) {
    if (g.names[0] == nullptr || sameText(ancestor->name, "VEQObject"))
        return true;
    for (const char *name : g.names)
        if (name != nullptr && overridesName(ancestor, name))
            return true;
    return false;
}

void writeCall(ClassState *s, const AncestorGroup &g, Entry *ancestor) {
    // The call text is the format; only the veqClassResolve forms use the %s, and the others
    // ignore the ancestor name.
    put(s, g.call, nameOf(ancestor));
}

// __VEQR_<cls>_<key> expands to the procedure veqClassResolve finds for cls, cast to
// veqTD_<owner>_<method>.
void writeResolveMacro(ClassState *s, const char *cls, const char *key, const char *owner, const char *method) {
    put(s, "#define __VEQR_%s_%s \\\n\t((veqTD_%s_%s)", cls, key, owner, method);
    put(s, "veqClassResolve(_%s,_VEQMTOKEN_%s(%s)))\n", cls, owner, method);
}

// The control argument is the method's first parameter, named "ctrl" when it has no name.
const char *controlName(Entry *m) {
    return m->u.method.args != nullptr && m->u.method.args->name != nullptr ? m->u.method.args->name : "ctrl";
}

// The number of direct-init class names. An ancestor's index in this sequence is its myMask slot
// in the macros below.
int ancestorCount(ClassState *s) {
    return static_cast<int>(s->directInit._length);
}

// A null ctrl is replaced by globalCtrl, filled from the parent method table's initCtrl. The macro
// then reads the mask, sets veqThis when the class has data, and advances info by infoSize and
// mask by the ancestor count. With 2 ancestors, for example, the callees see the mask entries
// after this class's two.
void writeBeginInitializer(ClassState *s, Entry *m) {
    const char *k = s->className;
    const char *ctrl = controlName(m);
    put(s, "#define %s_BeginInitializer_%s \\\n", k, nameOf(m));
    put(s, "   if (!%s) { \\\n", ctrl);
    // The two dialects differ only in the spacing before the line continuation.
    put(s, s->dialect->cxx ? "      %s = &globalCtrl; \\\n" : "      %s = &globalCtrl;\\\n", ctrl);
    put(s, "      memcpy(%s,&((%sCClassData.parentMtab)->initCtrl),sizeof(veqInitCtrl)); \\\n", ctrl, k);
    put(s, "   } \\\n");
    put(s, "   myMask = %s->mask; \\\n", ctrl);
    if (s->hasData)
        put(s, s->dialect->cxx ? "   veqThis = (%sDataPtr)((char*)veqSelf + %s->info->dataOffset);\\\n"
                               : "   veqThis = (%sData*)((char*)veqSelf + %s->info->dataOffset);\\\n",
            k, ctrl);
    put(s, "   %s->info = (veqInitInfo*)(%s->infoSize + (char*)(%s->info)); \\\n", ctrl, ctrl, ctrl);
    put(s, "   %s->mask += %d;\n", ctrl, ancestorCount(s));
}

// Writes the assignment entry macro, then per ancestor a default-assign macro and one macro per
// available assignment group. Each is gated by bit 1 of myMask[i].
void writeAssignment(ClassState *s, const char *parentMtab) {
    const char *k = s->className;
    veqtfullComment(s->out, "Macro for assignmentOp entry");
    put(s, "#define %s_BeginAssignmentOp \\\n", k);
    put(s, "   if (!ctrl) { \\\n");
    put(s, "      ctrl = &globalCtrl;\\\n");
    put(s, "      memcpy(ctrl,&(%s->assignCtrl),sizeof(veqAssignCtrl)); \\\n", parentMtab);
    put(s, "   } \\\n");
    put(s, "   myMask = ctrl->mask; \\\n");
    if (s->hasData)
        put(s, "   veqThis = (%sDataPtr)((char*)veqSelf + ctrl->info->dataOffset);\\\n", k);
    put(s, "   ctrl->info = (veqAssignInfo*)(ctrl->infoSize + (char*)(ctrl->info)); \\\n");
    put(s, "   ctrl->mask += %d;\n", ancestorCount(s));
    // Without direct-init ancestors only the entry macro is written.
    if (ancestorCount(s) == 0)
        return;
    veqtfullComment(s->out, "Ancestor_AssignmentOp Macros");
    for (int i = 0; i < ancestorCount(s); ++i) {
        Entry *ancestor = directInitAncestor(s, static_cast<unsigned long>(i));
        if (ancestor == nullptr)
            continue;
        const char *a = nameOf(ancestor);
        put(s, "\n/* ...for %s */\n", a);
        put(s, "#define %s_Assign_%s_veqDefaultAssign(veqSelf, ctrl, fromObj) \\\n", k, a);
        // The default assign macro is written for every ancestor and calls through
        // info->defaultNCArgAssign.
        put(s, "   if (myMask[%d]&1) \\\n      ((veqTD_VEQObject_veqDefaultAssign) \\\n          "
               "ctrl->info->defaultNCArgAssign) \\\n              ((VEQObject %s)((void *) veqSelf), ctrl, "
               "(VEQObject %s)((void *) fromObj))\n",
            i, cxxStar(s), cxxStar(s));
        for (const AncestorGroup &g : kAssignGroups) {
            if (!groupAvailable(ancestor, g)) {
                // The V form's text runs its name into "is".
                put(s, sameText(g.name, "veqDefaultVAssign") ? "/* %s_Assign_%s_%sis not available */\n"
                                                             : "/* %s_Assign_%s_%s is not available */\n",
                    k, a, g.name);
                continue;
            }
            put(s, "#define %s_Assign_%s_%s(veqSelf, ctrl, fromObj) \\\n    if (myMask[%d]&1) \\\n", k, a, g.name,
                i);
            put(s, "       ((veqTD_VEQObject_%s) \\\n", g.name);
            writeCall(s, g, ancestor);
            put(s, "               ((VEQObject %s)((void *) veqSelf), ctrl, (VEQObject %s)((void *) fromObj))\n",
                cxxStar(s), cxxStar(s));
        }
    }
}

// BeginDestructor sets ctrl, veqThis and myMask. EndDestructor advances ctrl, calls each
// ancestor's DeInit macro from the last to the first, and then deallocates when doFree is set.
void writeDestructor(ClassState *s, const char *parentMtab) {
    const char *k = s->className;
    int count = ancestorCount(s);
    veqtfullComment(s->out, "veqDestruct Macros");
    put(s, "#define %s_BeginDestructor \\\n", k);
    put(s, "   if (!ctrl) { \\\n");
    put(s, "      ctrl = &globalCtrl;\\\n");
    put(s, "      memcpy(ctrl,&(%s->destructCtrl),sizeof(veqDestructCtrl)); \\\n", parentMtab);
    put(s, "   } \\\n");
    if (s->hasData)
        put(s, "   veqThis = (%sDataPtr)((char*)veqSelf + ctrl->info->dataOffset);\\\n", k);
    put(s, "   myMask = ctrl->mask; \n");
    put(s, "#define %s_EndDestructor \\\n", k);
    put(s, "   ctrl->info = (veqDestructInfo*)(ctrl->infoSize + (char*)(ctrl->info)); \\\n");
    put(s, "   ctrl->mask += %d; \\\n", count);
    for (int i = count - 1; i >= 0; --i)
        if (Entry *ancestor = directInitAncestor(s, static_cast<unsigned long>(i)))
            put(s, "   %s_DeInit_%s_veqDestruct(veqSelf,0,ctrl); \\\n", k, nameOf(ancestor));
    if (s->dialect->cxx)
        put(s, "   if (doFree) ((VEQClass*)((void*)_%s))->veqDeallocate((veqToken)veqSelf);\n", k);
    else
        put(s, "   if (doFree) _veqDeallocate((VEQClass%s)((void*)_%s),(veqToken)veqSelf);\n", star(), k);
    for (int i = 0; i < count; ++i) {
        Entry *ancestor = directInitAncestor(s, static_cast<unsigned long>(i));
        if (ancestor == nullptr)
            continue;
        put(s, "#define %s_DeInit_%s_veqDestruct(veqSelf, doFree, ctrl) \\\n", k, nameOf(ancestor));
        // Destructor masks run in reverse: with 3 ancestors, ancestor 0 tests myMask[2].
        put(s, "    if (myMask[%d]&1) \\\n", count - 1 - i);
        put(s, "       ((veqTD_VEQObject_veqDestruct) \\\n");
        put(s, "           ctrl->info->defaultDestruct) \\\n");
        put(s, "               ((VEQObject %s)((void *) veqSelf), 0, ctrl)\n", cxxStar(s));
        if (s->fastInit)
            writeResolveMacro(s, nameOf(ancestor), "veqDestruct", "VEQObject", "veqDestruct");
    }
}

// For each ancestor and copy group, either the Init macro (plus its resolve macro under fast init)
// or two comments saying that neither is available.
void writeAncestorCopyMacros(ClassState *s) {
    const char *k = s->className;
    for (int i = 0; i < ancestorCount(s); ++i) {
        Entry *ancestor = directInitAncestor(s, static_cast<unsigned long>(i));
        if (ancestor == nullptr)
            continue;
        const char *a = nameOf(ancestor);
        for (const AncestorGroup &g : kCopyGroups) {
            if (!groupAvailable(ancestor, g)) {
                put(s, "/* %s_Init_%s_%s is not available */\n", k, a, g.name);
                put(s, "/* __VEQR_%s_%s is not available */\n", a, g.name);
                continue;
            }
            put(s, "#define %s_Init_%s_%s(veqSelf, ctrl, fromObj) \\\n", k, a, g.name);
            put(s, "    if (myMask[%d]&1) \\\n", i);
            put(s, "       ((veqTD_VEQObject_%s) \\\n", g.name);
            writeCall(s, g, ancestor);
            put(s, "               ((VEQObject %s)((void *) veqSelf), ctrl, (VEQObject %s)((void *) fromObj))\n",
                cxxStar(s), cxxStar(s));
            if (s->fastInit)
                writeResolveMacro(s, a, g.name, "VEQObject", g.resolved);
        }
    }
}

// Shadowing a shadow class, and each parent initializer the class does not override, prints an
// error and reports the interruption.
void checkShadow(ClassState *s, Entry *ancestor, Entry **inits, int count) {
    const char *k = s->className;
    const char *d = nameOf(ancestor);
    if (has(ancestor, "shadow")) {
        std::printf("error -- class %s cannot shadow the shadow class %s\n", k, d);
        veqtmrierror(veqtfilePath, 0, kMsgInterruptedAfterErrors);
    }
    for (int p = 0; p < count; ++p) {
        if (overridesName(s->cls, nameOf(inits[p])))
            continue;
        std::printf("error -- shadow class %s must override parent initializer %s::%s\n", k, d, nameOf(inits[p]));
        veqtmrierror(veqtfilePath, 0, kMsgInterruptedAfterErrors);
    }
}

// An override is typed by its owner class, any other initializer by the ancestor.
const char *initializerOwner(Entry *x, Entry *ancestor) {
    return isOverrideMethod(x) ? nameOf(x->u.method.ownerClass) : nameOf(ancestor);
}

void writeAncestorInitializers(ClassState *s) {
    const char *k = s->className;
    veqtfullComment(s->out, "Ancestor_Init Macros");
    for (int i = 0; i < ancestorCount(s); ++i) {
        Entry *ancestor = directInitAncestor(s, static_cast<unsigned long>(i));
        if (ancestor == nullptr)
            continue;
        const char *d = nameOf(ancestor);
        int count = 0;
        // The ancestor's initializers, overrides included, in release order; the list is freed
        // after this ancestor is done.
        Entry **inits = initializerList(ancestor, true, &count);
        put(s, "#define %s_Init_%s_veqDefaultInit(veqSelf, ctrl) \\\n", k, d);
        put(s, "    if (myMask[%d]&1) \\\n", i);
        put(s, "       ((veqTD_VEQObject_veqDefaultInit) \\\n");
        put(s, "           ctrl->info->defaultInit) \\\n");
        put(s, "               ((VEQObject %s)((void *) veqSelf), ctrl)\n", cxxStar(s));
        if (s->fastInit)
            writeResolveMacro(s, d, "veqDefaultInit", "VEQObject", "veqDefaultInit");
        // The ancestor is shadowed when the class's shadow modifier names it.
        bool shadowed = namesClass(s->shadowOf, ancestor);
        if (shadowed && count > 0)
            checkShadow(s, ancestor, inits, count);
        for (int p = 0; p < count; ++p) {
            Entry *x = inits[p];
            if (isAssignmentMethod(x) || isInitializerMethod(x))
                continue;
            const char *o = initializerOwner(x, ancestor);
            const char *n = nameOf(x);
            char *args = veqtshortArgListNew(x, ", ", 0, 1);
            // The method looked up by name gets its id from static data:
            // made once, never freed, the same for every thread.
            bool byName = shadowed || isOverrideMethod(x);
            // The address of this static string "<owner>::<n>" is what the lookup receives as
            // veqId; a shadowed ancestor uses its own name as owner.
            if (byName)
                put(s, "static char *const veqIMN_%s_%s_%s = (char *)\"%s::%s\";\n", k, d, n,
                    shadowed ? d : o, n);
            put(s, "#define %s_Init_%s_%s(%s) \\\n", k, d, n, args);
            put(s, "    if (myMask[%d]&1) \\\n", i);
            put(s, "        ((veqTD_%s_%s) \\\n", o, n);
            // Lookup choice: for a shadowed ancestor, through this class's direct-init class i;
            // for an override, by name on the ancestor's class; otherwise slot p of resolvedInits.
            // Slot p is the position in the ordered list, so the release order decides the index.
            if (shadowed && s->dialect->cxx)
                put(s, "              _%s->_get_veqDirectInitClasses()._buffer[%d]->veqFindSMethodOk(\\\n"
                       "                                (veqId)&veqIMN_%s_%s_%s))\\\n",
                    k, i, k, d, n);
            else if (shadowed)
                put(s, "              _veqFindSMethodOk(__get_veqDirectInitClasses(_%s)._buffer[%d],\\\n"
                       "                                (veqId)&veqIMN_%s_%s_%s))\\\n",
                    k, i, k, d, n);
            else if (isOverrideMethod(x) && s->dialect->cxx)
                put(s, "              _%s->veqFindSMethodOk((veqId)&veqIMN_%s_%s_%s))\\\n", d, k, d, n);
            else if (isOverrideMethod(x))
                put(s, "              _veqFindSMethodOk(_%s,\\\n                                "
                       "(veqId)&veqIMN_%s_%s_%s))\\\n",
                    d, k, d, n);
            else
                put(s, "(%sCClassData.parentMtab->resolvedInits[%d])) \\\n", d, p);
            put(s, "\t\t(%s)\n", args);
            veqtvqfree(args, nullptr);
        }
        // Resolve macros cover every initializer in the list, including the assignment and
        // initializer methods skipped above.
        if (s->fastInit)
            for (int p = 0; p < count; ++p)
                writeResolveMacro(s, d, nameOf(inits[p]), initializerOwner(inits[p], ancestor), nameOf(inits[p]));
        veqtvqfree(inits, nullptr);
    }
}

// An override that the class treats as an initializer.
bool initializerOverride(ClassState *s, Entry *m) {
    // Overrides not owned by VEQObject that are marked init, or whose same-named class modifier
    // lists init.
    if (!isOverrideMethod(m) || sameText(nameOf(m->u.method.ownerClass), "VEQObject"))
        return false;
    return has(m, "init") || listHolds(valueOf(s->cls, nameOf(m)), "init");
}

} // namespace

// Writes the assignment macros first, then the default-initializer, destructor and copy macros,
// then the macros for new initializers and initializer overrides, and finally the ancestor
// initializer macros when any begin macro was written.
void writeSpecialMethodSupport(ClassState *s) {
    veqtfullComment(s->out, "Special Method Support");
    char *parentMtab = veqtstringFmt("(%sCClassData.parentMtab)", s->className);

    bool anyAssignment = false;
    for (Entry *m = s->cls->u.cls.methods; m != nullptr; m = m->u.method.next) {
        int index = specialIndex(nameOf(m));
        // Assignment overrides (index 6 onwards) are flagged and make the assignment macros
        // necessary.
        if (isOverrideMethod(m) && index >= kFirstAssign) {
            s->overrideFlags[index] = 1;
            anyAssignment = true;
        }
    }
    if (anyAssignment)
        writeAssignment(s, parentMtab);

    bool beginWritten = false;
    bool defaultInitSeen = false;
    bool destructSeen = false;
    bool copySeen = false;
    for (Entry *m = s->cls->u.cls.methods; m != nullptr; m = m->u.method.next) {
        int index = specialIndex(nameOf(m));
        if (isOverrideMethod(m) && index >= 0 && index <= kLastInit)
            s->overrideFlags[index] = 1;
        // Only the first default initializer and the first destructor are written. Each copy
        // initializer gets its own begin macro, while the ancestor copy macros are written once.
        if (index == 0 && !defaultInitSeen) {
            defaultInitSeen = true;
            writeBeginInitializer(s, m);
            beginWritten = true;
        } else if (index == 1 && !destructSeen) {
            destructSeen = true;
            writeDestructor(s, parentMtab);
        } else if (index >= kFirstCopy && index <= kLastInit) {
            if (!copySeen)
                veqtfullComment(s->out, "Copy Initializer Macros");
            writeBeginInitializer(s, m);
            if (!copySeen)
                writeAncestorCopyMacros(s);
            copySeen = true;
        }
    }
    veqtvqfree(parentMtab, nullptr);

    // beginWritten ensures the ancestor initializer macros follow whenever any begin-initializer
    // macro was written.
    if (s->initializerCount > 0) {
        veqtfullComment(s->out, "Newly Introduced Initializer Macros");
        for (int i = 0; i < s->initializerCount; ++i)
            writeBeginInitializer(s, s->initializers[i]);
        beginWritten = true;
    }
    bool firstOverride = true;
    for (Entry *m = s->cls->u.cls.methods; m != nullptr; m = m->u.method.next) {
        if (!initializerOverride(s, m))
            continue;
        if (firstOverride)
            veqtfullComment(s->out, "Macros for (non-VEQObject) initializer overrides");
        firstOverride = false;
        writeBeginInitializer(s, m);
        beginWritten = true;
    }
    if (beginWritten)
        writeAncestorInitializers(s);
}

} // namespace veqih
