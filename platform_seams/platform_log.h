// The platform log call, __android_log_print, and its priority names
// (ANDROID_LOG_ERROR, ANDROID_LOG_DEBUG, ...).
//
// The only place that names the header providing them: the platform's own
// <android/log.h>, exported by liblog, on a device and on a host alike (the
// host builds link Debian's build of the same library).
#ifndef KESTREL_PLATFORM_LOG_H
#define KESTREL_PLATFORM_LOG_H

#include <android/log.h>

#endif  // KESTREL_PLATFORM_LOG_H
