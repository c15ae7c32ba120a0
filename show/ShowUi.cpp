/*
 * Hands out the installed UI, or a silent default while none is set or after SetShowUi(nullptr).
 */
#include "show/ShowUi.h"

#include <atomic>

namespace show {

namespace {

IShowUi g_silentUi;
std::atomic<IShowUi*> g_ui{nullptr};

} // namespace

IShowUi& ShowUi() {
    IShowUi* ui = g_ui.load();
    return ui ? *ui : g_silentUi;
}

void SetShowUi(IShowUi* ui) {
    g_ui.store(ui);
}

} // namespace show
