// The layouts of the root classes' methods. Their rows, written with
// "veqboot", carry redispatch and apply stubs in place of method
// information, so each layout is read here from the method's procedure type
// in the root bindings; the build lists the methods (rootsigs.inc).
#include "methodlayout.h"

#include <cstring>
#include <type_traits>

namespace veqk {
namespace {

template <class R, class... A>
MethodLayout layoutOfType(R (*)(A...)) {
    static_assert(!(std::is_floating_point_v<A> || ...), "the root methods take no floating-point arguments");
    static const veqMethodInfo info = {0, static_cast<long>(sizeof(void *) * sizeof...(A)), nullptr};
    MethodLayout layout;
    layout.info = &info;
    if constexpr (std::is_void_v<R>) {
        layout.result = ResultClass::None;
    } else if constexpr (std::is_class_v<R>) {
        // The root classes return sequences: integer words, too large for
        // registers.
        static_assert(sizeof(R) % sizeof(void *) == 0, "a root struct result is made of words");
        layout.result = ResultClass::Struct;
        layout.resultSize = sizeof(R);
        layout.resultInMemory = sizeof(R) > 2 * sizeof(void *);
        for (uint32_t at = 0; !layout.resultInMemory && at < sizeof(R); at += sizeof(void *))
            layout.members.push_back({SlotClass::Integer, at});
    } else {
        static_assert(!std::is_floating_point_v<R>, "the root methods return no floating-point value");
        layout.result = sizeof(R) == 1   ? ResultClass::Integer1
                        : sizeof(R) == 2 ? ResultClass::Integer2
                        : sizeof(R) == 4 ? ResultClass::Integer4
                                         : ResultClass::Integer8;
    }
    return layout;
}

struct RootLayout {
    const char *name;
    MethodLayout (*make)();
};

#define VEQK_ROOT_METHOD(cls, method) \
    {#method, [] { return layoutOfType(static_cast<veqTD_##cls##_##method>(nullptr)); }},
const RootLayout kRootLayouts[] = {
#include "rootsigs.inc"
};
#undef VEQK_ROOT_METHOD

} // namespace

bool rootLayout(const char *name, MethodLayout &layout) {
    for (const RootLayout &r : kRootLayouts) {
        if (std::strcmp(r.name, name) == 0) {
            layout = r.make();
            return true;
        }
    }
    return false;
}

} // namespace veqk
