// veqOS::ServiceBase in the object-services stand-in: a parent with no
// behaviour of its own yet.
#define VEQ_SourceUnit "servbase"
#define veqOS_ServiceBase_Class_Source
#include "veqos.xih"
