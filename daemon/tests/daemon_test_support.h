// What the daemon's tests share: a fresh rig directory per test and runs of
// fusiond, its probes and its field tools in it; the streams and generated
// motions they play; and readers of what the daemon wrote (the calibration
// writes in the op log, the fusion state blob, the attitude it reported).
#ifndef KESTREL_DAEMON_TESTS_DAEMON_TEST_SUPPORT_H
#define KESTREL_DAEMON_TESTS_DAEMON_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "data_files.h"
#include "fusion.h"
#include "fusion_stage.h"
#include "motion.h"
#include "rig_harness.h"

// ---- what the daemon writes, and where --------------------------------------------------

// The daemon's two files as paths in the rig directory.
constexpr char kCalibrationFile[] = "data/sensor/sensors.dat";
constexpr char kStateFile[] = "data/sensor/sensors_fusion.dat";
// The calibration file holding the defaults. The tests' expected words and
// messages are worked out by hand from these values, so a change of the
// defaults in their home stops here first.
constexpr char kDefaultCalibration[] = "100\n230\n1450\n3\n";
static_assert(CALIBRATION_DEFAULT_X == 100 && CALIBRATION_DEFAULT_Y == 230 &&
                  CALIBRATION_DEFAULT_Z == 1450 && CALIBRATION_DEFAULT_LEVEL == 3,
              "the defaults the daemon's tests work their expectations out from");
// Platform log calls, as the rig records them (RigRun::logged): priority 6, error.
constexpr char kLogOpenError[] = "6 Sensors_daemon: Open error\n";
constexpr char kLogWriteError[] = "6 Sensors_daemon: Write error\n";
constexpr char kLogMissingDevice[] = "6 Sensors_daemon: couldn't find 'sensors' input device\n";
// The op-log line of a fusion state save that reached its file.
constexpr char kStateSaveRename[] = "rename sensors_fusion.dat.tmp sensors_fusion.dat = 0";
// A run that would block on a FIFO is killed after this; the others take well under 1 s.
constexpr int kBlockingBoundSeconds = 20;

// ---- streams and motions ------------------------------------------------------------------

// One line per sample, without time stamps.
std::string stream_text(const std::vector<MotionSample> &samples);
// The same samples as a recording stamps them: period_ms apart from start_ms.
std::string stamped_stream_text(const std::vector<MotionSample> &samples, int32_t start_ms,
                                int32_t period_ms);
// The same line for every cycle.
std::string repeated_stream(const std::array<int32_t, 9> &axes, int cycles);
// A device lying still and flat, on the noise of seed.
std::string still_stream(int cycles, uint64_t seed = 1);
// The generator's tour about every axis (its default seed unless given), sampled
// every period_ms, with a hand's wobble of wobble_deg_s during turns.
std::vector<MotionSample> tour_samples(int cycles, double period_ms = 10.0,
                                       double wobble_deg_s = 0.0, uint64_t seed = 1);

// ---- reading what the daemon wrote ------------------------------------------------------

// How often line appears in the op log.
int count_oplog_lines(const RigRun &run, const std::string &line);
// The calibration contents the daemon wrote, in order (x y z level).
std::vector<std::array<int32_t, 4>> calibration_writes(const RigRun &run);

// The state blob: FUSION_STATE_BYTES with both markers.
bool is_state_blob(const std::string &bytes);
uint32_t blob_word(const std::string &blob, int32_t offset);
float blob_float(const std::string &blob, int32_t offset);
// The blob offset of a field (offsetof in ScaleRecord) of axis's scale record.
int32_t scale_record_offset(int axis, size_t field);
// The blob the fusion library exports before its first update (this test
// process never runs it otherwise), and a blob with one word replaced.
std::string fresh_state_blob();
std::string with_word(std::string blob, int32_t offset, uint32_t bits);
uint32_t float_bits(float f);

// RMS angle between reported and true attitude over cycles [from, to).
double rms_error_deg(const std::vector<RigReport> &reports, const std::vector<MotionSample> &truth,
                     size_t from, size_t to);

// ---- the rig directory of a test ----------------------------------------------------------

class RigFixture : public ::testing::Test {
  protected:
    void TearDown() override;

    // A new rig directory with node_count input nodes; becomes the current one.
    const std::string &NewDir(int node_count = 1);

    std::string Path(const std::string &relative) const { return dir_ + "/" + relative; }
    void Write(const std::string &relative, const std::string &text) {
        ASSERT_TRUE(rig_write_text(Path(relative), text)) << relative;
    }
    std::string Read(const std::string &relative) const {
        std::string text;
        EXPECT_TRUE(rig_read_text(Path(relative), &text)) << relative;
        return text;
    }
    // data/sensor with the given calibration file content.
    void WriteCalibration(const std::string &text) {
        MakeDataDir();
        Write(kCalibrationFile, text);
    }
    void MakeDataDir() { ::mkdir(Path("data/sensor").c_str(), 0777); }
    void MakeFifo(const std::string &relative) {
        ASSERT_EQ(::mkfifo(Path(relative).c_str(), 0666), 0) << relative;
    }
    void MakeLink(const std::string &relative, const std::string &target) {
        ASSERT_EQ(::symlink(target.c_str(), Path(relative).c_str()), 0) << relative;
    }
    // What is at a path, without following a link: "file", "fifo", "link",
    // "directory", "other" or "none". Reading a FIFO would block; this does not.
    std::string Kind(const std::string &relative) const;

    RigRun RunDaemon() { return Run(FUSIOND_PATH, {}); }
    RigRun RunProbe(const std::vector<std::string> &args) { return Run(FILES_PROBE_PATH, args); }
    RigRun RunCycleProbe(const std::vector<std::string> &args) {
        return Run(CYCLE_PROBE_PATH, args);
    }
    // while_running acts on the recorder from outside while it runs (rig_run).
    RigRun RunRecorder(const std::vector<std::string> &args,
                       const std::function<void(int pid)> &while_running = nullptr) {
        return Run(SENSOR_RECORDER_PATH, args, while_running);
    }
    RigRun RunSensorFiles(const std::vector<std::string> &args) {
        return Run(SENSOR_FILES_PATH, args);
    }

    std::string dir_;
    std::vector<std::string> dirs_;
    // Wall-clock bound of every run; cases that could block lower it.
    int bound_seconds_ = kRigRunBoundSeconds;

  private:
    RigRun Run(const char *program, const std::vector<std::string> &args,
               const std::function<void(int pid)> &while_running = nullptr) {
        return rig_run(rig_target(program, RIG_LIBRARY_PATH, RIG_EMULATOR), dir_, args,
                       bound_seconds_, while_running);
    }
};

#endif  // KESTREL_DAEMON_TESTS_DAEMON_TEST_SUPPORT_H
