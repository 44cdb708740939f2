// Reading the rig's input files (rig.conf and the stream): regular files only,
// line by line, word by word, numbers in the one form the protocol allows;
// whatever else is refused.
#ifndef KESTREL_TOOLS_RIG_RIG_READER_H
#define KESTREL_TOOLS_RIG_RIG_READER_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "rig_refusal.h"

namespace rig {

constexpr size_t kTokenBytes = 64;  // longest word of rig.conf or the stream, + NUL

// The rest of one line and where it is.
struct LineReader {
    const char *p;
    const char *end;
    Place at;
};

// Opens file (a Place of the whole file) for reading, or returns -1 when it
// does not exist; refuses one that cannot be opened or is not a regular file.
int open_rig_input(const Place *file);

// The next blank-separated word into out. False at the end of the line and at
// a word starting with '#', which comments out the rest of the line. A word too
// long for out is refused.
bool next_token(LineReader *r, char *out, size_t size);

// Nothing may follow the last word a line needs.
void need_end(LineReader *r);

// A decimal integer in [min, max]: an optional '-' and digits, nothing else.
bool parse_decimal(const char *text, int64_t min, int64_t max, int64_t *out);

// The next word as a number in [min, max]; what says what the number is.
int64_t need_number(LineReader *r, const char *what, int64_t min, int64_t max);

// Calls line(reader) for every line of text (a last line without '\n' included).
template <typename LineFn>
void for_each_line(const char *text, size_t length, const char *file, LineFn line) {
    const char *p = text;
    const char *end = text + length;
    int64_t number = 0;
    while (p < end) {
        const char *line_end =
            static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
        if (line_end == nullptr) {
            line_end = end;
        }
        LineReader reader = {p, line_end, {file, ++number}};
        line(&reader);
        p = line_end + 1;
    }
}

}  // namespace rig

#endif  // KESTREL_TOOLS_RIG_RIG_READER_H
