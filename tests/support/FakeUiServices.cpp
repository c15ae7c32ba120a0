/*
 * Answers the platform's pointer and cursor calls from state the test sets, and records each warp
 * and screen cursor it is given.
 */
#include "tests/support/FakeUiServices.h"

namespace support {

bool FakeUiServices::GetCursorPos(int32_t& x, int32_t& y) {
    x = m_pos.x();
    y = m_pos.y();
    return true;
}

bool FakeUiServices::SetCursorPos(int32_t x, int32_t y) {
    // Recorded before the check, so refused moves appear too.
    m_warps.emplace_back(x, y);
    if (!m_canWarp)
        return false;
    m_pos = QPoint(x, y);
    return true;
}

void FakeUiServices::SetScreenCursor(int32_t slot) {
    m_screenCursor = slot;
    m_screenCursors.push_back(slot);
}

} // namespace support
