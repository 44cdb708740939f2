// Runs fusiond's start-up and cycles with a stretch of cycles that find no
// compass offsets, which the daemon itself never meets (its start-up always sets
// offsets): the rig tests use it to show that such cycles leave the fusion stage
// alone.
//
//   cycle_probe WAIT    start-up, WAIT cycles without offsets, then cycles with
//                       the offsets (-35, 180, 420) until the rig stops it
#include <cstdio>
#include <cstdlib>

#include "compass.h"
#include "main_loop.h"

namespace {

constexpr int16_t kOffsets[3] = {-35, 180, 420};  // counts

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: cycle_probe WAIT\n");
        return 2;
    }
    const int wait = std::atoi(argv[1]);
    daemon_start();
    // Clears the offsets: the next cycles end before the fusion step.
    daemon_configure_libraries();
    for (int i = 0; i < wait; ++i) {
        daemon_cycle();
    }
    compass_set_offsets(kOffsets[0], kOffsets[1], kOffsets[2]);
    for (;;) {
        daemon_cycle();
    }
}
