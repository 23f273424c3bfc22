#pragma once

#include <cstddef>
#include <cstdint>

namespace dux_formats {

// The buffer of a copy loop that moves large chunks through this process.
// The system copies file data into it fastest when it lies in huge pages: a
// buffer of 1 MiB or more is placed on a 2 MiB boundary, sized in whole 2 MiB
// pages, and the system is asked to back it with huge pages. Where it refuses
// (huge pages turned off, no such memory left) the same buffer stays in
// ordinary pages; where such a mapping cannot be made at all, the buffer is
// ordinary memory. A smaller buffer is always ordinary memory. The contents
// are not cleared.
class CopyBuffer {
public:
    static constexpr size_t kHugePage = size_t(2) << 20;

    CopyBuffer() = default;
    explicit CopyBuffer(size_t bytes) { Reset(bytes); }
    ~CopyBuffer() { Release(); }
    CopyBuffer(const CopyBuffer&) = delete;
    CopyBuffer& operator=(const CopyBuffer&) = delete;

    // Replaces the buffer by one of at least bytes bytes (none for 0).
    void Reset(size_t bytes);
    uint8_t* Data() const { return m_data; }
    // The bytes asked for (the mapping may be larger).
    size_t Size() const { return m_size; }
    // The buffer lies on a 2 MiB boundary in a mapping of its own.
    bool Mapped() const { return m_mapped != 0; }
    // The system took the request for huge pages.
    bool HugePages() const { return m_huge; }

private:
    void Release();

    uint8_t* m_data = nullptr;
    size_t m_size = 0;
    size_t m_mapped = 0; // bytes of the mapping, 0 for ordinary memory
    bool m_huge = false;
};

} // namespace dux_formats
