// The stream: its lines parsed and checked whole before the program starts,
// the cycles kept in an anonymous mapping (the process's heap stays untouched).
#include "rig_stream.h"

#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include "rig_protocol.h"
#include "rig_reader.h"
#include "rig_real.h"
#include "rig_text.h"

namespace rig {

namespace {

constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kMsStampModulus = INT64_C(1) << 32;  // stamps are 32-bit milliseconds

static_assert(kAxes <= 16, "failing_axes holds a bit per axis");

const StreamLine *g_lines;  // every cycle, in an anonymous mapping
int64_t g_length;
bool g_stamped;

// The step from one 32-bit millisecond stamp to the next, taken modulo 2^32 as
// the daemon's own stamps wrap: 2147483647 to -2147483648 is one step forward.
int64_t stamp_step_ms(int32_t from, int32_t to) {
    const uint32_t step = static_cast<uint32_t>(to) - static_cast<uint32_t>(from);
    return step <= static_cast<uint32_t>(INT32_MAX) ? static_cast<int64_t>(step)
                                                    : static_cast<int64_t>(step) - kMsStampModulus;
}

enum LineKind { kNotACycle = 0, kPlainCycle, kStampedCycle };

// Parses one stream line into *out (and its time stamp into *stamp).
// first: the kind of the stream's first cycle line, kNotACycle before it.
LineKind parse_stream_line(LineReader *r, LineKind first, int32_t *stamp, StreamLine *out) {
    char token[kTokenBytes];
    if (!next_token(r, token, sizeof(token))) {
        return kNotACycle;
    }
    const LineKind kind = token[0] == RIG_STAMP_PREFIX ? kStampedCycle : kPlainCycle;
    if (first != kNotACycle && kind != first) {
        refuse(&r->at,
               kind == kStampedCycle ? "time stamp in a stream whose first line has none"
                                     : "no time stamp, but the stream's first line has one",
               token);
    }
    if (kind == kStampedCycle) {
        int64_t ms = 0;
        if (!parse_decimal(token + 1, INT32_MIN, INT32_MAX, &ms)) {
            refuse(&r->at, "time stamp is not '@' and whole milliseconds in int32:", token);
        }
        *stamp = static_cast<int32_t>(ms);
        if (!next_token(r, token, sizeof(token))) {
            refuse(&r->at, "nine axis values expected after the time stamp", nullptr);
        }
    }
    out->failing_axes = 0;
    for (int axis = 0; axis < kAxes; ++axis) {
        if (axis > 0 && !next_token(r, token, sizeof(token))) {
            refuse_beyond(&r->at, "too few axis values; a line has", kAxes, nullptr);
        }
        int64_t value = 0;
        if (strcmp(token, RIG_AXIS_FAILS) == 0) {
            out->failing_axes = static_cast<uint16_t>(out->failing_axes | (1u << axis));
        } else if (!parse_decimal(token, INT32_MIN, INT32_MAX, &value)) {
            refuse(&r->at, "axis value is neither \"x\" nor a whole number in int32:", token);
        }
        out->values[axis] = static_cast<int32_t>(value);
    }
    if (next_token(r, token, sizeof(token))) {
        refuse_beyond(&r->at, "more axis values than", kAxes, token);
    }
    return kind;
}

}  // namespace

void load_stream() {
    const Place file = {RIG_STREAM_FILE, 0};
    const int fd = open_rig_input(&file);
    if (fd < 0) {
        return;  // no stream: the process stops at its first sleep
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        refuse(&file, "cannot be read", nullptr);
    }
    const size_t length = static_cast<size_t>(st.st_size);
    if (length == 0) {
        real.close(fd);
        return;
    }
    void *map = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
    real.close(fd);
    if (map == MAP_FAILED) {
        refuse(&file, "cannot be mapped", nullptr);
    }
    const char *text = static_cast<const char *>(map);
    size_t capacity = 1;
    for (size_t i = 0; i < length; ++i) {
        capacity += text[i] == '\n' ? 1 : 0;
    }
    void *lines = mmap(nullptr, capacity * sizeof(StreamLine), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (lines == MAP_FAILED) {
        refuse(&file, "too large for the memory the rig can map", nullptr);
    }
    StreamLine *out = static_cast<StreamLine *>(lines);
    int64_t count = 0;
    LineKind first = kNotACycle;
    int32_t previous_stamp = 0;
    int64_t clock_ms = 0;  // the stamps followed across their 32-bit wrap
    for_each_line(text, length, RIG_STREAM_FILE, [&](LineReader *r) {
        int32_t stamp = 0;
        StreamLine *line = &out[count];
        const LineKind kind = parse_stream_line(r, first, &stamp, line);
        if (kind == kNotACycle) {
            return;
        }
        if (kind == kStampedCycle) {
            const int64_t step = count == 0 ? 0 : stamp_step_ms(previous_stamp, stamp);
            if (step < 0) {
                char shown[32];
                append_int(shown, sizeof(shown), append(shown, sizeof(shown), 0, "@"), stamp);
                refuse(&r->at, "time stamp goes back from the line before", shown);
            }
            // The daemon keeps the low 32 bits of the millisecond count: start there.
            clock_ms =
                count == 0 ? static_cast<int64_t>(static_cast<uint32_t>(stamp)) : clock_ms + step;
            previous_stamp = stamp;
        }
        line->clock_ns = clock_ms * kNsPerMs;
        first = first == kNotACycle ? kind : first;
        ++count;
    });
    munmap(map, length);
    g_lines = out;
    g_length = count;
    g_stamped = first == kStampedCycle;
}

int64_t stream_length() {
    return g_length;
}

bool stream_stamped() {
    return g_stamped;
}

const StreamLine *stream_line(int64_t cycle) {
    return cycle >= 0 && cycle < g_length ? &g_lines[cycle] : nullptr;
}

}  // namespace rig
