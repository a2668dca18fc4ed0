// Replaced global allocation functions: see allocationhooks.h.
#include "allocationhooks.h"

#include <cstdlib>
#include <new>

namespace {

// The calling thread's allocation countdown: when armed, the allocation that brings it to
// zero fails. Other threads are never affected.
thread_local long t_allocationsLeft = -1;

// Post-decrement tests the old value: armed with 2, two calls see 2 and 1 and succeed, the third
// sees 0 and fails, leaving -1, so the countdown disarms itself after one failure.
bool ShouldFail() {
    if (t_allocationsLeft < 0) {
        return false;
    }
    return t_allocationsLeft-- == 0;
}

void* Allocate(std::size_t size) {
    // malloc(0) may return null, which the callers would take for a failed allocation.
    return std::malloc(size == 0 ? 1 : size);
}

} // namespace

void* operator new(std::size_t size) {
    void* p = ShouldFail() ? nullptr : Allocate(size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}
void* operator new[](std::size_t size) {
    // Counts once, inside the scalar form, which also does the throwing.
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return ShouldFail() ? nullptr : Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return ShouldFail() ? nullptr : Allocate(size);
}
void operator delete(void* p) noexcept {
    // Pairs with the malloc in Allocate; every delete form here must release the same way.
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

namespace sinktest {

void ArmAllocationFailure(long n) {
    t_allocationsLeft = n;
}

bool DisarmAllocationFailure() {
    // Zero still means a failure is pending; once it has fired, or if never armed, the value is
    // negative.
    const bool notReached = t_allocationsLeft >= 0;
    t_allocationsLeft = -1;
    return notReached;
}

} // namespace sinktest
