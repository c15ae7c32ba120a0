#pragma once

// Two small ring buffers: a locked byte queue between a producer and a consumer thread, and the delay line
// that shifts point colours against the scanners.

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace core {

// A byte ring shared by one producer and one consumer thread. Because an empty ring and a full ring would
// look the same, it holds at most Capacity - 1 bytes.
class TFifo {
public:
    explicit TFifo(int32_t capacity);
    virtual ~TFifo() = default;
    TFifo(const TFifo&) = delete;
    TFifo& operator=(const TFifo&) = delete;

    void Clear();
    int32_t Count();
    int32_t Capacity() const { return m_capacity; }
    // The next byte without taking it; 0 when the FIFO is empty.
    uint8_t Peek();
    // Takes the next byte; nothing when the FIFO is empty.
    std::optional<uint8_t> Get();
    // Takes up to n bytes into buffer; returns the bytes taken.
    int32_t Get(uint8_t* buffer, int32_t n);
    // Stores as many of the n bytes as there is room for, in order; returns the bytes stored. The rest is
    // refused, so a full FIFO never overwrites unread data.
    int32_t Put(const uint8_t* bytes, int32_t n);

    // When set (the default), Changed is called after every Clear, Get and Put.
    std::atomic<bool> NotifyOnChange{true};

protected:
    // Change notification for derived queues; called outside the lock. The base does nothing.
    virtual void Changed() {}

private:
    int32_t CountLocked() const;
    void Notify();

    const int32_t m_capacity;
    std::mutex m_lock;
    std::vector<uint8_t> m_buffer;
    int32_t m_readIndex = 0;
    int32_t m_writeIndex = 0;
};

// A fixed delay line of colour values: each value pushed comes out a set number of pops later. One thread
// uses it; callers pop exactly once per push.
class TColorFifo {
public:
    static constexpr int32_t Size = 32;
    static constexpr int32_t MaxDelay = Size - 1;

    // delay is clamped to 0..MaxDelay; the first delay values popped are 0.
    explicit TColorFifo(int32_t delay);

    // The value 1 is stored as 0, the colour of a blanked point.
    void Push(uint32_t colour);
    uint32_t Pop();

private:
    std::array<uint32_t, Size> m_slots{};
    int32_t m_readIndex = 0;
    int32_t m_writeIndex = 0;
};

} // namespace core
