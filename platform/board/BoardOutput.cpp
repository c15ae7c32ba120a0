// The board's output: cues played from the card frame by frame, the direct-feed stream drained from its
// queue, both paced by the board's clock, and every point drawn kept in the capture.

#include <algorithm>
#include <cassert>
#include <cmath>

#include "platform/board/BoardBytes.h"
#include "platform/board/BoardProtocol.h"
#include "platform/board/SimulatedBoard.h"

namespace board {

namespace {

constexpr uint32_t NsPerMs = 1'000'000;
constexpr uint8_t FullIntensity = 255;
constexpr int OutputCentre = 2048;
// How often, and how long at the most, the return after an update waits for the host to read the last answer.
constexpr BoardTime ComeBackRecheck = std::chrono::milliseconds(1);
constexpr BoardTime ComeBackReplyWait = std::chrono::seconds(10);
constexpr uint8_t FullZoom = 255;

// A 12-bit position scaled about the centre of the output by the zoom control (255 is full size).
uint16_t Zoomed(uint16_t position, uint8_t zoom) {
    if (zoom == FullZoom)
        return position;
    const double offset = (static_cast<int>(position) - OutputCentre) * (static_cast<double>(zoom) / FullZoom);
    return static_cast<uint16_t>(OutputCentre + static_cast<int>(std::nearbyint(offset)));
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// The output's time

BoardTime SimulatedBoard::PointClock::After(uint32_t pointsPerMs) const {
    PointClock next = *this;
    next.Advance(pointsPerMs);
    return BoardTime(next.ns);
}

void SimulatedBoard::PointClock::Advance(uint32_t pointsPerMs) {
    assert(pointsPerMs > 0 && "a point rate of 0 never ends");
    // Bring the fraction to the new rate's units; a change of rate may lose less than a nanosecond.
    uint64_t part = denominator == pointsPerMs ? fraction : uint64_t{fraction} * pointsPerMs / denominator;
    part += NsPerMs % pointsPerMs;
    ns += NsPerMs / pointsPerMs + static_cast<int64_t>(part / pointsPerMs);
    fraction = static_cast<uint32_t>(part % pointsPerMs);
    denominator = pointsPerMs;
}

void SimulatedBoard::PointClock::Set(BoardTime time) {
    ns = time.count();
    fraction = 0;
    denominator = 1;
}

// ---------------------------------------------------------------------------------------------------------
// Running in time

void SimulatedBoard::RunUntil(BoardTime now) {
    for (;;) {
        const BoardTime cursor(m_cursor.ns);
        const BoardTime timerDue = m_timers.empty() ? BoardTime::max() : m_timers.begin()->first;
        // A frame's status bytes go out when it starts, before its first point is drawn.
        const BoardTime frameStart = m_play && !m_play->started ? cursor : BoardTime::max();
        BoardTime pointEnd = BoardTime::max();
        if (m_play) {
            const uint32_t rate = m_play->frame.rateKpps * (m_play->frame.compressed ? 2u : 1u);
            pointEnd = m_cursor.After(rate);
        } else if (m_mode == BoardMode::DirectFeed && !m_streamStalled && !m_stream.empty()) {
            pointEnd = m_cursor.After(m_stream.front().rateKpps);
        }
        const bool underrun =
            m_mode == BoardMode::DirectFeed && !m_streamStalled && m_stream.empty() && m_underrunArmed && cursor < now;
        const BoardTime underrunAt = underrun ? cursor : BoardTime::max();

        const BoardTime next = std::min({timerDue, frameStart, pointEnd, underrunAt});
        if (next > now)
            break;
        if (timerDue == next) {
            auto first = m_timers.begin();
            Timer timer = std::move(first->second);
            m_timers.erase(first);
            if (timer.kind == Timer::Kind::Reply) {
                QueueReply(timer.bytes);
            } else if (!m_replies.empty() && now - timer.due < ComeBackReplyWait) {
                // The board restarts once its answer to the finish has gone out: a host that has not read it
                // yet still gets it (one that never reads is not waited for long).
                m_timers.emplace(now + ComeBackRecheck, std::move(timer));
            } else {
                ComeBackAfterUpdate();
            }
        } else if (frameStart == next) {
            FrameStarts();
        } else if (underrunAt == next) {
            ++m_underruns;
            m_underrunArmed = false;
            std::vector<uint8_t> message(1 + 7, 0);
            message[0] = protocol::StatusUnderrun;
            WriteBigEndian<uint32_t>(message, 1, m_underruns);
            Status(std::move(message));
            m_cursor.Set(now);
        } else if (m_play) {
            CardStep();
        } else {
            StreamStep();
        }
    }
    // With nothing to draw the output waits at the present, so the next point starts when it arrives.
    const bool drawing = m_play || (m_mode == BoardMode::DirectFeed && !m_streamStalled && !m_stream.empty());
    if (!drawing && BoardTime(m_cursor.ns) < now)
        m_cursor.Set(now);
}

void SimulatedBoard::DrawPoint(const StreamPoint& point, PointSource source) {
    ++m_pointsDrawn;
    // The zoom control acts on whatever the board draws, from the card or the stream, as the board's own
    // output stage applies it.
    const uint8_t zoom = m_live[static_cast<size_t>(LiveControl::Zoom)];
    m_capture.push_back({BoardTime(m_cursor.ns), Zoomed(point.x, zoom), Zoomed(point.y, zoom), point.red, point.green,
                         point.blue, point.intensity, source});
    while (m_capture.size() > m_settings.captureLimitPoints)
        m_capture.pop_front();
}

void SimulatedBoard::StopOutput() {
    m_play.reset();
    m_stream.clear();
    m_underrunArmed = false;
}

// ---------------------------------------------------------------------------------------------------------
// Playing from the card

void SimulatedBoard::StartCue(int cue) {
    if (!m_card)
        return;
    // The directory is read at every start: the host may have changed the card since the last one.
    const DirectoryEntry entry = ReadDirectoryEntry(*m_card, m_settings.firstGoodBlock, cue);
    if (!entry.present)
        return;
    m_play.reset();
    m_stream.clear();
    m_mode = BoardMode::PlayingCard;
    m_cursor.Set(std::max(BoardTime(m_cursor.ns), m_clock->Now()));
    Status({protocol::StatusScanning});
    m_play = Playback{};
    m_play->cue = cue;
    LoadFrame(entry.firstFrameAddress);
}

void SimulatedBoard::LoadFrame(uint32_t address) {
    std::optional<CardFrame> frame;
    if (m_card)
        frame = ReadCardFrame(*m_card, address);
    if (!frame) {
        EndCue();
        return;
    }
    m_play->frame = std::move(*frame);
    m_play->drawings = 0;
    m_play->point = 0;
    m_play->started = false;
}

void SimulatedBoard::FrameStarts() {
    Playback& play = *m_play;
    const auto& tags = play.frame.tags;
    const BoardTime at(m_cursor.ns);
    const bool echo = tags[0] == FirstFrameTag && tags[1] == CueEchoTag;
    const bool request = tags[0] == LaterFrameTag;
    if (echo || request) {
        const auto interval = std::chrono::duration_cast<BoardTime>(m_settings.timings.dataRequestInterval);
        const auto echoedCue = static_cast<uint16_t>(tags[2] << 8 | tags[3]);
        // The echo tells the host which cue is on the laser: at a start, and when a link has led into
        // another cue, it goes out at once. Only the repeats of one cue's echo are held to the interval.
        const bool newCue = echo && (play.forceEcho || m_lastEchoedCue != echoedCue);
        const bool due = newCue || !m_lastDataRequest || at - *m_lastDataRequest >= interval;
        if (due) {
            if (echo) {
                Status({protocol::StatusCueEcho, tags[2], tags[3], protocol::CueEchoEnd});
                m_lastEchoedCue = echoedCue;
            } else {
                Status({protocol::StatusDataRequest});
            }
            m_lastDataRequest = at;
        }
    }
    play.forceEcho = false;
    play.started = true;
}

void SimulatedBoard::CardStep() {
    Playback& play = *m_play;
    const CardFrame& frame = play.frame;
    const uint32_t halves = frame.compressed ? 2 : 1;
    const size_t total = frame.points.size() * halves;
    if (total > 0) {
        // A compressed frame holds every other point at half the rate; the board draws each one twice at
        // the full rate, so the frame takes the same time either way.
        const CardPoint& p = frame.points[play.point / halves];
        const bool lit = p.red != 0 || p.green != 0 || p.blue != 0;
        DrawPoint({p.x, p.y, p.red, p.green, p.blue, static_cast<uint8_t>(lit ? FullIntensity : 0), 0},
                  PointSource::Card);
    }
    // A frame without points still takes one point's time, so a chain of them cannot stop the clock.
    m_cursor.Advance(frame.rateKpps * halves);
    if (++play.point < std::max<size_t>(total, 1))
        return;
    play.point = 0;
    ++play.drawings;
    if (play.paused)
        return;
    if (play.drawings >= std::max<uint32_t>(frame.repeatCount, 1))
        NextFrame();
}

void SimulatedBoard::NextFrame() {
    if (m_play->frame.next == NoNextFrame)
        EndCue();
    else
        LoadFrame(m_play->frame.next);
}

void SimulatedBoard::EndCue() {
    m_play.reset();
    if (m_mode == BoardMode::PlayingCard)
        m_mode = BoardMode::Idle;
    Status({protocol::StatusIdle});
}

// ---------------------------------------------------------------------------------------------------------
// Direct feed

void SimulatedBoard::StartStream() {
    StopOutput();
    m_mode = BoardMode::DirectFeed;
    m_intakeRate = protocol::MaxStreamKpps;
    m_recordCarry.clear();
    m_cursor.Set(std::max(BoardTime(m_cursor.ns), m_clock->Now()));
    Status({protocol::StatusDirectFeed});
}

void SimulatedBoard::StopStream() {
    StopOutput();
    m_recordCarry.clear();
    m_mode = BoardMode::Idle;
    Status({protocol::StatusIdle});
}

void SimulatedBoard::StreamShortTransfer(std::span<const uint8_t> data) {
    if (data.size() == 2 && data[0] == protocol::Blackout && data[1] == protocol::StreamStart) {
        StartStream();
        return;
    }
    for (uint8_t b : data) {
        if (b == protocol::Blackout) {
            m_stream.clear();
            m_underrunArmed = false;
        } else if (b == protocol::Ping) {
            Reply({PingAnswer()}, TakeFaults(protocol::Ping));
        }
    }
}

bool SimulatedBoard::TakeStreamChunk(std::span<const uint8_t> chunk, bool& discardRest) {
    namespace p = protocol;
    const size_t carried = m_recordCarry.size();
    const size_t total = carried + chunk.size();
    auto byteAt = [&](size_t i) { return i < carried ? m_recordCarry[i] : chunk[i - carried]; };
    const size_t records = total / p::RecordSize;

    // The chunk goes in whole or waits: its points must all fit into the queue.
    size_t points = 0;
    for (size_t r = 0; r < records; ++r) {
        const size_t at = r * p::RecordSize;
        bool zero = true;
        for (size_t i = 0; i < p::RecordSize && zero; ++i)
            zero = byteAt(at + i) == 0;
        if (zero)
            break;
        if (byteAt(at) == p::RecordPoint)
            ++points;
    }
    if (points > StreamQueuePoints - m_stream.size()) {
        m_outNeededPoints = points;
        return false;
    }

    for (size_t r = 0; r < records; ++r) {
        std::array<uint8_t, p::RecordSize> record;
        for (size_t i = 0; i < p::RecordSize; ++i)
            record[i] = byteAt(r * p::RecordSize + i);
        if (std::all_of(record.begin(), record.end(), [](uint8_t b) { return b == 0; })) {
            StopStream();
            discardRest = true;
            return true;
        }
        switch (record[0]) {
        case p::RecordPoint:
            if (m_stream.empty())
                m_cursor.Set(std::max(BoardTime(m_cursor.ns), m_clock->Now()));
            m_stream.push_back({static_cast<uint16_t>(record[1] | (record[3] >> 4) << 8),
                                static_cast<uint16_t>(record[2] | (record[3] & 0x0F) << 8), record[4], record[5],
                                record[6], record[7], m_intakeRate});
            m_underrunArmed = true;
            break;
        case p::RecordRate:
            m_intakeRate = std::clamp(record[1], p::MinStreamKpps, p::MaxStreamKpps);
            break;
        case p::RecordLiveControls:
            m_live[static_cast<size_t>(LiveControl::Zoom)] = record[1];
            m_live[static_cast<size_t>(LiveControl::YPosition)] = record[3];
            m_live[static_cast<size_t>(LiveControl::XPosition)] = record[4];
            m_live[static_cast<size_t>(LiveControl::ZRotation)] = record[5];
            m_live[static_cast<size_t>(LiveControl::YScale)] = record[6];
            m_live[static_cast<size_t>(LiveControl::XScale)] = record[7];
            break;
        case p::RecordCueEcho:
            // {9, 4, 0, 0, 0xFF, cue low, cue high, 0xC8}
            Status({p::StatusCueEcho, record[6], record[5], p::CueEchoEnd});
            break;
        case p::RecordBtColour:
        case p::RecordBtSwitches:
            m_streamBt = record;
            break;
        case p::RecordSoundTrigger:
            m_soundTrigger = record[1];
            break;
        default:
            break;
        }
    }
    std::vector<uint8_t> rest;
    for (size_t i = records * p::RecordSize; i < total; ++i)
        rest.push_back(byteAt(i));
    m_recordCarry = std::move(rest);
    return true;
}

void SimulatedBoard::StreamStep() {
    const StreamPoint point = m_stream.front();
    m_stream.pop_front();
    DrawPoint(point, PointSource::Stream);
    m_cursor.Advance(point.rateKpps);
    if (m_outWaiting && StreamQueuePoints - m_stream.size() >= m_outNeededPoints)
        Kick(CommandEndpoint);
}

} // namespace board
