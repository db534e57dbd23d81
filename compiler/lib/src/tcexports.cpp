// Entry points for emitters to veqc's own copy of the TypeCode functions,
// so that a plug-in reaches the copy bound to the compile's allocator.
#include "veqttc.h"

short veqttcAlignment(TypeCode tc, Environment *ev) {
    return tcAlignment(tc, ev);
}

long veqttcSize(TypeCode tc, Environment *ev) {
    return tcSize(tc, ev);
}

TCKind veqttcKind(TypeCode tc, Environment *ev) {
    return tcKind(tc, ev);
}

void veqttcPrint(TypeCode tc, Environment *ev) {
    tcPrint(tc, ev);
}

_IDL_SEQUENCE_string veqttcSeqFromListString(const char *list) {
    return tcSeqFromListString(list);
}
