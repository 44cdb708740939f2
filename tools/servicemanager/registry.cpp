// The registry and the manager's own transactions (handle 0).
#include <errno.h>
#include <stdio.h>

#include "servicemanager.h"
#include "wire.h"

using android::IBinder;
using android::kCheckServiceTransaction;
using android::kListServicesTransaction;
using android::kManagerHandle;
using android::kNullHandle;
using android::kPingTransaction;
using android::Parcel;
using android::ParcelWire;
using android::status_t;
using android::String16;
using android::String8;

namespace {

// Keeps the demo services in one process-wide list and routes each transaction by its handle. The
// manager's handle leads to the code that looks up or lists names; a higher handle selects a list
// entry, whose answer comes from demo_transact and is then logged. List position ties lookup to
// dispatch, so entries are only ever appended.
constexpr char kManagerDescriptor[] = "kestrel.os.IServiceManager";
constexpr char kEchoDescriptor[] = "kestrel.demo.IEcho";

struct Registry {
    std::vector<DemoService> services;
};

Registry g_registry;

status_t manager_transact(uint32_t code, const Parcel &data, Parcel *reply) {
    switch (code) {
        case kPingTransaction:
            return 0;
        case IBinder::INTERFACE_TRANSACTION:
            reply->writeString16(String16(kManagerDescriptor));
            return 0;
        case kCheckServiceTransaction: {
            const String16 name = data.readString16();
            uint32_t handle = kNullHandle;
            // The first reachable entry wins when a name is registered twice. An unreachable entry
            // is passed over, so a later one of the same name can still be found.
            for (size_t i = 0; i < g_registry.services.size(); ++i) {
                if (g_registry.services[i].name == name &&
                    g_registry.services[i].kind != DEMO_UNREACHABLE) {
                    // Index 0 becomes handle 1, which keeps 0 for the manager itself;
                    // registry_dispatch undoes the shift.
                    handle = static_cast<uint32_t>(i + 1);
                    break;
                }
            }
            ParcelWire::write_binder_handle(reply, handle);
            return 0;
        }
        case kListServicesTransaction:
            reply->writeInt32(static_cast<int32_t>(g_registry.services.size()));
            for (const DemoService &service : g_registry.services) {
                reply->writeString16(service.name);
            }
            return 0;
        default:
            return -EOPNOTSUPP;
    }
}

}  // namespace

void registry_add_echo(const char *name) {
    g_registry.services.push_back({String16(name), String16(kEchoDescriptor), DEMO_ECHO});
}

void registry_add_silent(const char *name) {
    // The empty descriptor is never sent, because demo_transact turns this kind away before it
    // reads the field.
    g_registry.services.push_back({String16(name), String16(), DEMO_SILENT});
}

void registry_add_unreachable(const char *name) {
    g_registry.services.push_back({String16(name), String16(), DEMO_UNREACHABLE});
}

void registry_add_demo_set() {
    registry_add_echo("demo.echo");
    // A name and descriptor with a code unit above 127 (U+00E9).
    g_registry.services.push_back(
        {String16("demo.caf\xC3\xA9"), String16("kestrel.demo.ICaf\xC3\xA9"), DEMO_ECHO});
    registry_add_silent("demo.silent");
}

status_t registry_dispatch(uint32_t handle, uint32_t code, uint32_t flags, const Parcel &data,
                           Parcel *reply) {
    if (handle == kManagerHandle) {
        return manager_transact(code, data, reply);
    }
    // With three services, handles 1 to 3 are valid and 4 gets -ENXIO, without a log line.
    if (handle > g_registry.services.size()) {
        return -ENXIO;
    }
    const DemoService &service = g_registry.services[handle - 1];
    const status_t status = demo_transact(service, code, data, reply);
    // Written before the reply goes out, so a client that has its reply can
    // read the line.
    printf("transact %s code %u flags %u items %zu status %d\n", String8(service.name).c_str(),
           static_cast<unsigned>(code), static_cast<unsigned>(flags), ParcelWire::item_count(data),
           static_cast<int>(status));
    // Standard output is fully buffered when it is a pipe or a file, so without the flush the line
    // could stay in memory after the client has its answer.
    fflush(stdout);
    return status;
}
