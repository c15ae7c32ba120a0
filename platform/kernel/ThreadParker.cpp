#include "platform/kernel/ThreadParker.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace kernel {

namespace {

static_assert(sizeof(std::atomic<int>) == sizeof(int), "the futex word is the atomic itself");

int* Word(std::atomic<int>& state)
{
    return reinterpret_cast<int*>(&state);
}

} // namespace

namespace {

// Set once the thread's parker has been destroyed with the thread's other thread-local objects. A plain
// flag has no destructor, so it can still be read when the thread (or, at process exit, the main thread)
// runs code after that.
thread_local bool t_parkerGone = false;

struct ThreadParkerSlot {
    std::shared_ptr<ThreadParker> parker = std::make_shared<ThreadParker>();
    ~ThreadParkerSlot() { t_parkerGone = true; }
};

} // namespace

std::shared_ptr<ThreadParker> ThreadParker::Current()
{
    if (t_parkerGone)
        return std::make_shared<ThreadParker>();
    thread_local const ThreadParkerSlot slot;
    return slot.parker;
}

void ThreadParker::Unpark()
{
    if (m_state.exchange(Token, std::memory_order_release) == Sleeping)
        ::syscall(SYS_futex, Word(m_state), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

bool ThreadParker::ParkUntil(Clock::time_point deadline)
{
    for (;;) {
        int state = Token;
        if (m_state.compare_exchange_strong(state, Idle, std::memory_order_acquire))
            return true;
        // Only the owner leaves Sleeping behind it, and it puts Idle back before it returns.
        state = Idle;
        if (!m_state.compare_exchange_strong(state, Sleeping, std::memory_order_relaxed))
            continue; // a token came
        timespec relative{};
        timespec* limit = nullptr;
        if (deadline != Clock::time_point::max()) {
            const auto left = deadline - Clock::now();
            if (left <= Clock::duration::zero()) {
                state = Sleeping;
                if (m_state.compare_exchange_strong(state, Idle, std::memory_order_relaxed))
                    return false;
                continue; // a token came at the last moment
            }
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            relative.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
            relative.tv_nsec = static_cast<long>(ns % 1'000'000'000);
            limit = &relative;
        }
        ::syscall(SYS_futex, Word(m_state), FUTEX_WAIT_PRIVATE, Sleeping, limit, nullptr, 0);
        state = Sleeping;
        m_state.compare_exchange_strong(state, Idle, std::memory_order_relaxed);
    }
}

ParkerWakeList::~ParkerWakeList()
{
    if (m_first)
        m_first->Unpark();
    for (auto& parker : m_more)
        parker->Unpark();
}

void ParkerWakeList::Add(std::shared_ptr<ThreadParker> parker)
{
    if (!m_first)
        m_first = std::move(parker);
    else
        m_more.push_back(std::move(parker));
}

} // namespace kernel
