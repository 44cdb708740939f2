// Allocation counting: every heap allocation the program makes, at start-up
// and per cycle (cycles that write a data file counted apart).
#ifndef KESTREL_TOOLS_RIG_RIG_ALLOCATIONS_H
#define KESTREL_TOOLS_RIG_RIG_ALLOCATIONS_H

#include <stdint.h>

namespace rig {

struct AllocationCounts {
    int64_t startup;
    int64_t cycles;  // in cycles without a data-file write
    int64_t max_cycle;
    int64_t save_cycles;
    int64_t save_cycle_allocs;
};

// Finds the real allocator (allocations made meanwhile come from a small arena).
void resolve_allocator();
// Allocations between pause and resume are the rig's own and not counted.
void allocations_pause();
void allocations_resume();
// The current cycle wrote a data file.
void allocations_note_data_write();
// A sleep ends the current cycle.
void allocations_end_cycle();
AllocationCounts allocation_counts();

}  // namespace rig

#endif  // KESTREL_TOOLS_RIG_RIG_ALLOCATIONS_H
