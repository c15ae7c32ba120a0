/*
 * Turns frames of points into streams of fixed-size records, a rate record followed by point
 * records, and keeps the board's direct-feed pipe fed with them from a time-critical thread.
 * QueueFrame and QueueBuffer fill the shared m_next under m_lock. The thread copies m_next into
 * each data buffer whose transfer completes and resubmits it, so the last queued frame repeats
 * until a new one arrives. Two data and two pad buffers alternate in flight, with a pad carrying a
 * dark move from where the last frame ended to where the next begins. On timeouts, a lost device
 * or another error the thread drains its transfers and notifies the device on the main thread.
 */
#include "show/DirectFeedRT.h"

#include <algorithm>
#include <cstring>

#include "core/FifoRT.h"
#include "core/LogRT.h"
#include "core/Numeric.h"
#include "core/SystemRT.h"
#include "platform/os/Clock.h"
#include "show/UsbDevRT.h"

namespace show {

namespace {

// Coordinates are divided by 16 and shifted to DFCentre, so one step of the 12-bit scale spans 16
// units of the frame.
constexpr double CoordinateScale = 16.0;
// Waits in ms, each passed through os::ScaledWait before use.
constexpr uint32_t StartWriteTimeoutMs = 3000;
constexpr uint32_t StopWriteTimeoutMs = 1000;
constexpr uint32_t CompletionWaitMs = 1000;
// The blanked move in front of every frame on the wire: dwell, steps, dwell at full speed.
constexpr int PadRateKpps = 30;
// With dwell 4 and 12 steps, a pad holds 4 + 12 + 4 = 20 dark points after its rate record.
constexpr int PadDwell = 4;
constexpr int PadSteps = 12;
constexpr uint8_t FullIntensity = 255;
// Log levels of the feed thread's exit lines.
constexpr int32_t LogFeedExit = core::LogHotPlug;

int ClampRate(int rate) {
    return std::clamp(rate, DFMinRateKpps, DFMaxRateKpps);
}

// SaturatingRound keeps huge inputs from overflowing the int, and the clamp puts off-range points
// on the edge of 0..DFMaxCoordinate.
uint16_t To12Bit(double value) {
    return static_cast<uint16_t>(std::clamp<int32_t>(core::SaturatingRound<int32_t>(value), 0, DFMaxCoordinate));
}

} // namespace

uint16_t DFX12(float x) {
    return To12Bit(static_cast<double>(x) / CoordinateScale + DFCentre);
}

// Y is negated: y = 16 gives DFCentre - 1, while x = 16 gives DFCentre + 1.
uint16_t DFY12(float y) {
    return To12Bit(-static_cast<double>(y) / CoordinateScale + DFCentre);
}

// ---------------------------------------------------------------------------------------------------------
// TDFBuffer

TDFBuffer::TDFBuffer(uint32_t size) : TStrovaBuf(size) {
    Clear();
}

void TDFBuffer::Clear() {
    Length = 0;
    PlayTime = 0.0;
    PointCount = 0;
    FirstPoint = {};
    LastPoint = {};
}

void TDFBuffer::Reserve(uint32_t bytes) {
    // Rounds up to the next whole GrowStep strictly above bytes, so asking for exactly one
    // GrowStep allocates two; a block already that large is kept.
    const uint32_t needed = (bytes / GrowStep + 1) * GrowStep;
    if (Data() && Size() >= needed)
        return;
    auto block = std::make_unique<uint8_t[]>(needed);
    // The written bytes move to the new block, so a pointer taken from Append before a growth
    // points into the replaced one.
    if (Data() && Length > 0)
        std::memcpy(block.get(), Data(), std::min(Length, Size()));
    AdoptBlock(std::move(block), needed);
}

uint8_t* TDFBuffer::Append(uint32_t bytes) {
    if (!Data() || Length + bytes > Size())
        Reserve(Length + bytes);
    uint8_t* at = Data() + Length;
    Length += bytes;
    return at;
}

void TDFBuffer::PutRate(int rate) {
    uint8_t* record = Append(DFRecordSize);
    std::memset(record, 0, DFRecordSize);
    record[0] = DFRecordRate;
    record[1] = static_cast<uint8_t>(rate);
}

void TDFBuffer::PutPoint(uint16_t x12, uint16_t y12, uint8_t red, uint8_t green, uint8_t blue, uint8_t intensity) {
    uint8_t* record = Append(DFRecordSize);
    record[0] = DFRecordPoint;
    record[1] = static_cast<uint8_t>(x12);
    record[2] = static_cast<uint8_t>(y12);
    // The low 8 bits of each coordinate go to bytes 1 and 2, and both high nibbles share byte 3:
    // x12 0xABC and y12 0x123 give 0xBC, 0x23 and 0xA1.
    record[3] = static_cast<uint8_t>((x12 >> 8) << 4 | (y12 >> 8));
    record[4] = red;
    record[5] = green;
    record[6] = blue;
    record[7] = intensity;
}

// Returns points per second, so 30 kpps gives 30000, and PlayTime is count divided by that, in
// seconds.
int TDFBuffer::FillBlank(int count, int rate) {
    rate = ClampRate(rate);
    if (count < 1)
        count = DFBlankFramePoints;
    // The zero point maps through DFX12/DFY12 to DFCentre, where the dark points sit, so a pad
    // starting from this frame's end begins there.
    FirstPoint = {};
    LastPoint = {};
    Length = 0;
    Reserve(static_cast<uint32_t>(count + 1) * DFRecordSize);
    PutRate(rate);
    for (int i = 0; i < count; ++i)
        PutPoint(DFCentre, DFCentre, 0, 0, 0, 0);
    PointCount = static_cast<uint32_t>(count);
    PlayTime = static_cast<double>(count) / (rate * 1000.0);
    return rate * 1000;
}

void TDFBuffer::AddRecord(std::span<const uint8_t, DFRecordSize> record) {
    std::memcpy(Append(DFRecordSize), record.data(), DFRecordSize);
}

// Interior points use fractions i / (steps + 1): with 12 steps they run 1/13 to 12/13, so the
// steps repeat neither end, which only the dwells cover.
void TDFBuffer::AddMove(const core::TPointRec& from, const core::TPointRec& to, int rate, int dwell, int steps) {
    if (steps < 1)
        return;
    rate = ClampRate(rate);
    dwell = std::max(dwell, 0);
    // FirstPoint is set only by a move that opens an empty buffer; LastPoint always, so a move
    // appended to a frame makes it end at to.
    if (Length == 0)
        FirstPoint = from;
    LastPoint = to;
    // Room for one rate record and every point: the pad constants need 1 + 8 + 12 = 21 records.
    Reserve(Length + static_cast<uint32_t>(1 + 2 * dwell + steps) * DFRecordSize);
    PutRate(rate);
    const uint16_t fromX = DFX12(from.X), fromY = DFY12(from.Y);
    const uint16_t toX = DFX12(to.X), toY = DFY12(to.Y);
    for (int i = 0; i < dwell; ++i)
        PutPoint(fromX, fromY, 0, 0, 0, 0);
    for (int i = 1; i <= steps; ++i) {
        const float fraction = static_cast<float>(i) / static_cast<float>(steps + 1);
        PutPoint(DFX12(from.X + (to.X - from.X) * fraction), DFY12(from.Y + (to.Y - from.Y) * fraction), 0, 0, 0, 0);
    }
    for (int i = 0; i < dwell; ++i)
        PutPoint(toX, toY, 0, 0, 0, 0);
    PointCount = static_cast<uint32_t>(2 * dwell + steps);
    PlayTime += static_cast<double>(steps) / (rate * 1000.0);
}

// Colours pass through a TColorFifo built with the delay; delay extra points at the last position
// push colour 0, so colours still in the fifo get played out.
void TDFBuffer::LoadCadr(core::TCadr& frame, int delay, int intensity, int rate) {
    Length = 0;
    PlayTime = 0.0;
    rate = ClampRate(rate);
    delay = std::clamp(delay, 0, DFMaxColourDelay);
    core::TColorFifo colours(delay);
    const int points = std::clamp(frame.Count(), 0, core::MaxCadrPoints);
    // An empty frame leaves no records at all, not even a rate record.
    if (points == 0) {
        FirstPoint = {};
        LastPoint = {};
        PointCount = 0;
        return;
    }
    FirstPoint = frame.Point(1);
    LastPoint = frame.Point(points);
    const int total = points + delay;
    PointCount = static_cast<uint32_t>(total);
    Reserve(static_cast<uint32_t>(total + 1) * DFRecordSize);
    PutRate(rate);
    // Without a colour delay nothing else darkens the beam on its way back to the first point.
    if (delay == 0)
        frame.Point(points).Color = 0;
    const auto lit = static_cast<uint8_t>(std::clamp(intensity, 0, 255));
    uint16_t x12 = 0, y12 = 0;
    for (int i = 1; i <= total; ++i) {
        int32_t colour = 0;
        if (i <= points) {
            const core::TPointRec& point = frame.Point(i);
            x12 = DFX12(point.X);
            y12 = DFY12(point.Y);
            colour = point.Color;
        }
        colours.Push(static_cast<uint32_t>(colour));
        const auto shown = static_cast<int32_t>(colours.Pop());
        // Red is the low byte, then green and blue; a packed value below 2 gets intensity 0, any
        // other the given intensity.
        PutPoint(x12, y12, static_cast<uint8_t>(shown), static_cast<uint8_t>(shown >> 8),
                 static_cast<uint8_t>(shown >> 16), shown < 2 ? 0 : lit);
    }
    // The delay points count too: 100 points with delay 4 at 30 kpps give 104 / 30000 s.
    PlayTime = static_cast<double>(total) / (rate * 1000.0);
}

void TDFBuffer::CopyTo(TDFBuffer& target) const {
    target.PlayTime = PlayTime;
    target.PointCount = PointCount;
    target.FirstPoint = FirstPoint;
    target.LastPoint = LastPoint;
    target.BytesToTransfer = BytesToTransfer;
    // Length is zeroed first so that a growing Reserve copies none of the target's old bytes.
    target.Length = 0;
    target.Reserve(std::max(Capacity(), Length));
    if (Length > 0)
        std::memcpy(target.Data(), Data(), Length);
    target.Length = Length;
}

// ---------------------------------------------------------------------------------------------------------
// TDFBufferFifo

void TDFBufferFifo::Put(TDFBuffer* buffer) {
    m_slots[m_writeIndex] = buffer;
    m_writeIndex = (m_writeIndex + 1) % Slots;
}

// A slot that Get emptied reads back as nullptr, which Execute takes as an empty pad ring.
TDFBuffer* TDFBufferFifo::Get() {
    TDFBuffer* buffer = m_slots[m_readIndex];
    m_slots[m_readIndex] = nullptr;
    m_readIndex = (m_readIndex + 1) % Slots;
    return buffer;
}

// ---------------------------------------------------------------------------------------------------------
// TUsbDirectFeedThread

void TUsbDirectFeedThread::InFlightRing::Push(TDFBuffer* buffer) {
    if (m_count == Capacity)
        return;
    m_items[(m_head + m_count) % Capacity] = buffer;
    ++m_count;
}

void TUsbDirectFeedThread::InFlightRing::Pop() {
    if (m_count == 0)
        return;
    m_head = (m_head + 1) % Capacity;
    --m_count;
}

TUsbDirectFeedThread::TUsbDirectFeedThread(TUsbDevice& device)
    : m_device(device), m_data{TDFBuffer(DataBufferSize), TDFBuffer(DataBufferSize)}, m_pads{
                                                                                          TDFBuffer(DataBufferSize),
                                                                                          TDFBuffer(DataBufferSize)} {
    m_spare.FillBlank(DFBlankFramePoints, DFMaxRateKpps);
    m_next.FillBlank(DFBlankFramePoints, DFMaxRateKpps);
    for (TDFBuffer& pad : m_pads) {
        pad.Pad = true;
        m_padRing.Put(&pad);
    }
    SetPriority(os::ThreadPriority::TimeCritical);
    Start();
}

TUsbDirectFeedThread::~TUsbDirectFeedThread() {
    // Terminate only asks; Execute sees it after its current wait, sends the stop marker and
    // drains, and WaitFor blocks until then.
    Terminate();
    WaitFor();
}

void TUsbDirectFeedThread::Log(const std::string& text, int32_t level) const {
    core::WriteLog(text, level);
}

void TUsbDirectFeedThread::QueueFrame(core::TCadr* frame, int delay, int rate) {
    std::scoped_lock lock(m_lock);
    m_lastQueueTime = core::GetClockMs();
    // A frame shorter than DFBlankFramePoints gets a dark full-rate move back to its first point,
    // making it at least DFBlankFramePoints points; a one-point frame dwells on its point.
    if (frame && frame->Count() >= 1) {
        const int points = frame->Count();
        m_next.LoadCadr(*frame, delay, FullIntensity, rate);
        if (points < DFBlankFramePoints) {
            if (points == 1)
                m_next.AddMove(m_next.FirstPoint, m_next.FirstPoint, DFMaxRateKpps, 0, DFBlankFramePoints - 1);
            else
                m_next.AddMove(m_next.LastPoint, m_next.FirstPoint, DFMaxRateKpps, 0, DFBlankFramePoints - points);
        }
    } else {
        m_next.FillBlank(DFBlankFramePoints, DFMaxRateKpps);
    }
    ++m_next.FrameCounter;
    m_newFrame = true;
}

void TUsbDirectFeedThread::QueueBuffer(const TDFBuffer& buffer) {
    std::scoped_lock lock(m_lock);
    m_lastQueueTime = core::GetClockMs();
    if (buffer.Length > 0) {
        buffer.CopyTo(m_next);
        ++m_queuedCount;
    } else {
        m_next.FillBlank(DFBlankFramePoints, DFMaxRateKpps);
    }
    m_newFrame = true;
}

void TUsbDirectFeedThread::Submit(TStrovaPipe& pipe, TDFBuffer& buffer) {
    buffer.Zero();
    buffer.BytesToTransfer = buffer.Length;
    pipe.Write(buffer);
    m_inFlight.Push(&buffer);
}

void TUsbDirectFeedThread::FinishTransfers(TStrovaPipe& pipe) {
    // Waits without limit on every in-flight buffer after the cancel, so none is refilled or freed
    // while the pipe may still read it.
    pipe.CancelIo();
    for (uint32_t i = 0; i < m_inFlight.Count(); ++i)
        pipe.WaitForCompletion(*m_inFlight.At(i), win32::INFINITE);
    m_inFlight.Clear();
}

void TUsbDirectFeedThread::Execute() {
    Log("DF Thread Start", core::LogStep);
    TStrovaPipe* output = m_device.OutputPipe();
    // The started event is set anyway, so a waiter is not left hanging, and the thread ends at
    // once.
    if (!output) {
        m_started.SetEvent();
        m_ended = true;
        return;
    }
    TStrovaPipe& pipe = *output;
    uint32_t length = static_cast<uint32_t>(DFStartStream.size());
    pipe.WriteSync(DFStartStream.data(), length, os::ScaledWait(StartWriteTimeoutMs));

    m_lastSent = {};
    m_inFlight.Clear();
    // Both data buffers go out blank at once, so a transfer is always queued behind the one in
    // progress.
    for (TDFBuffer& data : m_data) {
        data.FillBlank(DFBlankFramePoints, DFMaxRateKpps);
        Submit(pipe, data);
    }
    m_started.SetEvent();
    Log("DF Thread - Start Event Pulsed", core::LogStep);
    m_lastQueueTime = core::GetClockMs();

    bool normal = true;
    int timeoutsInARow = 0;
    const uint32_t completionWait = os::ScaledWait(CompletionWaitMs);
    // Each completed data buffer is submitted again, so the ring does not empty and the loop ends
    // through its breaks.
    while (!m_inFlight.Empty()) {
        TDFBuffer& oldest = *m_inFlight.Front();
        const uint32_t result = pipe.WaitForCompletion(oldest, completionWait);
        if (result == 0) {
            m_inFlight.Pop();
            timeoutsInARow = 0;
            ++m_sentCount;
            if (oldest.Pad) {
                m_padRing.Put(&oldest);
            } else {
                {
                    // Taking the next buffer and clearing its flag is one step: a buffer queued in between
                    // must stay "new", or its producer would take it as sent and overwrite it.
                    std::scoped_lock lock(m_lock);
                    // m_next is left as it is, so the same frame goes out again at each completion
                    // until a new one is queued.
                    m_next.CopyTo(oldest);
                    m_newFrame = false;
                }
                if (oldest.Length == 0)
                    oldest.FillBlank(DFBlankFramePoints, DFMaxRateKpps);
                // Submitted before the frame, the pad plays first, moving the beam dark from the
                // last frame's end to this frame's first point; with no free pad the frame goes
                // alone.
                if (TDFBuffer* pad = m_padRing.Get()) {
                    pad->Clear();
                    pad->AddMove(m_lastSent, oldest.FirstPoint, PadRateKpps, PadDwell, PadSteps);
                    Submit(pipe, *pad);
                }
                m_lastSent = oldest.LastPoint;
                Submit(pipe, oldest);
                m_device.ActivityDirectFeed = true;
                m_consumed.SetEvent();
            }
        } else if (result == STROVA_ERR_TIMEOUT) {
            ++m_timeoutCount;
            // TimeoutsToGiveUp waits in a row end the run as abnormal; any completion resets the
            // count.
            if (++timeoutsInARow >= TimeoutsToGiveUp) {
                Log("DF - STROVA_ERR_TIMEOUT", core::LogWarning);
                normal = false;
                break;
            }
        } else if (IsDeviceGoneCode(result)) {
            win32::SetEvent(m_device.Event(evDeviceGone));
            Log(m_device.LogPrefix() + " Device gone, detected in DF Thread  (" + TStrova::ErrorText(result) + ")",
                core::LogWarning);
            normal = false;
            break;
        } else {
            Log(m_device.LogPrefix() + " DF mode terminated because of unexpected error: " + TStrova::ErrorText(result),
                core::LogException);
            normal = false;
            break;
        }
        if (Terminated())
            break;
    }

    // Only a run ended by Terminate writes the stop marker and sets m_stopped, after which the
    // drain ensures no transfer is still in progress.
    if (normal) {
        Log("DF Loop terminated, sending STOP", core::LogStep);
        length = static_cast<uint32_t>(DFStopMarker.size());
        pipe.WriteSync(DFStopMarker.data(), length, os::ScaledWait(StopWriteTimeoutMs));
        Log("STOP sent", core::LogStep);
        FinishTransfers(pipe);
        m_ended = true;
        m_stopped.SetEvent();
        Log("-------- DF Tread Exit", LogFeedExit);
        Log(" - DF Thread stop (normal)", core::LogThreadStop);
        return;
    }
    // The buffers stay with the thread object, which its device frees after the join; none may go while a
    // transfer on it could still be on its way.
    FinishTransfers(pipe);
    m_ended = true;
    Log("-------- DF Tread Exit (abnormal)", LogFeedExit);
    TUsbDevice& device = m_device;
    // The device is notified on the main thread, and the feed thread waits for that call before
    // its last log line.
    os::invokeOnMainBlocking([&device] { device.NotifyDeviceGone(); });
    Log(" - DF Thread stop (abnormal)", core::LogThreadStop);
}

} // namespace show
