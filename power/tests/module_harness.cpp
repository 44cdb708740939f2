/*
 * Gives each test a fresh tmpfs over the CPU sysfs directory and a newly loaded power module, and
 * collects what the module writes and logs. SetUp fixes the order: enter a private mount
 * namespace, mount the tree, load the module; a step that fails keeps the later ones from running.
 * During a test, inotify watches queue the closes of files opened for writing until TakeWrites
 * drains them, while the log replacement appends to a process-wide list, guarded by a mutex, that
 * TakeLogCalls empties. The destructors unload the module first and then undo the mounts, newest
 * first.
 */
#include "module_harness.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

const char kCpuRoot[] = "/sys/devices/system/cpu";
const char kCpufreqDir[] = "/sys/devices/system/cpu/cpufreq";
const char kGovernorFile[] = "/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor";

namespace {

constexpr char kCiVariable[] = "CI";      // set (to anything) in continuous integration
// tmpfs hands out whole pages, so a filler of this size uses up the store even where a page is
// larger.
constexpr size_t kStorePageBytes = 4096;  // the store holds one tmpfs block of this size

// Parents stand before their children, because mkdir creates one level at a time.
const char *const kTreeDirs[] = {
    "/sys/devices/system/cpu/cpu0",
    "/sys/devices/system/cpu/cpu0/cpufreq",
    "/sys/devices/system/cpu/cpufreq",
    "/sys/devices/system/cpu/cpufreq/ondemand",
    "/sys/devices/system/cpu/cpufreq/interactive",
};

const char *const kTreeFiles[] = {
    "ondemand/sampling_rate",        "ondemand/up_threshold",           "ondemand/io_is_busy",
    "ondemand/sampling_down_factor", "ondemand/down_differential",      "ondemand/boostpulse",
    "interactive/timer_rate",        "interactive/min_sample_time",     "interactive/io_is_busy",
    "interactive/hispeed_freq",      "interactive/above_hispeed_delay", "interactive/boostpulse",
};

// Reads errno, so it must be called right after the failing call and before any cleanup such as
// close.
std::string Errno(const char *what, const std::string &path) {
    return std::string(what) + " " + path + ": " + strerror(errno);
}

// Returns an empty string both for an empty file and for a failed open; only the failed open also
// records a test failure.
std::string ReadFile(const std::string &path) {
    std::string out;
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        ADD_FAILURE() << Errno("open", path);
        return out;
    }
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) {
        out.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return out;
}

void WriteFile(const std::string &path, const std::string &content) {
    // Creates a missing file and empties an existing one. Closing this descriptor raises
    // IN_CLOSE_WRITE, so a call on a file in a watched directory shows up in TakeWrites like a
    // write by the module.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        ADD_FAILURE() << Errno("create", path);
        return;
    }
    if (write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
        ADD_FAILURE() << Errno("write", path);
    }
    close(fd);
}

}  // namespace

namespace {

std::string SystemError(const std::string &what) {
    return what + ": " + strerror(errno);
}

// Writes one of the process's own /proc files in one write, as the kernel
// requires for the id maps.
bool WriteProcSelf(const char *path, const std::string &text, std::string *error) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = SystemError(std::string("open ") + path);
        return false;
    }
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (!ok) {
        *error = SystemError(std::string("write \"") + text + "\" to " + path);
    }
    close(fd);
    return ok;
}

// Why a user namespace could not be created, for the skip message.
const char *UserNamespaceHint(int err) {
    switch (err) {
        case EINVAL:
            return "the process already runs several threads (qemu-user does)";
        case ENOSPC:
        case EPERM:
        case EUSERS:
            return "unprivileged user namespaces are disabled or used up here "
                   "(user.max_user_namespaces, kernel.unprivileged_userns_clone)";
        default:
            // The caller's message already holds the strerror text, so an unlisted error just adds
            // no hint.
            return "";
    }
}

