#pragma once

#include <QPoint>

#include <cstdint>
#include <vector>

#include "platform/os/UiServices.h"

namespace support {

// UI services for widget tests: a pointer position the test controls, a switch for whether the platform
// can move the pointer, and a record of the screen cursors set. The rest is headless.
class FakeUiServices final : public os::IUiServices {
public:
    bool GetCursorPos(int32_t& x, int32_t& y) override;
    bool SetCursorPos(int32_t x, int32_t y) override;
    void SetScreenCursor(int32_t slot) override;
    int32_t ScreenCursor() override { return m_screenCursor; }

    void SetPointer(QPoint pos) { m_pos = pos; }
    QPoint Pointer() const { return m_pos; }
    void SetCanWarp(bool can) { m_canWarp = can; }
    // Every position the pointer was moved to by SetCursorPos (whether or not it could move).
    const std::vector<QPoint>& Warps() const { return m_warps; }
    // Every screen cursor set, in order.
    const std::vector<int32_t>& ScreenCursors() const { return m_screenCursors; }

private:
    QPoint m_pos;
    bool m_canWarp = true;
    int32_t m_screenCursor = 0;
    std::vector<QPoint> m_warps;
    std::vector<int32_t> m_screenCursors;
};

// Installs a FakeUiServices for the life of the guard and puts back the services in use before.
class ScopedFakeUiServices {
public:
    ScopedFakeUiServices() : m_previous(&os::UiServices()) { os::SetUiServices(&m_services); }
    ~ScopedFakeUiServices() { os::SetUiServices(m_previous); }
    ScopedFakeUiServices(const ScopedFakeUiServices&) = delete;
    ScopedFakeUiServices& operator=(const ScopedFakeUiServices&) = delete;

    FakeUiServices* operator->() { return &m_services; }
    FakeUiServices& Services() { return m_services; }

private:
    FakeUiServices m_services;
    os::IUiServices* m_previous;
};

} // namespace support
