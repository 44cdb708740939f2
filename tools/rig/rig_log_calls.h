// The platform log: every call the program makes recorded in RIG_DIR/logcalls,
// one line each, then passed on to the platform's log library.
#ifndef KESTREL_TOOLS_RIG_RIG_LOG_CALLS_H
#define KESTREL_TOOLS_RIG_RIG_LOG_CALLS_H

namespace rig {

// Creates RIG_DIR/logcalls afresh.
void log_calls_open();

}  // namespace rig

#endif  // KESTREL_TOOLS_RIG_RIG_LOG_CALLS_H
