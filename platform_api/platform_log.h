// The platform log call, __android_log_print, and its priority names
// (ANDROID_LOG_ERROR, ANDROID_LOG_DEBUG, ...).
//
// The only place that names the header providing them: the platform's own
// <android/log.h> (exported by liblog) in the device build, our stand-in
// platform/log.h in the host build.
#ifndef KESTREL_PLATFORM_LOG_H
#define KESTREL_PLATFORM_LOG_H

#ifdef KESTREL_DEVICE_BUILD
#include <android/log.h>
#else
#include "log.h"
#endif

#endif  // KESTREL_PLATFORM_LOG_H
