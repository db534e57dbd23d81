// Resolution without thunks: the procedure a token names for an object, a
// class or a class's parent, and the part a data token names; each reads
// the token's record and the table, no search and no lock. A parent's
// procedure that is its redispatch stub resolves to the procedure the stub
// stands for, so a parent call never comes back to veqDispatch.
#include "objmodel.h"
#include "thunks.h"

using namespace veqk;

extern "C" {

veqMethodProc *VEQLINK veqResolve(veqObjectRef obj, veqMToken mToken) {
    if (obj == nullptr)
        return nullptr;
    return procedureOf(*reinterpret_cast<MethodTable **>(obj), reinterpret_cast<const void *>(mToken));
}

veqMethodProc *VEQLINK veqClassResolve(veqClassRef cls, veqMToken token) {
    ClassRecord *c = recordOf(reinterpret_cast<VEQAny *>(cls));
    return c != nullptr ? procedureOf(c->table, reinterpret_cast<const void *>(token)) : nullptr;
}

veqMethodProc *VEQLINK veqParentNumResolve(veqMethodTabs parentMtab, int parentNumber, veqMToken token) {
    if (parentMtab == nullptr || parentMtab->parentMtabs == nullptr || parentNumber < 1 ||
        parentMtab->cib == nullptr || parentNumber > parentMtab->cib->numParents)
        return nullptr;
    const auto *table = reinterpret_cast<const MethodTable *>(parentMtab->parentMtabs[parentNumber - 1]);
    if (table == nullptr)
        return nullptr;
    veqMethodProc *procedure = procedureOf(table, reinterpret_cast<const void *>(token));
    return procedure != nullptr ? pastStubs(table->record, methodOfToken(reinterpret_cast<const void *>(token)), procedure) : nullptr;
}

veqMethodProc *VEQLINK veqPCallResolve(veqObjectRef self, veqClassRef cls, veqMToken token) {
    (void)self;
    ClassRecord *c = recordOf(reinterpret_cast<VEQAny *>(cls));
    if (c == nullptr)
        return nullptr;
    for (const ClassRecord *p : c->parents)
        if (veqMethodProc *procedure = procedureOf(p->table, reinterpret_cast<const void *>(token)))
            return pastStubs(p, methodOfToken(reinterpret_cast<const void *>(token)), procedure);
    return nullptr;
}

void *VEQLINK veqDataResolve(veqObjectRef obj, veqDToken dataToken) {
    const ThunkRecord *r = thunkRecord(dataToken, kDataThunk);
    if (obj == nullptr || r == nullptr)
        return nullptr;
    const MethodTable *table = *reinterpret_cast<MethodTable **>(obj);
    if (r->classSerial >= table->numEntries || table->entries[r->classSerial].block == nullptr)
        return nullptr;
    return reinterpret_cast<char *>(obj) + table->entries[r->classSerial].dataOffset +
           static_cast<intptr_t>(r->slotOffset);
}

} // extern "C"
