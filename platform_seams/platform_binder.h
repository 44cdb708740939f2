// The binder library and its utilities as the service tool uses them:
// defaultServiceManager, IServiceManager (checkService, listServices),
// IBinder::transact, INTERFACE_TRANSACTION, Parcel, String16, String8, sp,
// and the text streams aout and aerr with endl.
//
// The only place that names the headers providing them: the platform's
// libbinder and libutils headers in the device build, our stand-in
// platform/binder/binder.h in the host build. The two accessors below are
// the tool's only uses of the strings beyond constructing them; their names
// differ between the platform's releases and our stand-in, so they are
// spelled here and nowhere else.
#ifndef KESTREL_PLATFORM_BINDER_H
#define KESTREL_PLATFORM_BINDER_H

#ifdef KESTREL_DEVICE_BUILD
#include <binder/IBinder.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <binder/TextOutput.h>
#include <utils/String16.h>
#include <utils/String8.h>
#include <utils/StrongPointer.h>
#else
#include "binder.h"
#endif

// The UTF-16 code units of `text` (text.size() of them).
inline const char16_t *string16_units(const android::String16 &text) {
#ifdef KESTREL_DEVICE_BUILD
    return static_cast<const char16_t *>(text);
#else
    return text.data();
#endif
}

// The terminated characters of `text`.
inline const char *string8_chars(const android::String8 &text) {
#ifdef KESTREL_DEVICE_BUILD
    return static_cast<const char *>(text);
#else
    return text.c_str();
#endif
}

#endif  // KESTREL_PLATFORM_BINDER_H