// Keeps two kinds of failure apart for SetUp: kUnavailable, where the system grants no namespace
// and the test may be skipped, and kFailed, an unexpected error that always fails the test.
NamespaceEntry EnterOnce() {
    const std::string why = " (the power module tests mount a fake /sys/devices/system/cpu)";
    if (unshare(CLONE_NEWNS) != 0) {
        if (errno != EPERM) {
            return {NamespaceEntry::kFailed, SystemError("unshare(CLONE_NEWNS)")};
        }
        // Not privileged: as the only user of a new user namespace the process
        // holds every capability over the mount namespace created with it.
        // The ids are read first: inside, unmapped ids show as the overflow id.
        const uid_t uid = getuid();
        const gid_t gid = getgid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            // Saved before the message is built, since the string work in between may change
            // errno.
            const int err = errno;
            return {NamespaceEntry::kUnavailable,
                    "no privilege for a mount namespace, and unshare(CLONE_NEWUSER | "
                    "CLONE_NEWNS) failed: " +
                        std::string(strerror(err)) + "; " + UserNamespaceHint(err) + why};
        }
        // A map line reads "inside outside count": for uid 1000, "0 1000 1" makes the user id 0 in
        // the namespace and maps no other id. The chain stops at the first failed write, so error
        // describes that one.
        std::string error;
        // setgroups must be denied before an unprivileged process may map its group.
        if (!WriteProcSelf("/proc/self/setgroups", "deny", &error) ||
            !WriteProcSelf("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1", &error) ||
            !WriteProcSelf("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1", &error)) {
            return {NamespaceEntry::kUnavailable, "in a new user namespace, " + error + why};
        }
    }
    // A new mount namespace can inherit shared propagation from its parent. Without this recursive
    // change, the mounts made by the tests could spread to the namespace the process came from and
    // cover the real tree there.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return {NamespaceEntry::kFailed, SystemError("making / private")};
    }
    return {NamespaceEntry::kEntered, ""};
}

}  // namespace

// The local static runs EnterOnce on the first call only. A failure is kept as well, so later
// tests in the process report the same reason without trying again.
const NamespaceEntry &EnterPrivateMountNamespace() {
    static const NamespaceEntry entry = EnterOnce();
    return entry;
}

FakeCpuTree::~FakeCpuTree() {
    // Closing the inotify descriptor drops all its watches, those on unwritable stores included.
    if (inotify_fd_ >= 0) {
        close(inotify_fd_);
    }
    // Stores and bind mounts lie inside the first tmpfs, so they must go before it. MNT_DETACH
    // lets the unmount succeed while a descriptor in the tree is still open.
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) {
        if (umount2(it->c_str(), MNT_DETACH) != 0) {
            ADD_FAILURE() << Errno("umount", *it);
        }
    }
}

::testing::AssertionResult FakeCpuTree::Mount() {
    if (mount("fakecpu", kCpuRoot, "tmpfs", 0, "mode=0755") != 0) {
        return ::testing::AssertionFailure() << Errno("mount tmpfs on", kCpuRoot);
    }
    // Recorded before anything else can fail, so that the destructor unmounts a half-built tree
    // too.
    mounts_.push_back(kCpuRoot);
    for (const char *dir : kTreeDirs) {
        if (mkdir(dir, 0755) != 0) {
            return ::testing::AssertionFailure() << Errno("mkdir", dir);
        }
    }
    for (const char *rel : kTreeFiles) {
        Create(rel);
    }
    SetGovernor("");
    // The watches start after the files are created; otherwise the first TakeWrites would list the
    // harness's own closes.
    inotify_fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_fd_ < 0) {
        return ::testing::AssertionFailure() << Errno("inotify_init1", "");
    }
    // The watch is on the directory, not on its files, so a file that is removed and created
    // again, or replaced by a FIFO, is still reported by name.
    ondemand_wd_ = inotify_add_watch(inotify_fd_, Path("ondemand").c_str(), IN_CLOSE_WRITE);
    interactive_wd_ = inotify_add_watch(inotify_fd_, Path("interactive").c_str(), IN_CLOSE_WRITE);
    if (ondemand_wd_ < 0 || interactive_wd_ < 0) {
        return ::testing::AssertionFailure() << Errno("inotify_add_watch", kCpufreqDir);
    }
    return ::testing::AssertionSuccess();
}

std::string FakeCpuTree::Path(const std::string &rel) const {
    return std::string(kCpufreqDir) + "/" + rel;
}

