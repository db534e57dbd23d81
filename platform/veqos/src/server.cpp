// veqOS::Server in the object-services stand-in: the objects a process
// serves, each registered and then made ready. Nothing reaches them from
// outside yet; the record is what the process's own code can ask.
#define VEQ_SourceUnit "server"
#define veqOS_Server_Class_Source
#include "veqos.xih"

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

namespace {

using Served = std::vector<std::pair<VEQObject *, bool>>; // object, ready

// The table is reached through the server's objects field, made in veqInit and freed in veqUninit;
// if that allocation failed it is null, and every method below then does nothing or answers 0.
Served *served(veqOS_Server *self) {
    return static_cast<Served *>(veqOS_ServerGetData(self)->objects);
}

// A linear search by identity; the table holds each object at most once, since register_object
// skips one already present.
Served::iterator find(Served &table, VEQObject *obj) {
    return std::find_if(table.begin(), table.end(), [obj](const auto &entry) { return entry.first == obj; });
}

} // namespace

VEQ_Scope void VEQLINK veqOS_ServerveqInit(veqOS_Server *veqSelf)
{
    veqOS_ServerMethodDebug("veqOS_Server", "veqInit");
    veqOS_ServerGetData(veqSelf)->objects = new (std::nothrow) Served;
}

VEQ_Scope void VEQLINK veqOS_ServerveqUninit(veqOS_Server *veqSelf)
{
    veqOS_ServerMethodDebug("veqOS_Server", "veqUninit");
    delete served(veqSelf);
    veqOS_ServerGetData(veqSelf)->objects = nullptr;
}

VEQ_Scope void VEQLINK veqOS_Serverregister_object(veqOS_Server *veqSelf, Environment *, VEQObject *obj)
{
    veqOS_ServerMethodDebug("veqOS_Server", "register_object");
    Served *table = served(veqSelf);
    // A new entry starts not ready; registering an object that is already present leaves its ready
    // flag as it was.
    if (table != nullptr && obj != nullptr && find(*table, obj) == table->end())
        table->emplace_back(obj, false);
}

VEQ_Scope void VEQLINK veqOS_Serverunregister_object(veqOS_Server *veqSelf, Environment *, VEQObject *obj)
{
    veqOS_ServerMethodDebug("veqOS_Server", "unregister_object");
    Served *table = served(veqSelf);
    if (table == nullptr)
        return;
    auto at = find(*table, obj);
    // An object is removed whether or not it was made ready; an unknown one is ignored.
    if (at != table->end())
        table->erase(at);
}

VEQ_Scope void VEQLINK veqOS_Serverobject_ready(veqOS_Server *veqSelf, Environment *, VEQObject *obj)
{
    veqOS_ServerMethodDebug("veqOS_Server", "object_ready");
    Served *table = served(veqSelf);
    if (table == nullptr)
        return;
    auto at = find(*table, obj);
    // Only a registered object can become ready; object_ready on any other changes nothing.
    if (at != table->end())
        at->second = true;
}

VEQ_Scope long VEQLINK veqOS_Serverobject_state(veqOS_Server *veqSelf, Environment *, VEQObject *obj)
{
    veqOS_ServerMethodDebug("veqOS_Server", "object_state");
    Served *table = served(veqSelf);
    if (table == nullptr)
        return 0;
    auto at = find(*table, obj);
    // Answers 0 for an unknown object, 1 for registered, 2 for registered and ready.
    return at == table->end() ? 0 : at->second ? 2 : 1;
}
