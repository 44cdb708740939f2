// The service manager proxy and the proxies of the services it hands out.
#include <string>
#include <utility>

#include "wire.h"

namespace android {

namespace {

// A service on the stand-in manager, addressed by its handle.
class RemoteBinder : public IBinder {
  public:
    // Holds only an address, not an open connection, so creating or dropping one does not contact
    // the manager.
    RemoteBinder(std::string path, uint32_t handle) : path_(std::move(path)), handle_(handle) {}

    status_t transact(uint32_t code, const Parcel &data, Parcel *reply, uint32_t flags) override {
        Parcel ignored;
        // binder_call clears and fills its reply through the pointer without a null check, so a
        // caller who wants no reply still needs a parcel here.
        return binder_call(path_.c_str(), handle_, code, data, reply != nullptr ? reply : &ignored,
                           flags);
    }

  private:
    std::string path_;
    uint32_t handle_;
};

class ServiceManagerProxy : public IServiceManager {
  public:
    explicit ServiceManagerProxy(std::string path) : path_(std::move(path)) {}

    // Null also covers a failed call, a nonzero status and a reply without a binder item, so
    // callers cannot tell these from an unregistered name.
    sp<IBinder> checkService(const String16 &name) const override {
        Parcel data;
        Parcel reply;
        data.writeString16(name);
        uint32_t handle = kNullHandle;
        if (binder_call(path_.c_str(), kManagerHandle, kCheckServiceTransaction, data, &reply, 0) !=
                0 ||
            !ParcelWire::read_binder_handle(reply, &handle) || handle == kNullHandle ||
            handle == kManagerHandle) {
            return nullptr;
        }
        return std::make_shared<RemoteBinder>(path_, handle);
    }

    std::vector<String16> listServices() override {
        Parcel data;
        Parcel reply;
        std::vector<String16> names;
        int32_t count = 0;
        if (binder_call(path_.c_str(), kManagerHandle, kListServicesTransaction, data, &reply, 0) !=
                0 ||
            !ParcelWire::read_int32(reply, &count)) {
            return names;
        }
        // A reply cannot hold more names than items.
        const size_t limit = ParcelWire::item_count(reply);
        // A negative count gives no iterations, and the limit bounds a count that is too large:
        // 1000000 in a reply of three items runs the loop three times.
        for (int32_t i = 0; i < count && static_cast<size_t>(i) < limit; ++i) {
            names.push_back(reply.readString16());
        }
        return names;
    }

  private:
    std::string path_;
};

}  // namespace

sp<IServiceManager> defaultServiceManager() {
    const char *path = binder_socket_path();
    Parcel data;
    Parcel reply;
    // The ping makes a non-null result mean that the manager has just answered. Later calls
    // connect afresh and can still fail.
    if (binder_call(path, kManagerHandle, kPingTransaction, data, &reply, 0) != 0) {
        return nullptr;
    }
    // The proxy copies the path into its own string, so it does not depend on the environment's
    // storage staying unchanged.
    return std::make_shared<ServiceManagerProxy>(path);
}

}  // namespace android
