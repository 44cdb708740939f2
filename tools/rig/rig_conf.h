// rig.conf: its directives, each handed to the part of the rig it configures,
// and the refusal of every directive, word or combination the rig cannot use.
#ifndef KESTREL_TOOLS_RIG_RIG_CONF_H
#define KESTREL_TOOLS_RIG_RIG_CONF_H

namespace rig {

// Reads RIG_DIR/rig.conf (absent: every default).
void load_conf();
// What the directives ask of the stream loaded after them: a signal_at cycle
// the stream reaches; no start_ns or work_ns with time stamps.
void check_conf_against_stream();

}  // namespace rig

#endif  // KESTREL_TOOLS_RIG_RIG_CONF_H
