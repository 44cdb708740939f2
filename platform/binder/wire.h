// Internal to the binder stand-in and its service manager: the parcel
// encoding, the socket framing and the manager protocol. The service tool
// never includes this header.
//
// Parcel encoding: a sequence of items, each a tag word and its payload, in
// 32-bit little-endian words.
//
//   tag 1  int32         value
//   tag 2  string16      unit count, then the UTF-16 units (2 bytes each,
//                        little-endian), zero-padded to a whole word
//   tag 3  binder        handle (kNullHandle for a null binder)
//   tag 4  token         like string16: the interface descriptor
//
// Framing on the socket: one request per connection. The client sends one
// frame, the server answers with one frame and closes. A frame is a 32-bit
// little-endian byte count followed by that many bytes.
//
//   request:  handle, code, flags (words), then the data parcel's bytes
//   reply:    status (word, signed), then the reply parcel's bytes
//
// Handle 0 is the service manager; services get handles from 1 upward.
#ifndef PLATFORM_BINDER_WIRE_H
#define PLATFORM_BINDER_WIRE_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "binder.h"

namespace android {

constexpr char kDefaultSocketPath[] = "/tmp/kestrel-servicemanager.sock";
constexpr char kSocketPathEnv[] = "KESTREL_SERVICEMANAGER_SOCKET";

constexpr uint32_t kMaxFrameBytes = 64u << 20;  // bytes; far above any command line
constexpr uint32_t kManagerHandle = 0;
constexpr uint32_t kNullHandle = 0xFFFFFFFFu;

// Manager transaction codes (handle 0).
constexpr uint32_t kPingTransaction = 0x5F504E47u;  // "_PNG": empty reply, status 0
constexpr uint32_t kCheckServiceTransaction = 1;    // string16 name -> binder
constexpr uint32_t kListServicesTransaction = 2;    // -> int32 count, count string16

enum ParcelTag : uint32_t {
    kTagInt32 = 1,
    kTagString16 = 2,
    kTagBinder = 3,
    kTagToken = 4,
};

// Parcel internals for the transport, the manager and the tests.
struct ParcelWire {
    static const std::vector<uint8_t> &bytes(const Parcel &parcel) { return parcel.bytes_; }
    static void set_bytes(Parcel *parcel, const uint8_t *data, size_t size);
    static void write_binder_handle(Parcel *parcel, uint32_t handle);
    // Reads the next item if it has the tag; false (position kept) otherwise.
    static bool read_int32(const Parcel &parcel, int32_t *value);
    static bool read_binder_handle(const Parcel &parcel, uint32_t *handle);
    // The dump print() writes; also counts the items.
    static std::string dump(const Parcel &parcel);
    static size_t item_count(const Parcel &parcel);
};

// The manager's socket path: the environment override or the default.
const char *binder_socket_path();

// Connects to the socket at path; returns the descriptor or -errno.
int binder_connect(const char *path);
// Send and receive one frame; false on any I/O error or a frame over
// kMaxFrameBytes.
bool binder_send_frame(int fd, const std::vector<uint8_t> &frame);
bool binder_recv_frame(int fd, std::vector<uint8_t> *frame);

void binder_put_word(std::vector<uint8_t> *out, uint32_t word);
uint32_t binder_get_word(const uint8_t *in);

// One round trip to handle on the manager at path: the reply's status, or a
// negative errno for a transport failure (reply then left empty).
status_t binder_call(const char *path, uint32_t handle, uint32_t code, const Parcel &data,
                     Parcel *reply, uint32_t flags);

}  // namespace android

#endif  // PLATFORM_BINDER_WIRE_H
