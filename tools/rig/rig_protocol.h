// What the device rig library and the programs that drive it agree on.
//
// The rig directory (environment variable RIG_DIR) holds:
//   rig.conf        configuration, one directive per line (below); may be absent
//   stream          one line per cycle (below); may be absent (no cycles)
//   dev/input/      the input nodes (plain files; their names do not matter)
//   data/           what the process sees as "/data" (only the directory itself:
//                   it is opened to fsync the entry of a new "/data/sensor")
//   data/sensor/    what the process sees as "/data/sensor"; paths below it
//                   are the real paths there, so O_NOFOLLOW, O_EXCL and
//                   O_NONBLOCK act on what a test planted (links, FIFOs)
// and the rig writes:
//   reports.bin     every SENSOR_IOCTL_REPORT record, 68 bytes each
//   stats           "key value" lines: cycles, reports, startup_allocs,
//                   cycle_allocs, max_cycle_allocs, save_cycles,
//                   save_cycle_allocs, data_ops, clock_ns (the virtual clock
//                   when the process stopped)
//   oplog           one line per node open/close and per data-file operation:
//                   "VERB NAME [DETAIL] = RESULT", NAME the last path component
//                   ("/data" and "/data/sensor" themselves appear as "data" and
//                   "sensor", so a directory's open, fsync and close show up),
//                   RESULT what the call returned (descriptor, bytes, 0) or
//                   -errno when it failed
//   logcalls        one line per call of the platform log (__android_log_print,
//                   __android_log_write): "PRIORITY TAG: MESSAGE\n", PRIORITY
//                   in decimal, MESSAGE as formatted; a backslash, newline,
//                   carriage return or tab in TAG or MESSAGE is written as
//                   \\, \n, \r or \t. The call then goes on to the platform's
//                   log library (its allocations are not counted)
//   report_device   the file behind "/dev/sensor_report"
//
// Both files are read word by word: words are separated by blanks, tabs or
// '\r'; a word starting with '#' comments out the rest of its line; blank and
// comment lines are skipped. Numbers are decimal, an optional '-' and digits
// only ("12x", "1e3", "+5" and "0x10" are refused).
//
// rig.conf directives (each at most once, except fail):
//   nodes NAME...           the device name each opened input node answers, in
//                           the order the nodes are opened since "/dev/input"
//                           itself was last opened (each scan of the directory
//                           hands them out from the first); "!noname" makes the
//                           name query fail, "!noopen" makes the open fail;
//                           nodes opened beyond the list refuse the name query.
//                           At most RIG_MAX_NODES names of at most
//                           RIG_NODE_NAME_BYTES - 1 bytes
//   start_ns N              virtual CLOCK_MONOTONIC at start, N >= 0 (default 0)
//   work_ns N               added to the clock at every sleep, N >= 0 (default 0)
//   stall_at N NS           the sleep that ends cycle N (N >= 1) returns NS
//                           (NS >= 1) late, as when a busy machine holds the
//                           program up
//   no_report_device        opening "/dev/sensor_report" fails with ENOENT
//   fail OP N ERRNO         the Nth call (1-based; 0 = every call) of OP on a
//                           data path fails with ERRNO; OP is open (every open
//                           and fopen), openw (opens that write or create),
//                           write, fsync, rename, close (the descriptor is
//                           released all the same), mkdir or read (read on a
//                           descriptor of a data path); ERRNO is one of
//                           EACCES EPERM ENOENT EIO ENOSPC EDQUOT EROFS EEXIST
//                           EISDIR ENOTDIR ELOOP EMFILE EINTR EBADF EINVAL.
//                           At most RIG_MAX_FAULTS rules; a rule that an
//                           earlier one makes useless (same OP, and N equal or
//                           the earlier N 0) is refused
//   kill_at N               SIGKILL just before the Nth data-file operation
//                           (N >= 1); reports and stats up to that moment are
//                           written first
//   signal_at N SIGNAL      SIGTERM or SIGINT raised in the sleep that ends
//                           cycle N (N >= 1, at most the stream's last cycle,
//                           or 1 without a stream); the sleep then returns as
//                           usual
//   unplug_at N             from cycle N on (N >= 1, the cycle answered from
//                           the Nth stream line) every query on an input node
//                           fails with ENODEV, as after the device was unplugged
//                           (N = 1: already at start)
//   replug_at N             the device is plugged back in at cycle N (N after
//                           unplug_at's): nodes opened from cycle N on answer
//                           as before the unplug (their names, the stream's
//                           axes); every descriptor opened before stays dead
//   data_space N            writes on data paths may add N bytes in all
//                           (N >= 0; nothing is given back): a write that does
//                           not fit writes what does and returns that count,
//                           and once nothing fits a write fails with ENOSPC
//
// stream lines:
//   [@MS] V1 V2 V3 V4 V5 V6 V7 V8 V9 [# comment]
// V1..V9 are the axes in the order accel x y z, mag x y z, gyro x y z (ABS_X,
// ABS_Y, ABS_Z, ABS_HAT0X, ABS_HAT0Y, ABS_BRAKE, ABS_RX, ABS_RY, ABS_RZ), each
// a decimal int32 or "x", which makes that axis query fail in that cycle.
// Cycle k (from 0) is answered from the kth such line.
// @MS, optional, is the time stamp of the sample: CLOCK_MONOTONIC in whole
// milliseconds when it was taken, as a decimal int32 (the daemon's own 32-bit
// millisecond stamp, so 2147483647 may be followed by -2147483648). Either
// every line of a stream carries one or none does. Each stamp is at or after
// the one before, counted modulo 2^32. With stamps, every CLOCK_MONOTONIC read
// during cycle k (start-up included in cycle 0) answers stamp k (the stamp as
// an unsigned 32-bit millisecond count, followed across wraps, in ns), and
// start_ns, work_ns and stall_at are refused; without them the clock starts at start_ns
// and advances by each sleep plus work_ns.
//
// The process is stopped with exit status 0 at the sleep that ends the last
// stream line's cycle.
//
// What the rig cannot use (an unknown directive, fault operation, errno name or
// node behaviour, a malformed number or stream line, a word after the end of a
// directive, a second start_ns, more than a table holds, a file it cannot read,
// a rig.conf or stream that is not a regular file (a FIFO, a pipe, a link to a
// device), a signal_at cycle that never ends, a RIG_DIR that is not a
// directory) stops the process before the program's own code runs, with exit
// status RIG_EXIT_REFUSED and one line on standard error:
//   rig: RIG_DIR/FILE:LINE: WHAT 'WORD'
// (without FILE for RIG_DIR itself, without LINE for a file as a whole).
#ifndef KESTREL_TOOLS_RIG_RIG_PROTOCOL_H
#define KESTREL_TOOLS_RIG_RIG_PROTOCOL_H