void FakeCpuTree::SetGovernor(const std::string &content) {
    // One name per thread, so concurrent writers never share the temporary.
    const std::string tmp = std::string(kGovernorFile) + ".new." + std::to_string(gettid());
    // The temporary lies beside the target because rename works only within one file system.
    // Readers see the old or the new content, never a partial one, and this directory has no
    // watch, so nothing shows in TakeWrites.
    WriteFile(tmp, content);
    if (rename(tmp.c_str(), kGovernorFile) != 0) {
        ADD_FAILURE() << Errno("rename onto", kGovernorFile);
    }
}

void FakeCpuTree::RemoveGovernor() {
    if (unlink(kGovernorFile) != 0) {
        ADD_FAILURE() << Errno("unlink", kGovernorFile);
    }
}

void FakeCpuTree::MakeGovernorDirectory() {
    // A missing file is accepted, so this also works after RemoveGovernor.
    if (unlink(kGovernorFile) != 0 && errno != ENOENT) {
        ADD_FAILURE() << Errno("unlink", kGovernorFile);
    }
    if (mkdir(kGovernorFile, 0755) != 0) {
        ADD_FAILURE() << Errno("mkdir", kGovernorFile);
    }
}

std::string FakeCpuTree::Read(const std::string &rel) const {
    return ReadFile(Path(rel));
}

