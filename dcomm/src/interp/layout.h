// The members of a laid-out struct as the walker moves them: runs of
// primitive members (nested structs of them and small arrays of them
// flattened in) move in one step, strings between them in the same pass,
// and every other member is walked on its own. A layout is made from the
// descriptor when a walk meets the struct, once for all the elements of an
// array or sequence, and lives in the walker's frame.
#ifndef VEQDCOMM_LAYOUT_H
#define VEQDCOMM_LAYOUT_H

#include "interp.h"

namespace interp {

// One primitive member of a run: where it lies in the struct and its
// opcode (1 to 10).
struct LayoutField {
    uint32_t offset;
    uint8_t op;
};

struct LayoutStep {
    enum Kind : uint8_t { Run, String, Member };
    Kind kind;
    uint8_t first;             // Run: its fields
    uint8_t count;
    uint32_t offset;           // String, Member: where the member lies
    uint32_t bound;            // String: its bound, 0 for none
    const unsigned char *tdc;  // String, Member: the member's descriptor
    uint16_t lengthAt[8];      // Run: its wire bytes by where it starts, mod 8
};

struct Layout {
    static constexpr unsigned kMostFields = 64;
    static constexpr unsigned kMostSteps = 12;
    const unsigned char *tdc; // the struct, for the type stack
    bool flagged;
    bool members;             // has Member steps: the struct goes on the type stack
    uint32_t size;
    uint8_t stepCount;
    uint8_t fieldCount;
    LayoutStep steps[kMostSteps];
    LayoutField fields[kMostFields];
};

// The layout of a laid-out struct (opcode 12); false when the struct has
// more members than a layout holds, and is walked member by member.
bool layoutOf(const unsigned char *tdc, bool flagged, Layout *layout);
// Walks one struct of the layout at data; the position after it.
char *walkLayout(InterpState *st, const Layout &layout, char *data);
// Walks count structs of the layout, each elementSize bytes apart; those
// from freshFrom on fill storage just allocated.
void walkLayoutElements(InterpState *st, const Layout &layout, uint32_t elementSize, char *data,
                        unsigned long count, unsigned long freshFrom);
// Whether values of the descriptor (plain) hold no pointer: storage that
// a walk fills with them needs no zeroing first. Nesting deeper than a
// layout flattens counts as holding some.
bool holdsNoPointers(const unsigned char *tdc, int depth = 0);

} // namespace interp

#endif
