// Byte order, error categories and the diagnostics buffer.
#include <gtest/gtest.h>

#include <cstring>

#include "checksum.h"
#include "tkm/byte_order.h"
#include "tkm/diagnostics.h"
#include "tkm/err.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(ByteOrder, FieldsAreBigEndian) {
  std::uint8_t b[8] = {};
  // 1.0f has sign 0 and biased exponent 127, so its bits are 0x3F800000, stored with the most
  // significant byte first.
  tkm::htonbuff<float>(1.0f, b);
  EXPECT_EQ(Bytes(b, b + 4), (Bytes{0x3F, 0x80, 0x00, 0x00}));
  tkm::htonbuff<std::uint64_t>(0x0102030405060708ull, b);
  EXPECT_EQ(Bytes(b, b + 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  tkm::htonbuff<std::uint16_t>(0xABCD, b);
  EXPECT_EQ(Bytes(b, b + 2), (Bytes{0xAB, 0xCD}));

  // One all-ones buffer serves the integer widths: signed types must read it as -1 and unsigned
  // ones as their maximum, so a lost sign or a wrong width shows up.
  const std::uint8_t minus_one[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(tkm::ntohval<std::int8_t>(minus_one), -1);
  EXPECT_EQ(tkm::ntohval<std::uint8_t>(minus_one), 255);
  EXPECT_EQ(tkm::ntohval<std::int16_t>(minus_one), -1);
  EXPECT_EQ(tkm::ntohval<std::uint16_t>(minus_one), 65535);
  EXPECT_EQ(tkm::ntohval<std::int32_t>(minus_one), -1);
  EXPECT_EQ(tkm::ntohval<std::uint32_t>(minus_one), 0xFFFFFFFFu);
  const std::uint8_t one_d[8] = {0x3F, 0xF0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(tkm::ntohval<double>(one_d), 1.0);
  // 0xC0000000 is sign 1, biased exponent 128 and a zero fraction, which gives -2.0.
  const std::uint8_t minus_two_f[4] = {0xC0, 0x00, 0x00, 0x00};
  EXPECT_EQ(tkm::ntohval<float>(minus_two_f), -2.0f);
}

TEST(ErrorCategories, NamesAndMessages) {
  EXPECT_STREQ(tkm::client_category().name(), "tkm.client");
  EXPECT_STREQ(tkm::daemon_category().name(), "tkm.daemon");
  struct Case {
    // Held by reference because std::error_category can't be copied and compares by address.
    const std::error_category& category;
    int code;
    const char* message;
  } cases[] = {
      {tkm::client_category(), 0, "OK"},
      {tkm::daemon_category(), 0, "OK"},
      {tkm::client_category(), -1003, "(unrecognized error)"},
      {tkm::client_category(), -1008, "(unrecognized error)"},
      {tkm::daemon_category(), -999, "(unrecognized error)"},
      {tkm::daemon_category(), -1043, "(unrecognized error)"},
      {tkm::client_category(), -1001, "Malformed packet header received on the socket"},
      {tkm::client_category(), -1007,
       "The version of the running TKM instance is incompatible with this version of the client "
       "library"},
      {tkm::daemon_category(), -1001, "The requested pallet type is unsupported"},
      {tkm::daemon_category(), -1011, "An array data structure has anunexpected shape for the algorithm in question"},
      {tkm::daemon_category(), -1029, "Unknown veritcal drop position was specified"},
      {tkm::daemon_category(), -1040, "Obstacle detected in block-stacking drop volume"},
      {tkm::daemon_category(), -1042, "Composed pallet center stringer size is out-of-bounds"},
  };
  // message() returns a std::string, so whole texts are compared, and the table must match the
  // library letter for letter. The streamed name and code tell which row failed.
  for (const auto& c : cases) EXPECT_EQ(c.category.message(c.code), c.message) << c.category.name() << " " << c.code;
}

TEST(ErrorCategories, CodesAndExceptionText) {
  const std::error_code daemon = tkm::daemon_error::obstacle_in_drop_volume;
  // The cast forces the daemon's number into the client category. Equality of error codes needs
  // both value and category to match, so equal numbers must still compare unequal.
  const std::error_code client = tkm::make_error_code(static_cast<tkm::client_error>(-1040));
  EXPECT_EQ(daemon.value(), client.value());
  EXPECT_NE(daemon, client);
  EXPECT_FALSE(tkm::make_error_code(tkm::daemon_error::ok));
  EXPECT_EQ(tkm::make_error_condition(tkm::client_error::invalid_cmd_id).category(), tkm::client_category());

  // An exception built from a code has the category name, a colon and a space, then the message as
  // its text.
  EXPECT_STREQ(tkm::client_exception(tkm::make_error_code(tkm::client_error::invalid_cmd_id)).what(),
               "tkm.client: Response from daemon contains invalid cmd ID");
  EXPECT_STREQ(tkm::client_exception(tkm::make_error_code(tkm::daemon_error::too_few_pockets)).what(),
               "tkm.daemon: Less than two pockets were segmented");
  const tkm::client_exception original("some text");
  const tkm::client_exception copy(original);
  EXPECT_STREQ(copy.what(), "some text");
}

// Both readers index without a bounds check, so a test must assert the buffer size before calling
// them.
std::uint64_t U64At(const Bytes& b, std::size_t at) { return tkm::ntohval<std::uint64_t>(&b[at]); }
std::uint32_t U32At(const Bytes& b, std::size_t at) { return tkm::ntohval<std::uint32_t>(&b[at]); }

// The trailer at offset at takes 34 bytes: record kind 1 (4), its own size (8), checksum (2),
// version (12) and end mark (8). ASSERT_EQ leaves only this helper on a wrong size, which still
// prevents the reads below from running past the end.
void ExpectTrailer(const Bytes& b, std::size_t at, std::uint16_t checksum) {
  ASSERT_EQ(b.size(), at + 34);
  EXPECT_EQ(U32At(b, at), 1u);
  EXPECT_EQ(U64At(b, at + 4), 34u);
  EXPECT_EQ(tkm::ntohval<std::uint16_t>(&b[at + 12]), checksum);
  // Version 2, 10, 0 as three 4-byte fields; a version change must update these bytes and the
  // tuple in EmptyBufferIsTheTrailerAlone together.
  EXPECT_EQ(Bytes(b.begin() + at + 14, b.begin() + at + 26), (Bytes{0, 0, 0, 2, 0, 0, 0, 10, 0, 0, 0, 0}));
  EXPECT_EQ(Bytes(b.begin() + at + 26, b.end()), (Bytes{'t', 'k', 'm', 'e', 'n', 'd', 0, 0}));
}

TEST(Diagnostics, Fletcher16) {
  const std::uint8_t two[] = {0x01, 0x02};
  // The first sum runs 1, 3 and the second 1, 4; the second goes in the high byte, giving 0x0403.
  EXPECT_EQ(tkm::detail::Fletcher16(two, 2), 0x0403);
  EXPECT_EQ(tkm::detail::Fletcher16(nullptr, 0), 0);
  // Both sums wrap at 255, not 256.
  const Bytes ff(300, 0xFF);
  // 255 is 0 modulo 255, so both sums stay 0; modulo 256 the first would end at 212.
  EXPECT_EQ(tkm::detail::Fletcher16(ff.data(), ff.size()), 0);
}

TEST(Diagnostics, EmptyBufferIsTheTrailerAlone) {
  tkm::Diagnostics d;
  const auto buffer = d.DetachSerializedBuffer();
  ExpectTrailer(*buffer, 0, 0);
  int major = 0, minor = 0, patch = 0;
  tkm::version(&major, &minor, &patch);
  EXPECT_EQ(std::tie(major, minor, patch), std::make_tuple(2, 10, 0));
}

TEST(Diagnostics, ArrayRecordsAndChecksum) {
  tkm::Array<float> floats(tkm::ArrayId<float>(70));
  floats.header = {3, 1, 1, 5};
  floats.data = {1.0f, -2.0f, 0.5f};
  tkm::Array<std::uint16_t> empty(tkm::ArrayId<std::uint16_t>(35));
  tkm::Array<std::int32_t> ints(tkm::ArrayId<std::int32_t>(69));
  ints.header = {3, 1, 1, 4};
  ints.data = {2, 10, -1};

  tkm::Diagnostics d;
  d.SerializeArray(floats);
  d.SerializeArray(empty);
  d.SerializeArray(ints);
  const Bytes b = *d.DetachSerializedBuffer();

  // 3 floats: 52 bytes; empty: 40; 3 ints: 52.
  ASSERT_EQ(b.size(), 52u + 40u + 52u + 34u);
  // A record is kind 2 (4 bytes), record size (8), array ID (4), data size in bytes (8) and four
  // header fields (16), then the data: 40 + 3 * 4 = 52.
  EXPECT_EQ(U32At(b, 0), 2u);
  EXPECT_EQ(U64At(b, 4), 52u);
  EXPECT_EQ(U32At(b, 12), 70u);
  EXPECT_EQ(U64At(b, 16), 12u);
  EXPECT_EQ(Bytes(b.begin() + 24, b.begin() + 52),
            (Bytes{0,    0,    0, 3, 0,    0, 0, 1, 0,    0, 0, 1, 0, 0, 0, 5,  //
                   0x3F, 0x80, 0, 0, 0xC0, 0, 0, 0, 0x3F, 0, 0, 0}));
  // The second record starts at 52. An array without data still gets its 40-byte prefix, with data
  // size 0.
  EXPECT_EQ(U64At(b, 52 + 4), 40u);
  EXPECT_EQ(U32At(b, 52 + 12), 35u);
  EXPECT_EQ(U64At(b, 52 + 16), 0u);
  // The third record starts at 52 + 40 = 92, and its data follows the 40-byte prefix.
  EXPECT_EQ(Bytes(b.begin() + 92 + 40, b.begin() + 144), (Bytes{0, 0, 0, 2, 0, 0, 0, 10, 0xFF, 0xFF, 0xFF, 0xFF}));
  // The checksum covers all bytes ahead of the trailer, record prefixes included, but not the
  // trailer itself.
  ExpectTrailer(b, 144, tkm::detail::Fletcher16(b.data(), 144));
}

TEST(Diagnostics, DuplicateIdIsRefusedUntilDetached) {
  tkm::Array<float> a(tkm::ArrayId<float>(0));
  a.data = {1.0f};
  tkm::Diagnostics d;
  d.SerializeArray(a);
  try {
    d.SerializeArray(a);
    // FAIL returns from the test instead of throwing, so the handler below doesn't see it.
    FAIL() << "duplicate accepted";
  } catch (const tkm::client_exception& e) {
    EXPECT_STREQ(e.what(), "Added duplicate array ID to diag buffer");
  }
  EXPECT_EQ(d.DetachSerializedBuffer()->size(), 44u + 34u);  // the buffer kept one record
  // Detaching also forgets the IDs already used, so the same object takes this array again and
  // yields one record: 40 + 4 bytes, plus the trailer.
  d.SerializeArray(a);
  EXPECT_EQ(d.DetachSerializedBuffer()->size(), 44u + 34u);
}

TEST(Array, MoveLeavesSourceEmpty) {
  tkm::Array<double> a(tkm::ArrayId<double>(5));
  a.data = {1.0, 2.0};
  tkm::Array<double> b(std::move(a));
  EXPECT_EQ(b.data.size(), 2u);
  // Checks the moved-from array itself: its data must be gone, while the ID has to arrive in the
  // new array along with the data.
  EXPECT_TRUE(a.data.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(b.id.id, 5u);
}

}  // namespace
