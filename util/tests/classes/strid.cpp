// TestStringId, implemented in C++ through its implementation binding: it
// compares texts with the one it knows and leaves everything else to
// VEQUTStringId.
#define TestStringId_Class_Source
#include "strid.xih"

#include <cstring>

VEQ_Scope boolean VEQLINK vequtEqualsString(TestStringId *, Environment *, string text)
{
    return text != nullptr && std::strcmp(text, "known") == 0;
}
