// The diamond's classes in C++: their attribute procedures are the binding's.
#define VEQ_Module_diamond_Source
#include "diamond.xih"
