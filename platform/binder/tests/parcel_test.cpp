/*
 * Checks the parcel encoding from both sides: items written through the parcel's methods are
 * compared with the exact dump text, and raw bytes loaded with set_bytes exercise the decoder.
 * Since the expected strings spell out whole dumps, a change to the dump format has to be made
 * here as well. The reading test also covers the rule that a failed read leaves the position
 * alone. Each test builds its own parcels, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "binder.h"
#include "wire.h"

namespace {

using android::Parcel;
using android::ParcelWire;
using android::String16;

std::string dump(const Parcel &p) {
    return ParcelWire::dump(p);
}

TEST(ParcelTest, DumpsEveryItemKindInOrder) {
    Parcel p;
    p.writeInterfaceToken(String16("kestrel.demo.IEcho"));
    p.writeString16(String16("hello"));
    p.writeInt32(7);
    // Written as a subtraction because 2147483648 does not fit an int. It checks that the sign
    // survives storage as an unsigned word.
    p.writeInt32(-2147483647 - 1);
    p.writeStrongBinder(nullptr);
    // Goes through ParcelWire because writeStrongBinder accepts only null binders.
    ParcelWire::write_binder_handle(&p, 3);
    EXPECT_EQ(dump(p),
              "Parcel(6 items) {\n"
              "  token \"kestrel.demo.IEcho\"\n"
              "  s16 \"hello\"\n"
              "  i32 7\n"
              "  i32 -2147483648\n"
              "  binder null\n"
              "  binder handle 3\n"
              "}");
    // The token counts as an item too, so the total is six and not five.
    EXPECT_EQ(ParcelWire::item_count(p), 6u);
}

TEST(ParcelTest, EmptyParcelDump) {
    EXPECT_EQ(dump(Parcel()), "Parcel(0 items) {\n}");
}

TEST(ParcelTest, DumpEscapesStrings) {
    struct Case {
        const char *name;
        std::vector<char16_t> text;
        const char *expected;
    };
    // In the unpaired case the low surrogate comes first, so the two units do not form a pair and
    // each is escaped on its own.
    const Case cases[] = {
        {"quote and backslash", {'a', '"', '\\'}, "  s16 \"a\\\"\\\\\"\n"},
        {"controls", {'\n', 0x01, 0x7F}, "  s16 \"\\x0A\\x01\\x7F\"\n"},
        {"c1 control", {0x0085}, "  s16 \"\\u0085\"\n"},
        {"non-ascii as utf-8", {0x00E9, 0xFFFD}, "  s16 \"\xC3\xA9\xEF\xBF\xBD\"\n"},
        {"surrogate pair as utf-8", {0xD83D, 0xDE00}, "  s16 \"\xF0\x9F\x98\x80\"\n"},
        {"unpaired surrogates", {0xDE00, 0xD83D}, "  s16 \"\\uDE00\\uD83D\"\n"},
        {"embedded nul", {'a', 0, 'b'}, "  s16 \"a\\x00b\"\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Parcel p;
        // The explicit length matters for the embedded NUL case, where a terminated string would
        // stop after 'a'.
        p.writeString16(String16(c.text.data(), c.text.size()));
        EXPECT_EQ(dump(p), std::string("Parcel(1 items) {\n") + c.expected + "}");
    }
}

TEST(ParcelTest, ReadString16ReadsOnlyStringItems) {
    Parcel p;
    p.writeInterfaceToken(String16("tok"));
    p.writeString16(String16("first"));
    p.writeInt32(1);
    p.writeString16(String16("\xC3\xA9"));

    Parcel copy;
    // Copies the encoded bytes into a parcel whose read position starts at zero, as a received
    // reply would.
    ParcelWire::set_bytes(&copy, ParcelWire::bytes(p).data(), ParcelWire::bytes(p).size());
    // The token is not a string item: the read fails and stays in place.
    EXPECT_EQ(copy.readString16().size(), 0u);
    int32_t value = 0;
    // Fails because the position is still on the token; had the failed string read skipped ahead,
    // later items would have become readable.
    EXPECT_FALSE(ParcelWire::read_int32(copy, &value));

    // The same items without the token.
    Parcel token_only;
    token_only.writeInterfaceToken(String16("tok"));
    // Measures the token's encoded length, 16 bytes for "tok" with padding, so the copy below
    // starts exactly at the "first" item.
    const size_t skip = ParcelWire::bytes(token_only).size();
    Parcel q;
    ParcelWire::set_bytes(&q, ParcelWire::bytes(p).data() + skip,
                          ParcelWire::bytes(p).size() - skip);
    EXPECT_TRUE(q.readString16() == String16("first"));
    EXPECT_EQ(q.readString16().size(), 0u);  // next item is the int32
    // Succeeds only if the string read just before left the int32 unconsumed.
    ASSERT_TRUE(ParcelWire::read_int32(q, &value));
    EXPECT_EQ(value, 1);
    EXPECT_TRUE(q.readString16() == String16("\xC3\xA9"));
    EXPECT_EQ(q.readString16().size(), 0u);  // past the end
}

TEST(ParcelTest, MalformedBytesAreReportedNotRead) {
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        const char *expected;
    };
    // The second case has a valid int32 before a two-byte stub, so one item is counted before the
    // error. The third claims 0xFFFFFFFF units, a length that would wrap to a small one in 32-bit
    // arithmetic.
    const Case cases[] = {
        {"unknown tag",
         {9, 0, 0, 0, 1, 0, 0, 0},
         "Parcel(0 items) {\n  malformed at byte 0 (8 bytes left)\n}"},
        {"short tail",
         {1, 0, 0, 0, 5, 0, 0, 0, 1, 0},
         "Parcel(1 items) {\n  i32 5\n  malformed at byte 8 (2 bytes left)\n}"},
        {"string longer than the data",
         {2, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 'a', 0, 0, 0},
         "Parcel(0 items) {\n  malformed at byte 0 (12 bytes left)\n}"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Parcel p;
        ParcelWire::set_bytes(&p, c.bytes.data(), c.bytes.size());
        EXPECT_EQ(dump(p), c.expected);
        // Holds for the short tail as well, since its first item is an int32 and not a string.
        EXPECT_EQ(p.readString16().size(), 0u);
    }
}

}  // namespace
