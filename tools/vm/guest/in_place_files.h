// The daemon's two saves written in place, as a literal reading of the file
// format's text has them: the calibration through fopen("w+") (truncate, then
// write), the fusion state through open(O_WRONLY | O_CREAT) and one write over
// the old bytes, neither synced. fusiond does not use these; the save loop runs
// them to show that the power-cut check catches a save that is not crash-safe.
#ifndef KESTREL_TOOLS_VM_GUEST_IN_PLACE_FILES_H
#define KESTREL_TOOLS_VM_GUEST_IN_PLACE_FILES_H

#include <stddef.h>
#include <stdint.h>

int in_place_save_calibration(int32_t x, int32_t y, int32_t z, int32_t level);
int in_place_save_fusion_state(const void *buffer, size_t length);

#endif  // KESTREL_TOOLS_VM_GUEST_IN_PLACE_FILES_H
