// The CRC-32C (Castagnoli) checksum of the VHDX structures.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dux_disk {

uint32_t Crc32c(const void* data, size_t size);

}  // namespace dux_disk
