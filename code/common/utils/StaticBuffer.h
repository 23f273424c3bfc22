#pragma once
// A ring of a fixed number of elements held by value, allocated once. It takes
// no lock; its users do.

#include <cstdint>
#include <memory>

namespace tarnix::utils {

template <typename T> class StaticBuffer {
public:
    explicit StaticBuffer(int capacity)
        : m_Capacity(capacity > 0 ? static_cast<uint32_t>(capacity) : 0),
          m_Elements(new T[m_Capacity > 0 ? m_Capacity : 1])
    { }

    // The next free element, filled in place by the caller; null when full.
    // A ring of capacity 0 never hands one out.
    T* claimSlot()
    {
        if (m_Capacity == 0 || isFull())
            return nullptr;
        T* slot = &m_Elements[m_Write];
        m_Write = (m_Write + 1) % m_Capacity;
        m_Empty = false;
        ++m_Count;
        return slot;
    }

    // Drops the oldest element.
    void freeSlot()
    {
        if (isEmpty() || m_Capacity == 0)
            return;
        m_Read = (m_Read + 1) % m_Capacity;
        m_Empty = true;
        --m_Count;
    }

    // The element index places after the oldest, or null.
    T* at(uint32_t index)
    {
        if (isEmpty() || index >= m_Count)
            return nullptr;
        return &m_Elements[(m_Read + index) % m_Capacity];
    }

    void clear()
    {
        m_Count = 0;
        m_Read = m_Write = 0;
        m_Empty = true;
    }

    uint32_t slots() const { return m_Count; }
    bool isFull() const { return m_Write == m_Read && !m_Empty; }
    bool isEmpty() const { return m_Write == m_Read && m_Empty; }

private:
    uint32_t m_Capacity;
    std::unique_ptr<T[]> m_Elements;
    uint32_t m_Write = 0;
    uint32_t m_Read = 0;
    bool m_Empty = true;
    uint32_t m_Count = 0;
};

} // namespace tarnix::utils
