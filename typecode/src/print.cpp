// Printing of a TypeCode in the form of a tcNew call, piece by piece through
// tciPrintf, so each carrier's print hook decides where the text goes.
#include "tcrecord.h"

namespace {

using namespace veqtc;

// The table is indexed by tag - tk_null, so its order must follow the TCKind values from tk_null
// through tk_Principal.
const char *const kBasicKindNames[] = {"tk_null",  "tk_void",    "tk_short",   "tk_long", "tk_ushort",
                                       "tk_ulong", "tk_float",   "tk_double",  "tk_boolean", "tk_char",
                                       "tk_octet", "tk_any",     "tk_TypeCode", "tk_Principal"};

// This is declared ahead because the struct, union, sequence, array and pointer printers recurse
// into it for nested TypeCodes.
void printTypeCode(TypeCode tc);

void printEnumLabel(TypeCode discriminator, long value) {
    auto *rec = as<TCEnumRec>(discriminator);
    // Enum values start at 1 unless the zero-origin flag is set. With three enumerators and origin
    // 1, value 3 prints enumId[2]. Values 0 and 4 print as plain numbers.
    long first = (discriminator->flags & TCF_ZERO_ORIGIN) ? 0 : 1;
    if (value >= first && value - first < rec->rptCount)
        tciPrintf("(long)%s, ", rec->enumId[value - first]);
    else
        tciPrintf("(long)%ld, ", value);
}

void printLabel(const TCUnionMember &member, TypeCode discriminator) {
    // A default member prints 0L in place of a label, so every member keeps four arguments: flag,
    // label, name and type.
    if (member.labelFlag == TCDEFAULT_CASE) {
        tciPrintf("TCDEFAULT_CASE, 0L, ");
        return;
    }
    tciPrintf("TCREGULAR_CASE, ");
    const TCLabel &label = member.labelValue;
    // The discriminator's kind chooses which label field is read and how. Short labels are cast to
    // signed, and ulong or any other kind prints label.l unsigned.
    switch (tcKind(discriminator, nullptr)) {
    case tk_boolean: tciPrintf(label.c ? "(long)TRUE, " : "(long)FALSE, "); break;
    case tk_char: tciPrintf("(long)'%c', ", label.c); break;
    case tk_short: tciPrintf("%dL, ", static_cast<short>(label.s)); break;
    case tk_ushort: tciPrintf("%uL, ", label.s); break;
    case tk_enum: printEnumLabel(discriminator, static_cast<long>(label.l)); break;
    case tk_long: tciPrintf("%ldL, ", static_cast<long>(label.l)); break;
    default: tciPrintf("%luL, ", label.l); break;
    }
}

void printStruct(TypeCode tc) {
    auto *rec = as<TCStructRec>(tc);
    // The output has the shape of a tcNew argument list. Each member's name comes before its
    // nested TypeCode, and a closing NULL ends the list.
    tciPrintf("tk_struct, \"%s\", ", rec->structName);
    for (long i = 0; i < rec->rptCount; ++i) {
        tciPrintf("\"%s\", ", rec->mbrs[i].mbrName);
        printTypeCode(rec->mbrs[i].mbrTc);
        tciPrintf(", ");
    }
    tciPrintf("NULL");
}

void printUnion(TypeCode tc) {
    auto *rec = as<TCUnionRec>(tc);
    tciPrintf("tk_union, \"%s\", ", rec->unionName);
    printTypeCode(rec->swTc);
    tciPrintf(", ");
    for (long i = 0; i < rec->rptCount; ++i) {
        printLabel(rec->mbrs[i], rec->swTc);
        tciPrintf("\"%s\", ", rec->mbrs[i].mbrName);
        printTypeCode(rec->mbrs[i].mbrTc);
        tciPrintf(", ");
    }
    tciPrintf("NULL");
}

void printEnum(TypeCode tc) {
    auto *rec = as<TCEnumRec>(tc);
    // The zero-origin marker is printed as a C comment, so the printed call keeps its argument
    // list unchanged.
    if (tc->flags & TCF_ZERO_ORIGIN)
        tciPrintf("/*Zero Origin Enum*/");
    tciPrintf("tk_enum, \"%s\", ", rec->enumName);
    for (long i = 0; i < rec->rptCount; ++i)
        tciPrintf("\"%s\", ", rec->enumId[i]);
    tciPrintf("NULL");
}

void printKind(TypeCode tc) {
    switch (tc->tag) {
    case tk_objref: tciPrintf("tk_objref, \"%s\"", as<TCObjrefRec>(tc)->interfaceId); break;
    case tk_string: tciPrintf("tk_string, %ld", as<TCStringRec>(tc)->maxBound); break;
    case tk_struct: printStruct(tc); break;
    case tk_union: printUnion(tc); break;
    case tk_enum: printEnum(tc); break;
    case tk_sequence:
    case tk_array:
        tciPrintf(tc->tag == tk_sequence ? "tk_sequence, " : "tk_array, ");
        printTypeCode(as<TCSequenceRec>(tc)->tc);
        tciPrintf(", %ld", as<TCSequenceRec>(tc)->maxBound);
        break;
    case tk_pointer:
        tciPrintf("tk_pointer, ");
        printTypeCode(as<TCPointerRec>(tc)->tc);
        break;
    case tk_self: tciPrintf("tk_self, \"%s\"", as<TCSelfRec>(tc)->selfName); break;
    case tk_foreign: {
        auto *rec = as<TCForeignRec>(tc);
        tciPrintf("tk_foreign, \"%s\", \"%s\", %ld", rec->typeName, rec->context, rec->length);
        break;
    }
    default:
        // This range check keeps kBasicKindNames from being indexed out of bounds. Unknown tags
        // print an error text instead.
        if (tc->tag >= tk_null && tc->tag <= tk_Principal)
            tciPrintf("%s", kBasicKindNames[tc->tag - tk_null]);
        else
            tciPrintf("<Error - unknown tag: %d>", static_cast<int>(tc->tag));
        break;
    }
}

void printTypeCode(TypeCode tc) {
    if (!tc) {
        // A NULL TypeCode prints as NULL, so a nested NULL member type still completes its
        // argument.
        tciPrintf("NULL");
        return;
    }
    tciPrintf("TypeCodeNew (");
    // TypeCodes without the allocated flag are marked as constants. The alignment is shown only
    // when it was set explicitly.
    if (!(tc->flags & TCF_ALLOCATED))
        tciPrintf("/*constant*/ ");
    if (tc->flags & TCF_ALIGNED)
        tciPrintf("/* align=%hd */ ", tc->align);
    printKind(tc);
    tciPrintf(")");
}

} // namespace

extern "C" void tcPrint(TypeCode tc, Environment *) {
    printTypeCode(tc);
    // The newline is printed only at the top level, so nested TypeCodes stay on one line.
    tciPrintf("\n");
}
