// The C++ implementation-binding emitter's fixture of Holder (special.idl),
// built as its class's source.
#define Holder_Class_Source
#include "special_impl.cpp"
