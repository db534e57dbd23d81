// The factory side of reading: CosStream::StreamableFactory, whose
// creation is abstract here, and CosLifeCycle::FactoryFinder, which
// readers are handed and which adds nothing of its own.
#define VEQ_SourceUnit "factory"
#define CosStream_StreamableFactory_Class_Source
#define CosLifeCycle_FactoryFinder_Class_Source
#include "cosstrm.xih"

#include "report.h"
#include "veqestrm.h"

VEQ_Scope CosStream_Streamable *VEQLINK CosStream_StreamableFactorycreate_uninitialized(
    CosStream_StreamableFactory *, Environment *ev)
{
    CosStream_StreamableFactoryMethodDebug("CosStream_StreamableFactory", "create_uninitialized");
    STREAM_RAISE(ev, VEQSTREAM_METHOD_IS_ABSTRACT);
    return nullptr;
}
