// A program's own socket transport class: it counts the reads begun on it
// and leaves the rest to the library's class.
#define TestTipVariant_Class_Source
#include "tipvariant.xih"

VEQ_Scope void VEQLINK variant_begin_read(TestTipVariant *veqSelf, Environment *ev, octet kind) {
    ++TestTipVariantGetData(veqSelf)->reads_begun;
    TestTipVariant_parent_VEQDtip_IPTransport_begin_read(veqSelf, ev, kind);
}
