/*
 * Builds a byte buffer of big-endian records: one per array, then a trailer with checksum, library
 * version and end mark. SerializeArray appends to buffer_ and notes the id in ids_;
 * DetachSerializedBuffer closes the buffer, hands it over and starts an empty one, so the object
 * can be used again.
 */
#include "tkm/diagnostics.h"

#include <algorithm>
#include <cstring>

#include "checksum.h"
#include "tkm/byte_order.h"
#include "tkm/err.h"

namespace tkm {
namespace {

constexpr std::uint32_t kArrayRecord = 2;
constexpr std::uint32_t kTrailerRecord = 1;
constexpr std::size_t kArrayRecordHeader = 40;
constexpr std::size_t kTrailerSize = 34;
constexpr char kEndMark[8] = {'t', 'k', 'm', 'e', 'n', 'd', 0, 0};

}  // namespace

namespace detail {

// For the bytes 1, 2: a goes 1, 3 and b goes 1, 4, so the result is 4 * 256 + 3 = 1027. Empty
// input gives 0.
std::uint16_t Fletcher16(const std::uint8_t* data, std::size_t size) {
  std::uint32_t a = 0, b = 0;
  for (std::size_t i = 0; i < size; ++i) {
    a = (a + data[i]) % 255;
    b = (b + a) % 255;
  }
  return static_cast<std::uint16_t>(b * 256 + a);
}

}  // namespace detail

void version(int* major, int* minor, int* patch) {
  *major = 2;
  *minor = 10;
  *patch = 0;
}

Diagnostics::Diagnostics() : buffer_(std::make_unique<std::vector<std::uint8_t>>()) {}
Diagnostics::~Diagnostics() = default;

template <class T>
void Diagnostics::SerializeArray(const Array<T>& array) {
  // Tested before the buffer grows, so a refused duplicate leaves it unchanged.
  if (std::find(ids_.begin(), ids_.end(), array.id.id) != ids_.end())
    throw client_exception("Added duplicate array ID to diag buffer");
  const std::uint64_t data_size = array.data.size() * sizeof(T);
  const std::size_t at = buffer_->size();
  buffer_->resize(at + kArrayRecordHeader + data_size);
  std::uint8_t* p = buffer_->data() + at;
  htonbuff<std::uint32_t>(kArrayRecord, p);
  // This length covers the whole record, the one at offset 16 just the data: three floats give 52
  // and 12.
  htonbuff<std::uint64_t>(kArrayRecordHeader + data_size, p + 4);
  htonbuff<std::uint32_t>(array.id.id, p + 12);
  htonbuff<std::uint64_t>(data_size, p + 16);
  for (std::size_t i = 0; i < 4; ++i) htonbuff<std::uint32_t>(array.header[i], p + 24 + 4 * i);
  p += kArrayRecordHeader;
  for (const T& value : array.data) {
    htonbuff<T>(value, p);
    p += sizeof(T);
  }
  ids_.push_back(array.id.id);
}

template void Diagnostics::SerializeArray<std::uint16_t>(const Array<std::uint16_t>&);
template void Diagnostics::SerializeArray<std::int32_t>(const Array<std::int32_t>&);
template void Diagnostics::SerializeArray<float>(const Array<float>&);

std::uint16_t Diagnostics::ComputeChecksum() const { return detail::Fletcher16(buffer_->data(), buffer_->size()); }

std::unique_ptr<std::vector<std::uint8_t>> Diagnostics::DetachSerializedBuffer() {
  int major = 0, minor = 0, patch = 0;
  version(&major, &minor, &patch);
  // Taken before the trailer is appended, so it covers the array records alone.
  const std::uint16_t checksum = ComputeChecksum();

  const std::size_t at = buffer_->size();
  // The fields fill the trailer exactly: 4 + 8 + 2 + 3 * 4 + 8 = 34.
  buffer_->resize(at + kTrailerSize);
  std::uint8_t* p = buffer_->data() + at;
  htonbuff<std::uint32_t>(kTrailerRecord, p);
  htonbuff<std::uint64_t>(kTrailerSize, p + 4);
  htonbuff<std::uint16_t>(checksum, p + 12);
  htonbuff<std::uint32_t>(static_cast<std::uint32_t>(major), p + 14);
  htonbuff<std::uint32_t>(static_cast<std::uint32_t>(minor), p + 18);
  htonbuff<std::uint32_t>(static_cast<std::uint32_t>(patch), p + 22);
  std::memcpy(p + 26, kEndMark, sizeof(kEndMark));

  auto out = std::move(buffer_);
  buffer_ = std::make_unique<std::vector<std::uint8_t>>();
  ids_.clear();
  return out;
}

}  // namespace tkm