#define RIG_DIR_ENV "RIG_DIR"
#define RIG_CONF_FILE "rig.conf"
#define RIG_STREAM_FILE "stream"
#define RIG_REPORTS_FILE "reports.bin"
#define RIG_STATS_FILE "stats"
#define RIG_OPLOG_FILE "oplog"
#define RIG_LOG_CALLS_FILE "logcalls"
#define RIG_REPORT_DEVICE_FILE "report_device"
// Written by the rig's start, before the program's own code runs: the rig was
// preloaded. The harness checks it (and first runs rig_presence, the program
// built beside the library, to see that the preload takes at all).
#define RIG_STARTED_FILE "started"
#define RIG_PRESENCE_PROGRAM "rig_presence"
#define RIG_NODE_NAME_FAILS "!noname"
#define RIG_NODE_OPEN_FAILS "!noopen"
#define RIG_AXIS_FAILS "x"
#define RIG_STAMP_PREFIX '@'
#define RIG_NODE_NAME_BYTES 80
#define RIG_MAX_NODES 64
#define RIG_MAX_FAULTS 64

// Exit status of a process the rig refused to run.
#define RIG_EXIT_REFUSED 86

// The report record and its request, as the driver sees them.
#define RIG_REPORT_BYTES 68
#define RIG_REPORT_WORDS 17
#define RIG_REPORT_REQUEST 0x40447301u

#endif  // KESTREL_TOOLS_RIG_RIG_PROTOCOL_H
