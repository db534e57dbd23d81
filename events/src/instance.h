// The event manager's one instance, which the library holds from load to
// unload.
#ifndef VEQDEM_INSTANCE_H
#define VEQDEM_INSTANCE_H

class VEQDEventMgr;

namespace veqdem {

// Whether destroying manager ends the engine.
bool endsEngine(VEQDEventMgr *manager);

} // namespace veqdem

#endif // VEQDEM_INSTANCE_H
