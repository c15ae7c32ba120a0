#pragma once

// Streaming laser points from the PC to the board ("direct feed"): 8-byte records in buffers written to the
// output endpoint. The feed thread keeps two data transfers in flight and refills each one, as it
// completes, from the buffer a producer last queued, so the last frame repeats until another replaces it.

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>

#include "core/CadrRT.h"
#include "platform/os/Event.h"
#include "platform/os/Thread.h"
#include "show/UsbRT.h"

namespace show {

class TUsbDevice;

// Direct-feed records.
inline constexpr uint32_t DFRecordSize = 8;
inline constexpr uint8_t DFRecordPoint = 1;
inline constexpr uint8_t DFRecordRate = 2;
inline constexpr int DFMinRateKpps = 6;
inline constexpr int DFMaxRateKpps = 30;
// The length of a blank frame and of the blank fill behind short frames.
inline constexpr int DFBlankFramePoints = 127;
inline constexpr int DFMaxColourDelay = 31;
inline constexpr uint16_t DFCentre = 2048;
inline constexpr uint16_t DFMaxCoordinate = 4095;
// The two bytes that start streaming and the record of zeros that ends it.
inline constexpr std::array<uint8_t, 2> DFStartStream = {0x00, 0xFA};
inline constexpr std::array<uint8_t, DFRecordSize> DFStopMarker = {};

// The board's 12-bit position of a frame coordinate (Y up in the frame, down on the board).
uint16_t DFX12(float x);
uint16_t DFY12(float y);

// One buffer of direct-feed records; it owns its block and grows it in 4096-byte steps.
class TDFBuffer : public TStrovaBuf {
public:
    static constexpr uint32_t GrowStep = 4096;

    explicit TDFBuffer(uint32_t size = 0);

    // No records, no play time, no points.
    void Clear();
    // Makes room for at least bytes (never shrinks).
    void Reserve(uint32_t bytes);
    // A rate header and count centre blank points (count below 1 means 127); returns the rate in points
    // per second.
    int FillBlank(int count, int rate);
    void AddRecord(std::span<const uint8_t, DFRecordSize> record);
    // A blanked move: a rate header, dwell points at from, steps points between, dwell points at to.
    void AddMove(const core::TPointRec& from, const core::TPointRec& to, int rate, int dwell, int steps);
    // The records of a working frame, colours delayed by `delay` points. With no delay the frame's last
    // point is blanked in the frame itself.
    void LoadCadr(core::TCadr& frame, int delay, int intensity, int rate);
    void CopyTo(TDFBuffer& target) const;

    uint32_t Capacity() const { return Size(); }
    std::span<const uint8_t> Records() const { return {Data(), Length}; }

    uint32_t FrameCounter = 0;
    // The buffer carries a blanked move between frames, not a frame.
    bool Pad = false;
    uint32_t Length = 0;
    double PlayTime = 0.0;
    uint32_t PointCount = 0;
    core::TPointRec FirstPoint;
    core::TPointRec LastPoint;

private:
    uint8_t* Append(uint32_t bytes);
    void PutRate(int rate);
    void PutPoint(uint16_t x12, uint16_t y12, uint8_t red, uint8_t green, uint8_t blue, uint8_t intensity);
};

// A ring of buffer pointers. It keeps no count: its users hold only a few entries in it.
class TDFBufferFifo {
public:
    static constexpr uint32_t Slots = 1024;

    void Put(TDFBuffer* buffer);
    TDFBuffer* Get();

private:
    std::array<TDFBuffer*, Slots> m_slots{};
    uint32_t m_readIndex = 0;
    uint32_t m_writeIndex = 0;
};

// The time-critical thread that streams to one board. It starts when made; its device stops and joins it.
class TUsbDirectFeedThread final : public os::TThread {
public:
    static constexpr uint32_t DataBufferSize = 65536;
    static constexpr int TimeoutsToGiveUp = 4;

    explicit TUsbDirectFeedThread(TUsbDevice& device);
    ~TUsbDirectFeedThread() override;

    // Queues a frame (nullptr or no points: a blank frame) to repeat from the next refill on.
    void QueueFrame(core::TCadr* frame, int delay, int rate);
    // Queues a prepared buffer (empty: a blank frame).
    void QueueBuffer(const TDFBuffer& buffer);

    os::TEvent& StartedEvent() { return m_started; }
    // Set each time a data buffer has been refilled and sent again; its waiter resets it.
    os::TEvent& ConsumedEvent() { return m_consumed; }
    os::TEvent& StoppedEvent() { return m_stopped; }

    // The streaming loop has ended (the thread may still be finishing).
    bool Ended() const { return m_ended; }
    uint32_t SentCount() const { return m_sentCount; }
    uint32_t QueuedCount() const { return m_queuedCount; }
    uint32_t TimeoutCount() const { return m_timeoutCount; }
    bool NewFrame() const { return m_newFrame; }
    uint32_t LastQueueTime() const { return m_lastQueueTime; }

protected:
    void Execute() override;

private:
    // The transfers on their way, oldest first: two data buffers and up to two pads.
    class InFlightRing {
    public:
        void Clear() { m_count = 0; }
        bool Empty() const { return m_count == 0; }
        void Push(TDFBuffer* buffer);
        TDFBuffer* Front() const { return m_items[m_head]; }
        void Pop();
        uint32_t Count() const { return m_count; }
        TDFBuffer* At(uint32_t i) const { return m_items[(m_head + i) % Capacity]; }

    private:
        static constexpr uint32_t Capacity = 4;
        std::array<TDFBuffer*, Capacity> m_items{};
        uint32_t m_head = 0;
        uint32_t m_count = 0;
    };

    void Log(const std::string& text, int32_t level) const;
    void Submit(TStrovaPipe& pipe, TDFBuffer& buffer);
    // Cancels this thread's transfers and waits until none is on its way.
    void FinishTransfers(TStrovaPipe& pipe);

    TUsbDevice& m_device;
    os::TEvent m_started{os::TEvent::Reset::Manual};
    os::TEvent m_consumed{os::TEvent::Reset::Manual};
    os::TEvent m_stopped{os::TEvent::Reset::Auto};
    // Guards m_next (and what the producers note with it) against the loop's copy.
    std::mutex m_lock;
    TDFBuffer m_spare;
    TDFBuffer m_next;
    std::atomic<bool> m_newFrame{false};
    std::atomic<uint32_t> m_lastQueueTime{0};
    std::atomic<uint32_t> m_queuedCount{0};

    InFlightRing m_inFlight;
    std::array<TDFBuffer, 2> m_data;
    TDFBufferFifo m_padRing;
    std::array<TDFBuffer, 2> m_pads;
    std::atomic<uint32_t> m_sentCount{0};
    std::atomic<uint32_t> m_timeoutCount{0};
    core::TPointRec m_lastSent;
    std::atomic<bool> m_ended{false};
};

} // namespace show
