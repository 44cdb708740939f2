// The stream: one scripted sample per cycle, read and checked whole before the
// program starts, kept outside the process's heap.
#ifndef KESTREL_TOOLS_RIG_RIG_STREAM_H
#define KESTREL_TOOLS_RIG_RIG_STREAM_H

#include <stdint.h>

namespace rig {

constexpr int kAxes = 9;

// One cycle of the stream.
struct StreamLine {
    int64_t clock_ns;  // with time stamps: CLOCK_MONOTONIC during this cycle
    int32_t values[kAxes];
    uint16_t failing_axes;  // bit per column whose query fails ("x")
};

// Reads RIG_DIR/stream (absent: no cycles).
void load_stream();
// The number of cycles.
int64_t stream_length();
// The lines carry time stamps.
bool stream_stamped();
// Cycle k's line (from 0); null at and beyond the end.
const StreamLine *stream_line(int64_t cycle);

}  // namespace rig

#endif  // KESTREL_TOOLS_RIG_RIG_STREAM_H
