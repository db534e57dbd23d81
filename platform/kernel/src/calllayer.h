// The kernel's native call layer: calling a procedure with arguments read
// from a va_list, and making procedures at run time that gather their
// arguments into a va_list for a handler (redispatch and proxy stubs). The
// host ABI is libffi's business; this layer knows only the method
// information that generated bindings carry and the one va_list
// construction shared with the argument-list builder.
//
// Arguments travel in 8-byte slots: every integer or pointer takes one, a
// double one, and a float travels in a list as a double (narrowed for the
// call, widened by a capture stub). Slot 0 of a method is its receiver.
#ifndef VEQ_KERNEL_CALLLAYER_H
#define VEQ_KERNEL_CALLLAYER_H

#include "veq.h"

#include <cstdint>
#include <span>

namespace veqcall {

// The most slots one layout takes.
constexpr size_t kMaxSlots = 128;

enum class SlotClass : unsigned char { Integer, Double, Float };

// How a procedure hands back its result. IntegerN is an integer (or a
// struct that travels as one) of N bytes; Struct is a struct described by
// size and members; StructInMemory is a struct of unknown size that the
// caller's result place receives through the hidden pointer.
enum class ResultClass : unsigned char { None, Integer1, Integer2, Integer4, Integer8, Float, Double, Struct, StructInMemory };

// A scalar member of a struct result, at its byte offset; nested structs
// and arrays are given by their scalar members, unions by all of theirs.
struct StructMember {
    SlotClass memberClass;
    uint32_t offset;
};

struct ResultShape {
    ResultClass resultClass;
    uint32_t size = 0;                   // Struct only: the struct's size
    std::span<const StructMember> members = {}; // Struct only
};

// A call layout: the slots and the result, prepared once for the host ABI.
// Layouts are interned and live as long as the process: the same
// signature always gives the same pointer, which callers may keep.
struct Layout;

// The layout of a method from its method information: the argument size in
// slots, the float map's doubles and floats, the result kind. NULL or -1
// information is a method with only its receiver and an integer result.
// Without a shape, kinds 10 and 12 are integers of 1 and 2 bytes, 14 an
// 8-byte integer and 8 a struct returned in memory; a shape replaces the
// result that the kind gives (a caller that knows the result's type: a
// 4-byte struct under kind 0, a void result, a struct's size and members).
// NULL when the information is malformed or needs more than kMaxSlots.
const Layout *layoutOf(const veqMethodInfo *info, const ResultShape *result = nullptr);

// The layout of explicit slots and result; NULL when malformed.
const Layout *layoutOf(std::span<const SlotClass> slots, const ResultShape &result);

// Calls procedure with the layout's arguments read from list through a copy
// (list itself is not advanced) and stores the result at result in exactly
// its size; a NULL result place drops it. False (and no call) for a NULL
// layout or procedure, or a struct of unknown size without a result place.
bool apply(const Layout *layout, veqMethodProc *procedure, void *result, va_list list);

// What a capture stub calls: its context, the place for the result (zeroed
// first, so a handler that writes nothing returns 0) and a va_list of the
// stub's arguments, the receiver first.
typedef void (*CaptureHandler)(void *context, void *result, va_list list);

// A procedure of the layout's signature that calls handler(context, result
// place, list of its arguments) and returns what the handler put in the
// result place. NULL when the layout is NULL or memory is exhausted.
veqMethodProc *makeCaptureStub(const Layout *layout, CaptureHandler handler, void *context);

// Releases a stub that makeCaptureStub made; nothing for NULL or a
// procedure it did not make. No call may be running in the stub.
void freeCaptureStub(veqMethodProc *stub);

} // namespace veqcall

#endif // VEQ_KERNEL_CALLLAYER_H
