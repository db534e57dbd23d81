// The C++ peer of the object-model benchmark: a virtual function whose
// class the caller does not see, so the call stays virtual.
#include "objmodel_bench.h"

namespace {

class Counter final : public Bumper {
public:
    long bump(long n) override {
        count_ += n;
        return count_;
    }

private:
    long count_ = 0;
};

} // namespace

Bumper *makeBumper() {
    return new Counter;
}
