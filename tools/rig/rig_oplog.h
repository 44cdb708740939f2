// The operation log: one line per node open and close and per data-file
// operation, "VERB NAME [DETAIL] = RESULT".
#ifndef KESTREL_TOOLS_RIG_RIG_OPLOG_H
#define KESTREL_TOOLS_RIG_RIG_OPLOG_H

#include <stdint.h>

namespace rig {

// Creates RIG_DIR/oplog afresh.
void oplog_open();
// "verb name [detail] = result"; detail may be null.
void oplog(const char *verb, const char *name, const char *detail, int64_t result);

}  // namespace rig

#endif  // KESTREL_TOOLS_RIG_RIG_OPLOG_H
