#pragma once

#include <cstddef>

// The program that links failing_allocation.cpp gets a global operator new that can be told to fail once, as
// an exhausted memory would, to drive every path an allocation failure can take.

// The allocation `n` allocations from now (0: the very next one) throws std::bad_alloc.
void failAllocationAfter(std::size_t n);
// Stops counting; true when the allocation chosen did fail.
bool stopFailingAllocations();
