// Parcel items: writing, reading back and the readable dump.
#include <errno.h>
#include <stdio.h>

#include "wire.h"

namespace android {

namespace {

// Each item starts with two words, a tag and a value or unit count, and string data is padded to a
// multiple of this size. Items built through the write methods therefore start at offsets
// divisible by four.
constexpr size_t kWordBytes = 4;

// Appends the tag, the count of UTF-16 units (not bytes), the units low byte first, then zero
// padding; no terminator is stored. For "tok" that is 8 bytes of header, 6 of text and 2 of
// padding, 16 in all.
void put_string(std::vector<uint8_t> *out, uint32_t tag, const String16 &text) {
    binder_put_word(out, tag);
    binder_put_word(out, static_cast<uint32_t>(text.size()));
    const char16_t *u = text.data();
    for (size_t i = 0; i < text.size(); ++i) {
        out->push_back(static_cast<uint8_t>(u[i] & 0xFF));
        out->push_back(static_cast<uint8_t>(u[i] >> 8));
    }
    // The test is on the size of the whole buffer, while decode_item works out padding from the
    // unit count alone. The two agree only when the item began at a multiple of four bytes.
    while (out->size() % kWordBytes != 0) {
        out->push_back(0);
    }
}

// One decoded item; size is the item's length in bytes (0: malformed).
struct Item {
    // Filled in even when the tag turns out to be unknown, so callers must test size before they
    // rely on the other fields.
    uint32_t tag;
    uint32_t word;        // int32 value, binder handle, or string unit count
    // Counted from the start of the parcel's bytes, not of the item; it stays 0 for int32 and
    // binder items.
    size_t units_offset;  // byte offset of the first UTF-16 unit
    size_t size;
};

// Decodes without touching any read position: callers advance by item.size themselves, which lets
// item_count and dump walk a parcel that is being read.
Item decode_item(const std::vector<uint8_t> &bytes, size_t pos) {
    Item item = {0, 0, 0, 0};
    // A position past the end counts as nothing left; a plain subtraction would wrap to a huge
    // size_t and let the reads below overrun.
    const size_t left = pos <= bytes.size() ? bytes.size() - pos : 0;
    // Both header words must be present before either is read. This also keeps the later
    // subtraction of 8 from left from wrapping.
    if (left < 2 * kWordBytes) {
        return item;
    }
    const uint8_t *p = bytes.data() + pos;
    item.tag = binder_get_word(p);
    item.word = binder_get_word(p + kWordBytes);
    switch (item.tag) {
        case kTagInt32:
        case kTagBinder:
            item.size = 2 * kWordBytes;
            break;
        case kTagString16:
        case kTagToken: {
            // Widened so that a huge unit count cannot wrap the length.
            const uint64_t payload = (static_cast<uint64_t>(item.word) * 2 + 3) / 4 * 4;
            // A count of 3 gives (6 + 3) / 4 * 4 = 8 payload bytes, so size 16. A count of
            // 0xFFFFFFFF gives 8589934592, which fails this test; in 32 bits it would have come
            // out as 0 and passed.
            if (payload <= left - 2 * kWordBytes) {
                item.units_offset = pos + 2 * kWordBytes;
                item.size = 2 * kWordBytes + static_cast<size_t>(payload);
            }
            break;
        }
        // The length of an unknown item cannot be worked out, so size stays 0 and walking the
        // parcel has to stop here.
        default:
            break;
    }
    return item;
}

// Does no bounds check of its own: item must be a string or token that decode_item returned with a
// nonzero size for these same bytes.
String16 item_string(const std::vector<uint8_t> &bytes, const Item &item) {
    std::vector<char16_t> units(item.word);
    for (uint32_t i = 0; i < item.word; ++i) {
        const size_t at = item.units_offset + 2 * static_cast<size_t>(i);
        units[i] = static_cast<char16_t>(bytes[at] | (bytes[at + 1] << 8));
    }
    return String16(units.data(), units.size());
}

// Quoted, with '"' and '\' escaped, controls as \xNN, unpaired surrogates and
// C1 controls as \uNNNN, everything else as UTF-8.
void append_quoted(std::string *out, const String16 &text) {
    // The longest escape is a backslash, 'u' and four digits, which with the terminator takes 7
    // bytes.
    char esc[8];
    out->push_back('"');
    const char16_t *u = text.data();
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        const char16_t c = u[i];
        const bool high = c >= 0xD800 && c <= 0xDBFF;
        const bool paired = high && i + 1 < n && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF;
        if (c == '"' || c == '\\') {
            out->push_back('\\');
            out->push_back(static_cast<char>(c));
        } else if (c < 0x20 || c == 0x7F) {
            snprintf(esc, sizeof esc, "\\x%02X", static_cast<unsigned>(c));
            out->append(esc);
        } else if ((c >= 0x80 && c <= 0x9F) || (c >= 0xD800 && c <= 0xDFFF && !paired)) {
            // A low surrogate reaches this point only without a high one before it, because a
            // complete pair is consumed in one step below.
            snprintf(esc, sizeof esc, "\\u%04X", static_cast<unsigned>(c));
            out->append(esc);
        } else {
            // Both halves of a pair go through the conversion together; either one alone would
            // come out as U+FFFD.
            const String8 utf8(String16(u + i, paired ? 2 : 1));
            out->append(utf8.c_str(), utf8.size());
            if (paired) {
                // Skips the low half, which would otherwise be printed again as an unpaired
                // surrogate.
                ++i;
            }
        }
    }
    out->push_back('"');
}

}  // namespace

