/*
 * Implements a mutex-guarded byte ring and a fixed 32-slot colour delay line. TFifo's Get and Put
 * copy in at most two pieces across the wrap, advance their index modulo the capacity, then call
 * Notify after the lock is released. Count is derived from the gap between the two indices.
 * TColorFifo is pre-filled with zeros, so each pop returns the value pushed that many pushes
 * earlier.
 */
#include "core/FifoRT.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace core {

// A capacity below 1 becomes 1 when asserts are off, which keeps the modulo in Get and Put from
// dividing by zero; such a ring holds no bytes.
TFifo::TFifo(int32_t capacity) : m_capacity(std::max<int32_t>(capacity, 1))
{
    assert(capacity >= 1 && "a FIFO needs room for its ring");
    m_buffer.resize(static_cast<size_t>(m_capacity));
}

int32_t TFifo::CountLocked() const
{
    int32_t count = m_writeIndex - m_readIndex;
    // Example: capacity 8, read 6, write 2 gives -4 + 8 = 4 bytes.
    return count < 0 ? count + m_capacity : count;
}

void TFifo::Notify()
{
    if (NotifyOnChange.load(std::memory_order_relaxed))
        Changed();
}

void TFifo::Clear()
{
    {
        std::scoped_lock lock(m_lock);
        m_readIndex = 0;
        m_writeIndex = 0;
    }
    Notify();
}

int32_t TFifo::Count()
{
    std::scoped_lock lock(m_lock);
    return CountLocked();
}

uint8_t TFifo::Peek()
{
    std::scoped_lock lock(m_lock);
    return CountLocked() > 0 ? m_buffer[static_cast<size_t>(m_readIndex)] : 0;
}

std::optional<uint8_t> TFifo::Get()
{
    uint8_t value = 0;
    if (Get(&value, 1) == 0)
        return std::nullopt;
    return value;
}

int32_t TFifo::Get(uint8_t* buffer, int32_t n)
{
    int32_t taken = 0;
    {
        std::scoped_lock lock(m_lock);
        taken = std::min(std::max(n, 0), CountLocked());
        // At most two pieces: up to the end of the ring, then from its start.
        const int32_t first = std::min(taken, m_capacity - m_readIndex);
        if (first > 0)
            std::memcpy(buffer, m_buffer.data() + m_readIndex, static_cast<size_t>(first));
        if (taken > first)
            std::memcpy(buffer + first, m_buffer.data(), static_cast<size_t>(taken - first));
        // Example: capacity 8, read 6, taking 4 copies slots 6–7, then 0–1, and leaves the read
        // index at 2.
        m_readIndex = (m_readIndex + taken) % m_capacity;
    }
    Notify();
    return taken;
}

int32_t TFifo::Put(const uint8_t* bytes, int32_t n)
{
    int32_t stored = 0;
    {
        std::scoped_lock lock(m_lock);
        // One slot stays unused, so capacity 8 with 7 bytes stored gives no room.
        const int32_t room = m_capacity - 1 - CountLocked();
        stored = std::min(std::max(n, 0), room);
        const int32_t first = std::min(stored, m_capacity - m_writeIndex);
        if (first > 0)
            std::memcpy(m_buffer.data() + m_writeIndex, bytes, static_cast<size_t>(first));
        if (stored > first)
            std::memcpy(m_buffer.data(), bytes + first, static_cast<size_t>(stored - first));
        m_writeIndex = (m_writeIndex + stored) % m_capacity;
    }
    Notify();
    return stored;
}

// ---------------------------------------------------------------------------------------------------------

TColorFifo::TColorFifo(int32_t delay)
{
    const int32_t fill = std::clamp(delay, 0, MaxDelay);
    for (int32_t i = 0; i < fill; ++i)
        Push(0);
}

void TColorFifo::Push(uint32_t colour)
{
    m_slots[static_cast<size_t>(m_writeIndex)] = colour == 1 ? 0 : colour;
    m_writeIndex = (m_writeIndex + 1) % Size;
}

uint32_t TColorFifo::Pop()
{
    const uint32_t value = m_slots[static_cast<size_t>(m_readIndex)];
    m_readIndex = (m_readIndex + 1) % Size;
    return value;
}

} // namespace core
