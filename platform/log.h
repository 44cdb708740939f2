// Host stand-in for the platform log facility.
//
// On a device the components link the platform's log library; on a host they
// link this one (liblog.so), which exposes the same C entry point.
//
// Line format, one line per call on standard error:
//
//     <P>/<tag>: <message>\n
//
// <P> is the priority letter: 2 V, 3 D, 4 I, 5 W, 6 E, 7 F; any other
// priority is written as its decimal number. <message> is the format expanded
// with its arguments; trailing newlines of the message are dropped so that a
// format ending in "\n" still yields exactly one line. A message longer than
// kLogMaxLineBytes is cut and ends in "...". The whole line goes out in one
// write(2) of at most kLogMaxLineBytes bytes (below PIPE_BUF), so concurrent
// callers never interleave within a line.
#ifndef PLATFORM_LOG_H
#define PLATFORM_LOG_H

#ifdef __cplusplus
extern "C" {
#endif

enum {
    ANDROID_LOG_VERBOSE = 2,
    ANDROID_LOG_DEBUG = 3,
    ANDROID_LOG_INFO = 4,
    ANDROID_LOG_WARN = 5,
    ANDROID_LOG_ERROR = 6,
    ANDROID_LOG_FATAL = 7,
};

// Returns the number of bytes written, or a negative value; callers ignore it.
int __android_log_print(int priority, const char *tag, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

#ifdef __cplusplus
}
#endif

#endif  // PLATFORM_LOG_H