// Same layout as writeString16 but with its own tag, so readString16 will not return a token.
status_t Parcel::writeInterfaceToken(const String16 &descriptor) {
    put_string(&bytes_, kTagToken, descriptor);
    return 0;
}

status_t Parcel::writeInt32(int32_t value) {
    binder_put_word(&bytes_, kTagInt32);
    binder_put_word(&bytes_, static_cast<uint32_t>(value));
    return 0;
}

status_t Parcel::writeString16(const String16 &text) {
    put_string(&bytes_, kTagString16, text);
    return 0;
}

// Only null binders travel in this stand-in: the tool never passes one of its
// own objects, and services are reached through the manager's handles.
status_t Parcel::writeStrongBinder(const sp<IBinder> &binder) {
    // Tested before anything is appended, so a refused write leaves the parcel unchanged.
    if (binder != nullptr) {
        return -EINVAL;
    }
    ParcelWire::write_binder_handle(this, kNullHandle);
    return 0;
}

// An empty result is ambiguous: it can be a stored empty string, which does move the position by 8
// bytes, or another kind of item, malformed data or the end, which do not.
String16 Parcel::readString16() const {
    const Item item = decode_item(bytes_, read_pos_);
    if (item.size == 0 || item.tag != kTagString16) {
        return String16();
    }
    read_pos_ += item.size;
    return item_string(bytes_, item);
}

void Parcel::print(TextOutput &out, uint32_t /*flags*/) const {
    out << ParcelWire::dump(*this).c_str();
}

// Replaces the contents and rewinds reading. Null with size 0 clears the parcel; data must not
// point into the parcel's own bytes, since they are being overwritten.
void ParcelWire::set_bytes(Parcel *parcel, const uint8_t *data, size_t size) {
    parcel->bytes_.assign(data, data + size);
    parcel->read_pos_ = 0;
}

void ParcelWire::write_binder_handle(Parcel *parcel, uint32_t handle) {
    binder_put_word(&parcel->bytes_, kTagBinder);
    binder_put_word(&parcel->bytes_, handle);
}

// On failure neither *value nor the read position changes, so the caller can try a different
// reader on the same item.
bool ParcelWire::read_int32(const Parcel &parcel, int32_t *value) {
    const Item item = decode_item(parcel.bytes_, parcel.read_pos_);
    if (item.size == 0 || item.tag != kTagInt32) {
        return false;
    }
    parcel.read_pos_ += item.size;
    *value = static_cast<int32_t>(item.word);
    return true;
}

// Success only means that a binder item was there; the handle may still be kNullHandle, which
// callers have to check.
bool ParcelWire::read_binder_handle(const Parcel &parcel, uint32_t *handle) {
    const Item item = decode_item(parcel.bytes_, parcel.read_pos_);
    if (item.size == 0 || item.tag != kTagBinder) {
        return false;
    }
    parcel.read_pos_ += item.size;
    *handle = item.word;
    return true;
}

// Counts from the first byte whatever has been read so far, and stops at the first malformed item.
size_t ParcelWire::item_count(const Parcel &parcel) {
    size_t count = 0;
    for (size_t pos = 0; pos < parcel.bytes_.size(); ++count) {
        const Item item = decode_item(parcel.bytes_, pos);
        if (item.size == 0) {
            break;
        }
        pos += item.size;
    }
    return count;
}

// Parcel(N items) {
//   token "kestrel.demo.IEcho"
//   s16 "hello"
//   i32 7
//   binder null            (or: binder handle 3)
//   malformed at byte 40 (12 bytes left)
// }
std::string ParcelWire::dump(const Parcel &parcel) {
    const std::vector<uint8_t> &bytes = parcel.bytes_;
    char num[64];
    std::string body;
    size_t count = 0;
    size_t pos = 0;
    while (pos < bytes.size()) {
        const Item item = decode_item(bytes, pos);
        if (item.size == 0) {
            snprintf(num, sizeof num, "  malformed at byte %zu (%zu bytes left)\n", pos,
                     bytes.size() - pos);
            body.append(num);
            break;
        }
        switch (item.tag) {
            case kTagInt32:
                snprintf(num, sizeof num, "  i32 %d\n",
                         static_cast<int>(static_cast<int32_t>(item.word)));
                body.append(num);
                break;
            case kTagBinder:
                if (item.word == kNullHandle) {
                    body.append("  binder null\n");
                } else {
                    snprintf(num, sizeof num, "  binder handle %u\n",
                             static_cast<unsigned>(item.word));
                    body.append(num);
                }
                break;
            default:
                // Only strings and tokens get here, because decode_item gives unknown tags size 0
                // and the loop has already ended for those.
                body.append(item.tag == kTagToken ? "  token " : "  s16 ");
                append_quoted(&body, item_string(bytes, item));
                body.push_back('\n');
                break;
        }
        ++count;
        pos += item.size;
    }
    // The heading is formatted last because the count is known only after the walk; a malformed
    // tail is not counted.
    snprintf(num, sizeof num, "Parcel(%zu items) {\n", count);
    return num + body + "}";
}

}  // namespace android
