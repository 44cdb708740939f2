// The rig's start and end in the process under test: reading the rig directory
// before the program's own code runs, and writing what was captured when the
// process stops.
#ifndef KESTREL_TOOLS_RIG_RIG_SESSION_H
#define KESTREL_TOOLS_RIG_RIG_SESSION_H

namespace rig {

// Every interposed call makes it first; the first one reads the rig directory.
void rig_init();
// RIG_DIR was given: the rig redirects, scripts and captures.
bool rig_active();
// The rig directory ("" when not active).
const char *rig_dir();
// Opens a file of the rig directory with the real open (close-on-exec, 0666).
int open_rig_file(const char *name, int flags);

// Writes the captured reports still buffered and the stats file.
void write_stats();
// Ends the process with status 0 after writing what it captured.
[[noreturn]] void stop_process();

}  // namespace rig

#endif  // KESTREL_TOOLS_RIG_RIG_SESSION_H
