// The C++ implementation-binding emitter's fixture of Shadow (inits.idl),
// built as its class's source.
#define Shadow_Class_Source
#include "inits_impl.c"
