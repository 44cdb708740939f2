// Host stand-in for the platform's binder IPC library: the service manager
// proxy, binder objects, parcels, UTF-16 strings and the two text streams.
//
// This header is the whole surface the service tool uses. A device build puts
// the platform's own library in its place; nothing else in the tool knows how
// the host stand-in talks to its service manager.
//
// Host transport: every request is one connection to the Unix-domain socket of
// the stand-in service manager (tools/servicemanager), which also hosts the
// services. The socket path is "/tmp/kestrel-servicemanager.sock" unless the
// environment variable KESTREL_SERVICEMANAGER_SOCKET names another one.
//
// Status values (status_t): 0 is success; failures are negative errno values
// (-ECONNREFUSED when the manager went away, -EOPNOTSUPP when a service does
// not handle a transaction code, -EPROTO for a malformed reply).
#ifndef PLATFORM_BINDER_H
#define PLATFORM_BINDER_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

namespace android {

typedef int32_t status_t;

// Strong reference to a binder-library object; null means "no object".
template <typename T>
using sp = std::shared_ptr<T>;

// A UTF-16 string.
class String16 {
  public:
    String16() = default;
    // Converts UTF-8; every ill-formed sequence (stray continuation byte,
    // truncated or overlong sequence, encoded surrogate, value above
    // U+10FFFF) becomes one U+FFFD. A null pointer gives the empty string.
    explicit String16(const char *utf8);
    String16(const char16_t *units, size_t count);

    const char16_t *data() const { return units_.data(); }
    size_t size() const { return units_.size(); }
    bool operator==(const String16 &other) const { return units_ == other.units_; }

  private:
    std::vector<char16_t> units_;
};

// An 8-bit string; built from UTF-16 it holds UTF-8 (an unpaired surrogate
// becomes U+FFFD).
class String8 {
  public:
    String8() = default;
    explicit String8(const char *text);
    String8(const char *text, size_t length);
    explicit String8(const String16 &text);

    const char *c_str() const { return text_.c_str(); }
    size_t size() const { return text_.size(); }

  private:
    std::string text_;
};

// A text output stream: C strings, unsigned integers in decimal, and endl.
class TextOutput {
  public:
    explicit TextOutput(FILE *stream) : stream_(stream) {}
    TextOutput(const TextOutput &) = delete;
    TextOutput &operator=(const TextOutput &) = delete;

    TextOutput &operator<<(const char *text);
    TextOutput &operator<<(unsigned long value);
    TextOutput &operator<<(TextOutput &(*manipulator)(TextOutput &)) { return manipulator(*this); }

  private:
    friend TextOutput &endl(TextOutput &out);
    FILE *stream_;
};

// Writes a newline.
TextOutput &endl(TextOutput &out);

extern TextOutput &aout;  // standard output
extern TextOutput &aerr;  // standard error

class IBinder;
struct ParcelWire;

// A transaction's data: a sequence of typed items, read back in order. The
// dump written by print() is documented in service/README.md.
class Parcel {
  public:
    status_t writeInterfaceToken(const String16 &descriptor);
    status_t writeInt32(int32_t value);
    status_t writeString16(const String16 &text);
    status_t writeStrongBinder(const sp<IBinder> &binder);

    // The next item when it is a UTF-16 string; otherwise the empty string,
    // and the read position stays where it was.
    String16 readString16() const;

    // Writes a readable dump of the items, one per line; flags are unused.
    void print(TextOutput &out, uint32_t flags = 0) const;

  private:
    friend struct ParcelWire;
    std::vector<uint8_t> bytes_;
    mutable size_t read_pos_ = 0;
};

class IBinder {
  public:
    enum {
        // Asks a binder for its interface descriptor: the four characters
        // "_NTF". The reply holds one UTF-16 string.
        INTERFACE_TRANSACTION = 0x5F4E5446,
    };

    virtual ~IBinder() = default;
    virtual status_t transact(uint32_t code, const Parcel &data, Parcel *reply,
                              uint32_t flags = 0) = 0;
};

class IServiceManager {
  public:
    virtual ~IServiceManager() = default;
    // The service's binder, or null when no such service is registered.
    virtual sp<IBinder> checkService(const String16 &name) const = 0;
    // The names of all registered services, in registration order.
    virtual std::vector<String16> listServices() = 0;
};

// The service manager proxy, or null when no service manager answers. Each
// call makes a new proxy; the library keeps no reference of its own.
sp<IServiceManager> defaultServiceManager();

}  // namespace android

#endif  // PLATFORM_BINDER_H
