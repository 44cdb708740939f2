// What the demo services answer.
#include <errno.h>

#include "servicemanager.h"
#include "wire.h"

using android::IBinder;
using android::Parcel;
using android::ParcelWire;
using android::status_t;

// Answers one transaction for a service of the echo kind: the descriptor query gets the service's
// own descriptor, and any other code gets the request bytes copied back. Other kinds get
// -EOPNOTSUPP with the reply untouched.
status_t demo_transact(const DemoService &service, uint32_t code, const Parcel &data,
                       Parcel *reply) {
    if (service.kind != DEMO_ECHO) {
        return -EOPNOTSUPP;
    }
    if (code == IBinder::INTERFACE_TRANSACTION) {
        reply->writeString16(service.descriptor);
        return 0;
    }
    const std::vector<uint8_t> &bytes = ParcelWire::bytes(data);
    ParcelWire::set_bytes(reply, bytes.data(), bytes.size());
    return 0;
}
