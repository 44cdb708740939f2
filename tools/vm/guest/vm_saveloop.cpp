// vm_saveloop: rewrites the daemon's two files under "/data/sensor" over and over
// through fusiond's own file routines, each time with content that names its
// version, so that a power cut at any moment can be judged on the next boot.
//
//   vm_saveloop [--in-place | --planted FAULT] [--count N] [--acks FILE] [--pause-ms MS]
//               [--mark DEVICE]           save versions until killed (or N of them)
//   vm_saveloop --check                                  judge what the files hold
//
// Version n of the calibration file is the daemon's text of the four values
// (n, -n, n + 7, n); version n of the fusion state file is fusion_state_size()
// bytes whose first int32 word is n and every later word i is n * kWordStep + i. Saving starts one
// version above the highest one found in either file and makes the first pair durable with sync()
// before it prints "vm_saveloop: running"; after that, each save that has returned is announced as
// "saved calibration N" or "saved state N".
//
// The console lags behind the saves, so a judge that trusts it misses saves that
// had returned. With --acks, FILE (an existing file of at least kAckBytes, its
// blocks already allocated) receives, before "running" and after every save that
// returned, the record "first F calibration C state S" of the highest versions
// that had returned, written in place with O_DIRECT: when the write returns, the
// disk has the record (the emulated disk keeps every write it completed, so no
// flush is needed, and the record's write is short: the moment between a save's
// return and its acknowledgement, when a cut cannot show that save lost, stays
// small). --pause-ms waits MS milliseconds after each acknowledgement: a daemon
// spends nearly all its time between saves, and a cut there must find the last
// acknowledged save whole.
//
// --check prints "calibration: version N" and "state: version N" for a whole
// version, or "calibration: BAD ..." / "state: BAD ..." with the file's size and
// first bytes for an empty, short, mixed or missing file, then every entry of
// "/data/sensor" with its size, and exits 0 only when both files are whole.
//
// --in-place saves with the in-place writes of in_place_files.h instead, --planted
// with one of the faulty saves of planted_saves.h (no-file-fsync, no-dir-fsync,
// in-place-fsync).
//
// --mark DEVICE puts the mark "calibration=N" or "state=N" into the write log of
// the dm-log-writes device DEVICE after every save that returned (the first
// pair after its sync()): in the log, whatever the save had made durable comes
// before its mark, so a crash state past the mark must hold that version.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "data_files.h"
#include "data_paths.h"
#include "dm_control.h"
#include "fusion.h"
#include "in_place_files.h"
#include "planted_saves.h"

