// Saves with one safeguard of the daemon's save taken out, each a fault the
// crash-state check must catch (or, where the file system covers for it, must
// say why it cannot): the replacement without an fsync of the new file, the
// replacement without an fsync of the directory, and the write in place with
// O_TRUNC and both fsyncs (a pause between the truncation and the write, as when
// the thread is descheduled there). fusiond does not use these.
#ifndef KESTREL_TOOLS_VM_GUEST_PLANTED_SAVES_H
#define KESTREL_TOOLS_VM_GUEST_PLANTED_SAVES_H

#include <stddef.h>

enum PlantedSave { PLANTED_NO_FILE_FSYNC, PLANTED_NO_DIR_FSYNC, PLANTED_IN_PLACE_FSYNC };

// Writes length bytes of data as path's new content the planted way; the
// replacements go through path + ".tmp" as the daemon's do. 0 or -1.
int planted_save(PlantedSave fault, const char *path, const void *data, size_t length);

#endif  // KESTREL_TOOLS_VM_GUEST_PLANTED_SAVES_H
