// What the device rig library and the programs that drive it agree on.
//
// The rig directory (environment variable RIG_DIR) holds:
//   rig.conf        configuration, one directive per line (below)
//   stream          one line per cycle: nine axis values in the order
//                   accel x y z, mag x y z, gyro x y z (ABS_X, ABS_Y, ABS_Z,
//                   ABS_HAT0X, ABS_HAT0Y, ABS_BRAKE, ABS_RX, ABS_RY, ABS_RZ);
//                   "x" in place of a value makes that axis query fail in that
//                   cycle; blank lines and lines starting with '#' are skipped,
//                   and '#' after the nine values starts a comment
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
//                   save_cycle_allocs, data_ops, clock_ns
//   oplog           one line per node open/close and per data-file operation
//                   ("OP NAME [DETAIL] = RESULT", NAME the last path component;
//                   "/data" and "/data/sensor" themselves appear as "data" and
//                   "sensor", so a directory's open, fsync and close show up)
//   report_device   the file behind "/dev/sensor_report"
//
// rig.conf directives:
//   nodes NAME...           the device name each opened input node answers, in
//                           the order the nodes are opened; "!noname" makes the
//                           name query fail, "!noopen" makes the open fail;
//                           nodes opened beyond the list refuse the name query
//   start_ns N              virtual CLOCK_MONOTONIC at start (default 0)
//   work_ns N               added to the clock at every sleep (default 0)
//   no_report_device        opening "/dev/sensor_report" fails with ENOENT
//   fail OP N ERRNO         the Nth call (1-based; 0 = every call) of OP on a
//                           data path fails with ERRNO (EACCES, ENOSPC, EIO);
//                           OP is open, openw (opens that write or create),
//                           write, fsync, rename, close, mkdir or read (read
//                           on a descriptor of a data path)
//   kill_at N               SIGKILL just before the Nth data-file operation;
//                           reports and stats up to that moment are written first
//
// The process is stopped with exit status 0 at the sleep that ends the last
// stream line's cycle. Cycle k (from 0) is answered from stream line k.
#ifndef KESTREL_TOOLS_RIG_RIG_PROTOCOL_H
#define KESTREL_TOOLS_RIG_RIG_PROTOCOL_H

#define RIG_DIR_ENV "RIG_DIR"
#define RIG_CONF_FILE "rig.conf"
#define RIG_STREAM_FILE "stream"
#define RIG_REPORTS_FILE "reports.bin"
#define RIG_STATS_FILE "stats"
#define RIG_OPLOG_FILE "oplog"
#define RIG_REPORT_DEVICE_FILE "report_device"
#define RIG_NODE_NAME_FAILS "!noname"
#define RIG_NODE_OPEN_FAILS "!noopen"
#define RIG_AXIS_FAILS "x"
#define RIG_NODE_NAME_BYTES 80

// The report record and its request, as the driver sees them.
#define RIG_REPORT_BYTES 68
#define RIG_REPORT_WORDS 17
#define RIG_REPORT_REQUEST 0x40447301u

#endif  // KESTREL_TOOLS_RIG_RIG_PROTOCOL_H