namespace {

constexpr uint32_t kWordStep = 2654435761u;  // odd: neighbouring versions differ in every word
constexpr size_t kMaxFileBytes = 4096;       // more than either whole file
constexpr size_t kShownBytes = 24;           // of a bad file, in hex
constexpr int kCalibrationTextBytes = 64;
constexpr long kUsPerMs = 1000;
constexpr size_t kAckBytes = 512;  // one record, padded with spaces, ending in '\n':
                                   // one logical block, as O_DIRECT needs

std::string calibration_text(int32_t n) {
    char text[kCalibrationTextBytes];
    snprintf(text, sizeof(text), "%d\n%d\n%d\n%d\n", n, -n, n + 7, n);
    return text;
}

void state_blob(int32_t n, unsigned char *blob, size_t length) {
    for (size_t i = 0; i + 4 <= length; i += 4) {
        const uint32_t word =
            i == 0 ? static_cast<uint32_t>(n)
                   : static_cast<uint32_t>(n) * kWordStep + static_cast<uint32_t>(i / 4);
        memcpy(blob + i, &word, 4);
    }
}

size_t state_bytes() {
    return static_cast<size_t>(fusion_state_size());
}

// Reads a whole file; false when it cannot be opened.
bool read_file(const char *path, std::string *bytes) {
    const int fd = open(path, O_RDONLY);
    if (fd < 0) {
        return false;
    }
    char buffer[kMaxFileBytes];
    bytes->clear();
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        bytes->append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

std::string describe(const std::string &bytes) {
    std::string text = std::to_string(bytes.size()) + " bytes:";
    for (size_t i = 0; i < bytes.size() && i < kShownBytes; ++i) {
        char hex[4];
        snprintf(hex, sizeof(hex), " %02x", static_cast<unsigned char>(bytes[i]));
        text += hex;
    }
    return text;
}

// The version a file holds whole, or -1 with *why set.
int32_t calibration_version(std::string *why) {
    std::string bytes;
    if (!read_file(kCalibrationPath, &bytes)) {
        *why = std::string("cannot open: ") + strerror(errno);
        return -1;
    }
    const int32_t n = static_cast<int32_t>(strtol(bytes.c_str(), nullptr, 10));
    if (n > 0 && bytes == calibration_text(n)) {
        return n;
    }
    *why = describe(bytes);
    return -1;
}

int32_t state_version(std::string *why) {
    std::string bytes;
    if (!read_file(kFusionStatePath, &bytes)) {
        *why = std::string("cannot open: ") + strerror(errno);
        return -1;
    }
    if (bytes.size() == state_bytes()) {
        int32_t n;
        memcpy(&n, bytes.data(), 4);
        unsigned char expected[kMaxFileBytes];
        state_blob(n, expected, bytes.size());
        if (n > 0 && memcmp(expected, bytes.data(), bytes.size()) == 0) {
            return n;
        }
    }
    *why = describe(bytes);
    return -1;
}

// Writes the acknowledgement record; false when it did not reach the disk whole.
bool acknowledge(int fd, int32_t first, int32_t calibration, int32_t state) {
    alignas(kAckBytes) static char record[kAckBytes + 1];
    const int n = snprintf(record, sizeof(record), "first %d calibration %d state %d", first,
                           calibration, state);
    if (n < 0 || static_cast<size_t>(n) >= kAckBytes) {
        return false;
    }
    memset(record + n, ' ', kAckBytes - static_cast<size_t>(n));
    record[kAckBytes - 1] = '\n';
    return pwrite(fd, record, kAckBytes, 0) == static_cast<ssize_t>(kAckBytes);
}

// The faulty saves --planted names, by name.
struct Planted {
    const char *name;
    PlantedSave fault;
};
constexpr Planted kPlanted[] = {{"no-file-fsync", PLANTED_NO_FILE_FSYNC},
                                {"no-dir-fsync", PLANTED_NO_DIR_FSYNC},
                                {"in-place-fsync", PLANTED_IN_PLACE_FSYNC}};

// How the loop saves: the daemon's routines, in place, or a planted fault.
struct Saver {
    bool in_place;
    const Planted *planted;
};

int save_calibration_as(const Saver &saver, int32_t n) {
    if (saver.planted != nullptr) {
        const std::string text = calibration_text(n);
        return planted_save(saver.planted->fault, kCalibrationPath, text.data(), text.size());
    }
    return saver.in_place ? in_place_save_calibration(n, -n, n + 7, n)
                          : save_calibration(n, -n, n + 7, n);
}

int save_state_as(const Saver &saver, const unsigned char *blob) {
    if (saver.planted != nullptr) {
        return planted_save(saver.planted->fault, kFusionStatePath, blob, state_bytes());
    }
    return saver.in_place ? in_place_save_fusion_state(blob, state_bytes())
                          : save_fusion_state(blob, state_bytes());
}

// The mark of a save that returned; false when the log refused it.
bool mark(const char *device, const char *kind, int32_t n) {
    if (device == nullptr) {
        return true;
    }
    std::string error;
    const std::string text = std::string(kind) + "=" + std::to_string(n);
    if (dm_message(device, ("mark " + text).c_str(), &error) != 0) {
        fprintf(stderr, "vm_saveloop: mark %s: %s\n", text.c_str(), error.c_str());
        return false;
    }
    return true;
}

int check() {
    std::string why;
    const int32_t calibration = calibration_version(&why);
    if (calibration > 0) {
        printf("calibration: version %d\n", calibration);
    } else {
        printf("calibration: BAD %s\n", why.c_str());
    }
    const int32_t state = state_version(&why);
    if (state > 0) {
        printf("state: version %d\n", state);
    } else {
        printf("state: BAD %s\n", why.c_str());
    }
    DIR *dir = opendir(kDataDir);
    if (dir != nullptr) {
        struct dirent *entry;
        while ((entry = readdir(dir)) != nullptr) {
            struct stat st;
            const std::string path = std::string(kDataDir) + "/" + entry->d_name;
            if (entry->d_name[0] != '.' && stat(path.c_str(), &st) == 0) {
                printf("entry %s %lld\n", entry->d_name, static_cast<long long>(st.st_size));
            }
        }
        closedir(dir);
    }
    return calibration > 0 && state > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    Saver saver = {false, nullptr};
    const char *mark_device = nullptr;
    long count = -1;
    const char *acks_path = nullptr;
    long pause_ms = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--check" && argc == 2) {
            return check();
        } else if (arg == "--in-place") {
            saver.in_place = true;
        } else if (arg == "--planted" && i + 1 < argc) {
            const std::string name = argv[++i];
            for (const Planted &p : kPlanted) {
                if (name == p.name) {
                    saver.planted = &p;
                }
            }
            if (saver.planted == nullptr) {
                fprintf(stderr, "vm_saveloop: no planted fault %s\n", name.c_str());
                return 2;
            }
        } else if (arg == "--mark" && i + 1 < argc) {
            mark_device = argv[++i];
        } else if (arg == "--count" && i + 1 < argc) {
            count = atol(argv[++i]);
        } else if (arg == "--acks" && i + 1 < argc) {
            acks_path = argv[++i];
        } else if (arg == "--pause-ms" && i + 1 < argc) {
            pause_ms = atol(argv[++i]);
        } else {
            fprintf(stderr,
                    "usage: vm_saveloop [--in-place | --planted FAULT] [--count N] [--acks FILE] "
                    "[--pause-ms MS] [--mark DEVICE] | --check\n");
            return 2;
        }
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const int acks = acks_path == nullptr ? -1 : open(acks_path, O_WRONLY | O_DIRECT | O_CLOEXEC);
    if (acks_path != nullptr && acks < 0) {
        fprintf(stderr, "vm_saveloop: %s: %s\n", acks_path, strerror(errno));
        return 1;
    }
    // Creates "/data/sensor" (and an empty calibration file) on a first start.
    int32_t x;
    int32_t y;
    int32_t z;
    int32_t level;
    load_calibration(&x, &y, &z, &level);
    std::string why;
    const int32_t found_calibration = calibration_version(&why);
    const int32_t found_state = state_version(&why);
    int32_t n = (found_calibration > found_state ? found_calibration : found_state) + 1;
    if (n < 1) {
        n = 1;
    }
    unsigned char blob[kMaxFileBytes];
    const int32_t first = n;
    for (long done = 0; count < 0 || done < count; ++done, ++n) {
        if (save_calibration_as(saver, n) != 0) {
            fprintf(stderr, "vm_saveloop: calibration save %d failed\n", n);
            return 1;
        }
        if (done > 0) {
            if (!mark(mark_device, "calibration", n)) {
                return 1;
            }
            if (acks >= 0 && !acknowledge(acks, first, n, n - 1)) {
                fprintf(stderr, "vm_saveloop: acknowledgement of calibration %d failed\n", n);
                return 1;
            }
            printf("saved calibration %d\n", n);
            usleep(static_cast<useconds_t>(pause_ms * kUsPerMs));
        }
        state_blob(n, blob, state_bytes());
        if (save_state_as(saver, blob) != 0) {
            fprintf(stderr, "vm_saveloop: state save %d failed\n", n);
            return 1;
        }
        if (done == 0) {
            sync();
            if (!mark(mark_device, "calibration", n)) {
                return 1;
            }
        }
        if (!mark(mark_device, "state", n)) {
            return 1;
        }
        if (acks >= 0 && !acknowledge(acks, first, n, n)) {
            fprintf(stderr, "vm_saveloop: acknowledgement of state %d failed\n", n);
            return 1;
        }
        if (done == 0) {
            printf("vm_saveloop: running from version %d\n", n);
        } else {
            printf("saved state %d\n", n);
        }
        usleep(static_cast<useconds_t>(pause_ms * kUsPerMs));
    }
    return 0;
}
