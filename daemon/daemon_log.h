// Log tag shared by every line fusiond writes.
#ifndef KESTREL_DAEMON_DAEMON_LOG_H
#define KESTREL_DAEMON_DAEMON_LOG_H

#define DAEMON_LOG_TAG "Sensors_daemon"

#endif  // KESTREL_DAEMON_DAEMON_LOG_H
