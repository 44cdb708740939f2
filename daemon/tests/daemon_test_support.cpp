// What the daemon's tests share: stream builders, generated motions, readers of
// the op log and the state blob, and the rig fixture's directories.
#include "daemon_test_support.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Used as a sscanf pattern, so a line counts only if it starts with this literal text, and
// anything after the fourth number goes unchecked.
constexpr char kCalibrationWrite[] = "write sensors.dat.tmp %d %d %d %d";
constexpr int kCalibrationValues = 4;

}  // namespace

std::string stream_text(const std::vector<MotionSample> &samples) {
    std::string text;
    for (const MotionSample &s : samples) {
        text += rig_stream_line(s.axes);
    }
    return text;
}

// Sample k is stamped start_ms + k * period_ms: with 1000 and 10, the third line carries 1020. The
// sum is done in int32_t, so the last stamp has to fit in it.
std::string stamped_stream_text(const std::vector<MotionSample> &samples, int32_t start_ms,
                                int32_t period_ms) {
    std::string text;
    for (size_t k = 0; k < samples.size(); ++k) {
        text += rig_stream_line(
            static_cast<int32_t>(start_ms + static_cast<int32_t>(k) * period_ms), samples[k].axes);
    }
    return text;
}

std::string repeated_stream(const std::array<int32_t, 9> &axes, int cycles) {
    std::string text;
    for (int i = 0; i < cycles; ++i) {
        text += rig_stream_line(axes);
    }
    return text;
}

std::string still_stream(int cycles, uint64_t seed) {
    MotionConfig config;
    config.kind = "still";
    config.cycles = cycles;
    config.seed = seed;
    return stream_text(motion_generate(config));
}

std::vector<MotionSample> tour_samples(int cycles, double period_ms, double wobble_deg_s,
                                       uint64_t seed) {
    MotionConfig config;
    config.kind = "tour";
    config.cycles = cycles;
    config.period_ms = period_ms;
    config.seed = seed;
    config.wobble_deg_s = wobble_deg_s;
    return motion_generate(config);
}

int count_oplog_lines(const RigRun &run, const std::string &line) {
    return static_cast<int>(std::count(run.oplog.begin(), run.oplog.end(), line));
}

// Keeps the order of the op log. A line for another file converts no number and one cut short
// fewer than four, so neither yields an entry.
std::vector<std::array<int32_t, 4>> calibration_writes(const RigRun &run) {
    std::vector<std::array<int32_t, 4>> writes;
    for (const std::string &line : run.oplog) {
        std::array<int32_t, 4> v = {0, 0, 0, 0};
        if (std::sscanf(line.c_str(), kCalibrationWrite, &v[0], &v[1], &v[2], &v[3]) ==
            kCalibrationValues) {
            writes.push_back(v);
        }
    }
    return writes;
}

// The size is compared first because blob_word does not check bounds; the short-circuit keeps it
// from reading markers out of a short or empty string.
bool is_state_blob(const std::string &bytes) {
    return bytes.size() == static_cast<size_t>(FUSION_STATE_BYTES) &&
           blob_word(bytes, FUSION_STATE_OFFSET_START) == FUSION_STATE_START_MARKER &&
           blob_word(bytes, FUSION_STATE_OFFSET_END) == FUSION_STATE_END_MARKER;
}

// The blob is little-endian, as both build machines are.
uint32_t blob_word(const std::string &blob, int32_t offset) {
    uint32_t v;
    // Copying the bytes avoids any demand on the alignment of offset. The caller has to make sure
    // that four bytes exist there.
    std::memcpy(&v, blob.data() + offset, sizeof(v));
    return v;
}

float blob_float(const std::string &blob, int32_t offset) {
    float v;
    std::memcpy(&v, blob.data() + offset, sizeof(v));
    return v;
}

// Records lie back to back in the order x, y, z, so axis 2 starts two record lengths after the
// first record.
int32_t scale_record_offset(int axis, size_t field) {
    return FUSION_STATE_OFFSET_RECORDS + axis * FUSION_STATE_RECORD_BYTES +
           static_cast<int32_t>(field);
}

std::string fresh_state_blob() {
    // The export writes through a bare pointer, so the string needs its full length beforehand.
    std::string blob(FUSION_STATE_BYTES, '\0');
    fusion_export_state(&blob[0]);
    return blob;
}

// Takes the blob by value, so the caller's copy stays intact and calls can be nested to replace
// several words. The offset must leave room for four bytes.
std::string with_word(std::string blob, int32_t offset, uint32_t bits) {
    std::memcpy(&blob[offset], &bits, sizeof(bits));
    return blob;
}

// Copies the bit pattern instead of converting the value: 1.0f gives 0x3F800000, not 1. This is
// the form with_word takes.
uint32_t float_bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof(u));
    return u;
}

// Pairs reports[k] with truth[k], so the caller must first line up both vectors if cycles went
// unreported. The range must not be empty, as the sum is divided by its length, and must end
// within both vectors. Errors of 3 and 4 degrees give sqrt(25 / 2), about 3.54.
double rms_error_deg(const std::vector<RigReport> &reports, const std::vector<MotionSample> &truth,
                     size_t from, size_t to) {
    double sum = 0.0;
    for (size_t k = from; k < to; ++k) {
        const double e = rig_angle_deg(rig_report_attitude(reports[k]), truth[k].attitude);
        sum += e * e;
    }
    return std::sqrt(sum / static_cast<double>(to - from));
}

void RigFixture::TearDown() {
    // A failing test keeps its directory for a look at stream, oplog and stderr.
    if (!HasFailure()) {
        // One test may have called NewDir several times, so the whole list is removed, not just
        // the current directory.
        for (const std::string &dir : dirs_) {
            rig_remove_dir(dir);
        }
    }
}

const std::string &RigFixture::NewDir(int node_count) {
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    // Names of parameterized tests contain slashes, which would act as path separators:
    // "A/Suite.Name/0" becomes "A_Suite.Name_0".
    for (char &c : name) {
        if (c == '/') {
            c = '_';
        }
    }
    dir_ = rig_new_dir(RIG_WORK_DIR, name, node_count);
    EXPECT_FALSE(dir_.empty());
    dirs_.push_back(dir_);
    // The reference is to dir_ itself, so the next NewDir call changes what an earlier caller
    // holds; copy it to keep the old path.
    return dir_;
}

std::string RigFixture::Kind(const std::string &relative) const {
    struct stat st;
    // Every lstat failure reads as "none", not only a missing entry. With stat instead, the link
    // test below could never be true.
    if (::lstat(Path(relative).c_str(), &st) != 0) {
        return "none";
    }
    if (S_ISREG(st.st_mode)) {
        return "file";
    }
    if (S_ISFIFO(st.st_mode)) {
        return "fifo";
    }
    if (S_ISLNK(st.st_mode)) {
        return "link";
    }
    return S_ISDIR(st.st_mode) ? "directory" : "other";
}
