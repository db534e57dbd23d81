// How a method's procedure is called: its argument slots (the method
// information) and how its result comes back. A new-method row gives them in
// one of three ways: its own method information (-1: the receiver only, an
// integer result), or a marshal plan that carries the information in its row
// chain (flag 8) or travels inline (flag 24: the receiver only). With a plan
// the result is read from the plan's result entry, a struct with its size and
// scalar members; without one, a result that the information calls a struct
// of another size than 1, 2, 4 or 8 bytes is taken as returned through memory.
#ifndef VEQ_KERNEL_METHODLAYOUT_H
#define VEQ_KERNEL_METHODLAYOUT_H

#include "veq.h"

#include "calllayer.h"

#include <cstdint>
#include <vector>

namespace veqk {

using veqcall::ResultClass;
using veqcall::SlotClass;
using veqcall::StructMember;

struct MethodLayout {
    const veqMethodInfo *info = nullptr; // NULL: the receiver only
    ResultClass result = ResultClass::Integer8;
    uint32_t resultSize = 0;            // of a Struct
    std::vector<StructMember> members; // of a Struct small enough to have them matter
    bool resultInMemory = false;        // the caller passes the place for the result

    // The result as the call layer takes it; valid while the layout lives.
    veqcall::ResultShape shape() const { return {result, resultSize, members}; }
};

// The plan flags of a new-method row.
constexpr long kPlanInRows = 8;
constexpr long kPlanInline = 24;

// The layout of a method from its new-method row.
MethodLayout layoutOfRow(const veqMethodDefn &row);

// The layout of a root class's method, named name, read from its procedure
// type; false for a name that no root class has.
bool rootLayout(const char *name, MethodLayout &layout);

} // namespace veqk

#endif // VEQ_KERNEL_METHODLAYOUT_H
