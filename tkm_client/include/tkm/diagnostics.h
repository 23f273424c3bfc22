// A self-describing diagnostics buffer: one record per daemon array, then a
// trailer with a Fletcher-16 checksum, the library version and an end mark.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "tkm/records.h"

namespace tkm {

// Stores the library's version triple.
void version(int* major, int* minor, int* patch);

class Diagnostics {
 public:
  Diagnostics();
  ~Diagnostics();

  // Appends one array record; an id already in the buffer throws
  // client_exception and leaves the buffer unchanged.
  template <class T>
  void SerializeArray(const Array<T>& array);

  // Appends the trailer and hands the buffer over; the object starts empty again.
  std::unique_ptr<std::vector<std::uint8_t>> DetachSerializedBuffer();

 private:
  std::uint16_t ComputeChecksum() const;

  std::unique_ptr<std::vector<std::uint8_t>> buffer_;
  std::list<std::uint32_t> ids_;
};

extern template void Diagnostics::SerializeArray<std::uint16_t>(const Array<std::uint16_t>&);
extern template void Diagnostics::SerializeArray<std::int32_t>(const Array<std::int32_t>&);
extern template void Diagnostics::SerializeArray<float>(const Array<float>&);

}  // namespace tkm
