// Feeds arbitrary bytes to the parcel decoder as if they were a reply.
#include <stddef.h>
#include <stdint.h>

#include "binder.h"
#include "wire.h"

// Dumps and counts the input, then tries the three readers once per counted item. A token matches
// none of them and holds the read position, but the loop still ends because its bound was fixed
// beforehand.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    android::Parcel reply;
    android::ParcelWire::set_bytes(&reply, data, size);
    const std::string text = android::ParcelWire::dump(reply);
    const size_t items = android::ParcelWire::item_count(reply);
    for (size_t i = 0; i < items; ++i) {
        int32_t value;
        uint32_t handle;
        if (!android::ParcelWire::read_int32(reply, &value) &&
            !android::ParcelWire::read_binder_handle(reply, &handle)) {
            (void)reply.readString16();
        }
    }
    return text.empty() ? -1 : 0;
}
