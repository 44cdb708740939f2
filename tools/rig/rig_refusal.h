// Refusing what the rig cannot use: one line on standard error naming where it
// was found, and exit status RIG_EXIT_REFUSED before the program's code runs.
#ifndef KESTREL_TOOLS_RIG_RIG_REFUSAL_H
#define KESTREL_TOOLS_RIG_RIG_REFUSAL_H

#include <stdint.h>

namespace rig {

// Where a refused input was found: a file of the rig directory (null: the
// directory itself) and its line (0: the file as a whole).
struct Place {
    const char *file;
    int64_t line;
};

// Stops the process at once with RIG_EXIT_REFUSED after one line on standard
// error: "rig: DIR/FILE:LINE: WHAT 'TOKEN'" (no place when at is null, no token
// when token is null).
[[noreturn]] void refuse(const Place *at, const char *what, const char *token);

// "WHAT NUMBER 'TOKEN'": for a capacity or a count the input missed.
[[noreturn]] void refuse_beyond(const Place *at, const char *what, int64_t limit,
                                const char *token);

}  // namespace rig

#endif  // KESTREL_TOOLS_RIG_RIG_REFUSAL_H
