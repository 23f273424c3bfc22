// Loads and stores of big- and little-endian integers in byte buffers, under
// the names the image formats use; the support library does the work.
#pragma once

#include <cstdint>

#include "support/ByteOrder.h"

namespace dux_formats {

inline uint16_t LoadBE16(const uint8_t* p) { return support::load_be16(p); }
inline uint32_t LoadBE32(const uint8_t* p) { return support::load_be32(p); }
inline uint64_t LoadBE64(const uint8_t* p) { return support::load_be64(p); }
inline void StoreBE16(uint8_t* p, uint16_t v) { support::store_be16(p, v); }
inline void StoreBE32(uint8_t* p, uint32_t v) { support::store_be32(p, v); }
inline void StoreBE64(uint8_t* p, uint64_t v) { support::store_be64(p, v); }

inline uint16_t LoadLE16(const uint8_t* p) { return support::load_le16(p); }
inline uint32_t LoadLE32(const uint8_t* p) { return support::load_le32(p); }
inline uint64_t LoadLE64(const uint8_t* p) { return support::load_le64(p); }
inline void StoreLE16(uint8_t* p, uint16_t v) { support::store_le16(p, v); }
inline void StoreLE32(uint8_t* p, uint32_t v) { support::store_le32(p, v); }
inline void StoreLE64(uint8_t* p, uint64_t v) { support::store_le64(p, v); }

} // namespace dux_formats
