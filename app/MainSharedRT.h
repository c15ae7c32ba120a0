// Helpers the main window's source files share: the wide form of a UTF-8 text, the filling of the "%s" places
// of the program's message texts, the workspace files' dialog filter, and the grid's busy state.

#pragma once

#include <QString>
#include <QWidget>

#include <initializer_list>
#include <string>

#include "platform/os/MessageService.h"
#include "platform/os/UiServices.h"
#include "platform/ui/DialogService.h"

namespace app {

inline std::u16string W(const std::string& text) {
    return os::Utf8ToUtf16(text);
}

// Fills the "%s" places of a text in order, one value each, and writes "%%" as "%". A value is never
// searched for places of its own, so a name that holds "%s" stays as it is; places left over stay as they are.
inline std::string Fill(const std::string& format, std::initializer_list<std::string> values) {
    std::string out;
    out.reserve(format.size());
    auto next = values.begin();
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size()) {
            if (format[i + 1] == 's' && next != values.end()) {
                out += *next++;
                ++i;
                continue;
            }
            if (format[i + 1] == '%') {
                out += '%';
                ++i;
                continue;
            }
        }
        out += format[i];
    }
    return out;
}

// Both workspace formats in any letter case, under the name the dialog shows.
inline QString WorkspaceFilter() {
    return ui::NameFilter(QStringLiteral("Odrin Laser Workspace (*.olw)"),
                          {QStringLiteral("olw"), QStringLiteral("zws")});
}

// Keeps the grid from taking clicks and starting drags while a command runs, and puts both back on every way
// out of it.
class TGridBusy {
public:
    TGridBusy(QWidget* grid, bool& guard) : m_grid(grid), m_guard(guard), m_wasGuard(guard) {
        m_guard = true;
        m_grid->setEnabled(false);
    }
    ~TGridBusy() {
        m_grid->setEnabled(true);
        m_guard = m_wasGuard;
    }
    TGridBusy(const TGridBusy&) = delete;
    TGridBusy& operator=(const TGridBusy&) = delete;

private:
    QWidget* m_grid;
    bool& m_guard;
    bool m_wasGuard;
};

// The hourglass for the life of a scope: put back on every way out, exceptions included.
class TBusyCursor {
public:
    TBusyCursor() { os::UiServices().SetBusyCursor(true); }
    ~TBusyCursor() { os::UiServices().SetBusyCursor(false); }
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;
};

} // namespace app
