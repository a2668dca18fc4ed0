// Replaced global allocation functions for the allocation-failure tests: when armed, the
// n-th allocation of the calling thread fails. They live in their own file so that the
// compiler never sees a replaced operator delete inlined next to a new expression.
#pragma once

namespace sinktest {

// The allocation after the next `n` on this thread fails; other threads are never affected.
void ArmAllocationFailure(long n);
// Disarms the countdown; true when it had not reached its failing allocation.
bool DisarmAllocationFailure();

} // namespace sinktest
