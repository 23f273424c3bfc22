#include "dux/formats/CopyBuffer.h"

#include <sys/mman.h>

#include <new>

namespace dux_formats {

namespace {

// Below this the buffer is ordinary memory: half a huge page or more would
// be wasted on it.
constexpr size_t kMappedFrom = size_t(1) << 20;

} // namespace

void CopyBuffer::Release()
{
    if (m_mapped != 0)
        munmap(m_data, m_mapped);
    else
        delete[] m_data;
    m_data = nullptr;
    m_size = m_mapped = 0;
    m_huge = false;
}

void CopyBuffer::Reset(size_t bytes)
{
    Release();
    if (bytes == 0)
        return;
    m_size = bytes;
    if (bytes >= kMappedFrom && bytes <= SIZE_MAX - 2 * kHugePage) {
        const size_t length = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        // One huge page more than needed, so that a 2 MiB boundary lies
        // within; the parts before and after it are given back.
        const size_t reserve = length + kHugePage;
        void* area = mmap(nullptr, reserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (area != MAP_FAILED) {
            const auto start = reinterpret_cast<uintptr_t>(area);
            const uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
            if (aligned > start)
                munmap(area, aligned - start);
            const uintptr_t end = aligned + length;
            if (start + reserve > end)
                munmap(reinterpret_cast<void*>(end), start + reserve - end);
            m_data = reinterpret_cast<uint8_t*>(aligned);
            m_mapped = length;
            m_huge = madvise(m_data, length, MADV_HUGEPAGE) == 0;
            return;
        }
    }
    m_data = new uint8_t[bytes];
}

} // namespace dux_formats
