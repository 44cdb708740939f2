// Heap-free text for the rig: words and numbers appended to fixed buffers, the
// way everything the rig writes is formatted inside the process under test.
#ifndef KESTREL_TOOLS_RIG_RIG_TEXT_H
#define KESTREL_TOOLS_RIG_RIG_TEXT_H

#include <stddef.h>
#include <stdint.h>

namespace rig {

// Appends text at out[at], always NUL-terminated within size; the new end.
size_t append(char *out, size_t size, size_t at, const char *text);
// Appends value in decimal.
size_t append_int(char *out, size_t size, size_t at, int64_t value);
// The last component of path.
const char *basename_of(const char *path);

}  // namespace rig

#endif  // KESTREL_TOOLS_RIG_RIG_TEXT_H