bool FakeCpuTree::IsRegularFile(const std::string &rel) const {
    struct stat st;
    return stat(Path(rel).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void FakeCpuTree::Create(const std::string &rel) {
    WriteFile(Path(rel), "");
}

void FakeCpuTree::Remove(const std::string &rel) {
    // A file made unwritable is a mount point: uncover the plain file first.
    const auto covered = std::find(mounts_.begin(), mounts_.end(), Path(rel));
    // Unlinking a mount point fails with EBUSY. The entry leaves mounts_ so that the destructor
    // does not unmount it a second time; the store's own mount stays listed until then.
    if (covered != mounts_.end()) {
        if (umount2(Path(rel).c_str(), MNT_DETACH) != 0) {
            ADD_FAILURE() << Errno("umount", Path(rel));
        }
        mounts_.erase(covered);
    }
    if (unlink(Path(rel).c_str()) != 0) {
        ADD_FAILURE() << Errno("unlink", Path(rel));
    }
}

void FakeCpuTree::MakeUnwritable(const std::string &rel) {
    struct stat st;
    // The bind mount needs a file to cover; made without an open, so that no
    // write shows in TakeWrites.
    if (lstat(Path(rel).c_str(), &st) != 0 && mknod(Path(rel).c_str(), S_IFREG | 0644, 0) != 0) {
        ADD_FAILURE() << Errno("mknod", Path(rel));
    }
    // Flattens the path into one directory name: "ondemand/boostpulse" gives
    // "unwritable-ondemand-boostpulse". A second call for the same file fails in mkdir, as the
    // store already exists.
    std::string store = "unwritable-" + rel;
    std::replace(store.begin(), store.end(), '/', '-');
    const std::string dir = BindStoreFile(store, rel);
    if (dir.empty()) {
        return;
    }
    // The filler takes the store's only page; the watch starts after it.
    WriteFile(dir + "/filler", std::string(kStorePageBytes, 'f'));
    // inotify reports a close to the directory the file was opened through in its own mount, here
    // the store, so the watch on ondemand/ or interactive/ would miss it.
    const int wd = inotify_add_watch(inotify_fd_, dir.c_str(), IN_CLOSE_WRITE);
    if (wd < 0) {
        ADD_FAILURE() << Errno("inotify_add_watch", dir);
        return;
    }
    unwritable_wds_[wd] = rel;
}

namespace {

std::string ReplaceByFifo(const std::string &path) {
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        ADD_FAILURE() << Errno("unlink", path);
    }
    if (mkfifo(path.c_str(), 0666) != 0) {
        ADD_FAILURE() << Errno("mkfifo", path);
    }
    return path;
}

}  // namespace

std::string FakeCpuTree::MakeFifo(const std::string &rel) {
    return ReplaceByFifo(Path(rel));
}

std::string FakeCpuTree::MakeGovernorFifo() {
    return ReplaceByFifo(kGovernorFile);
}

std::string FakeCpuTree::PulseStorePath(const std::string &governor) const {
    return std::string(kCpuRoot) + "/pulse-store-" + governor + "/boostpulse";
}

// Returns an empty string after recording a test failure, so callers need not report it again. The
// target must already exist, since a bind mount needs something to cover.
std::string FakeCpuTree::BindStoreFile(const std::string &store, const std::string &rel) {
    const std::string dir = std::string(kCpuRoot) + "/" + store;
    if (mkdir(dir.c_str(), 0755) != 0) {
        ADD_FAILURE() << Errno("mkdir", dir);
        return "";
    }
    if (mount("onepage", dir.c_str(), "tmpfs", 0, "nr_blocks=1,mode=0755") != 0) {
        ADD_FAILURE() << Errno("mount one-page tmpfs on", dir);
        return "";
    }
    // The store is listed before the bind mount that uses it, so unmounting in reverse releases
    // the bind mount first.
    mounts_.push_back(dir);
    // Keeps the slash: "ondemand/boostpulse" gives "/boostpulse". rel must contain a slash, or
    // substr throws.
    const std::string file = dir + rel.substr(rel.rfind('/'));
    // An empty file takes no block, so the store's single page is still free afterwards.
    WriteFile(file, "");
    const std::string target = Path(rel);
    if (mount(file.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        ADD_FAILURE() << Errno("bind mount onto", target);
        return "";
    }
    mounts_.push_back(target);
    return dir;
}

void FakeCpuTree::PutPulseStore(const std::string &governor) {
    BindStoreFile("pulse-store-" + governor, governor + "/boostpulse");
}

void FakeCpuTree::ExhaustPulseStore(const std::string &governor) {
    // Gives back the page that earlier pulses may hold; otherwise the filler itself would fail
    // with ENOSPC. PutPulseStore must have run for this governor.
    if (truncate(PulseStorePath(governor).c_str(), 0) != 0) {
        ADD_FAILURE() << Errno("truncate", PulseStorePath(governor));
    }
    const std::string filler = std::string(kCpuRoot) + "/pulse-store-" + governor + "/filler";
    WriteFile(filler, std::string(kStorePageBytes, 'f'));
}

std::vector<std::string> FakeCpuTree::TakeWrites() {
    std::vector<std::string> writes;
    // Events are read in place through a cast, so the buffer needs the alignment of inotify_event.
    alignas(inotify_event) char buf[4096];
    ssize_t n;
    // The descriptor is non-blocking: an empty queue ends the loop with -1 and EAGAIN, which the
    // check after the loop accepts.
    while ((n = read(inotify_fd_, buf, sizeof buf)) > 0) {
        for (ssize_t off = 0; off < n;) {
            const inotify_event *e = reinterpret_cast<const inotify_event *>(buf + off);
            // Events vary in length: the 16-byte header is followed by len bytes of padded name,
            // so a len of 16 moves on by 32.
            off += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            // An event without a name concerns the watch or the queue, not a file in the
            // directory.
            if (e->len == 0) {
                continue;
            }
            // Must be looked up first, because any descriptor other than ondemand_wd_ is taken for
            // interactive/ below.
            const auto unwritable = unwritable_wds_.find(e->wd);
            if (unwritable != unwritable_wds_.end()) {
                writes.push_back(unwritable->second + "=(unwritable)");
                continue;
            }
            const std::string rel =
                std::string(e->wd == ondemand_wd_ ? "ondemand/" : "interactive/") + e->name;
            struct stat st;
            // The content is read now, not at the close, so two writes to one file between calls
            // both show the later content. The type is checked before Read because opening a FIFO
            // for reading could block.
            if (stat(Path(rel).c_str(), &st) != 0) {
                writes.push_back(rel + "=(gone)");
            } else if (!S_ISREG(st.st_mode)) {
                writes.push_back(rel + "=(special)");
            } else {
                writes.push_back(rel + "=" + Read(rel));
            }
        }
    }
    if (n < 0 && errno != EAGAIN) {
        ADD_FAILURE() << Errno("read inotify", "");
    }
    // Emptying waits until all events are collected; done in the loop above, it would make a
    // second event for the same file show no content. truncate opens no descriptor, so it raises
    // no IN_CLOSE_WRITE of its own.
    for (const std::string &w : writes) {
        const std::string rel = w.substr(0, w.find('='));
        if (w.substr(rel.size()) == "=(unwritable)") {
            continue;
        }
        struct stat st;
        if (stat(Path(rel).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            truncate(Path(rel).c_str(), 0);
        }
    }
    return writes;
}

LoadedModule::~LoadedModule() {
    if (handle_ == nullptr) {
        return;
    }
    // The record would be reset by the unload; its descriptor would leak.
    if (hmi_ != nullptr && hmi_->boostpulse_fd >= 0) {
        close(hmi_->boostpulse_fd);
    }
    dlclose(handle_);
    // RTLD_NOLOAD returns a handle only if the library is still loaded, and that handle adds a
    // reference, which the dlclose below gives back.
    void *again = dlopen(POWER_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (again != nullptr) {
        dlclose(again);
        ADD_FAILURE() << "power.kestrel.so stayed loaded after dlclose; the next test would "
                         "not start from the load-time record";
    }
}

::testing::AssertionResult LoadedModule::Load() {
    handle_ = dlopen(POWER_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        return ::testing::AssertionFailure() << "dlopen " << POWER_MODULE_PATH << ": " << dlerror();
    }
    // If the symbol is missing, handle_ stays set and the destructor still unloads the library.
    hmi_ = static_cast<PowerKestrelModule *>(dlsym(handle_, "HMI"));
    if (hmi_ == nullptr) {
        return ::testing::AssertionFailure() << "dlsym HMI: " << dlerror();
    }
    return ::testing::AssertionSuccess();
}

namespace {

constexpr size_t kLogMessageBytes = 1024;  // above every message of the module

std::mutex g_log_lock;
std::vector<LogCall> g_log_calls;

}  // namespace

// Needs the unmangled name and default visibility, or the dynamic linker could not bind the
// module's calls to it.
extern "C" __attribute__((visibility("default"))) int __android_log_print(int priority,
                                                                          const char *tag,
                                                                          const char *format, ...) {
    char message[kLogMessageBytes];
    va_list args;
    va_start(args, format);
    // Text beyond 1023 characters is cut off, and the result is still terminated.
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    std::lock_guard<std::mutex> guard(g_log_lock);
    g_log_calls.push_back({priority, tag, format, message});
    return 0;
}

std::vector<LogCall> TakeLogCalls() {
    std::lock_guard<std::mutex> guard(g_log_lock);
    std::vector<LogCall> calls;
    // The swap empties the shared list under the same lock that took the calls, so a call logged
    // meanwhile by another thread lands in this batch or the next.
    calls.swap(g_log_calls);
    return calls;
}

// Discards the calls recorded so far. All captures share one list, so starting a second one also
// drops what the first has not yet read.
LogCapture::LogCapture() {
    TakeLogCalls();
}

std::vector<std::string> LogCapture::Lines() {
    std::vector<std::string> lines;
    for (const LogCall &call : TakeLogCalls()) {
        std::string message = call.message;
        // Strips every trailing line end, so "Error\n" and "Error" give the same line; tests that
        // care about the newline compare LogCall::format.
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
            message.pop_back();
        }
        lines.push_back(std::to_string(call.priority) + "/" + call.tag + ": " + message);
    }
    return lines;
}

// The namespace must come first: mounting without it would cover the machine's real CPU directory.
void PowerModuleTest::SetUp() {
    const NamespaceEntry &ns = EnterPrivateMountNamespace();
    if (ns.outcome == NamespaceEntry::kUnavailable) {
        // CI must keep running these tests: there, no way in is a failure.
        if (getenv(kCiVariable) != nullptr) {
            FAIL() << ns.reason << "; " << kCiVariable
                   << " is set, so this fails instead of skipping";
        }
        GTEST_SKIP() << ns.reason;
    }
    ASSERT_EQ(ns.outcome, NamespaceEntry::kEntered) << ns.reason;
    ASSERT_TRUE(tree_.Mount());
    ASSERT_TRUE(module_.Load());
}
