// The C++ implementation-binding emitter's fixture of Leaf (inits.idl),
// built as its class's source.
#define Leaf_Class_Source
#include "inits_impl.c"
