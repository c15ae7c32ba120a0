// How the main window's commands are made: every menu item, tool button and timer runs its handler behind
// one guard, so an exception that leaves a handler reaches the window's exception handler instead of the
// event loop.

#include <QAction>
#include <QMenu>

#include <exception>
#include <functional>
#include <utility>

#include "app/MainRT.h"

namespace app {

std::function<void()> TMainForm::Guarded(std::function<void()> handler) {
    return [this, handler = std::move(handler)] {
        try {
            handler();
        } catch (const std::exception& error) {
            AppEventsException(error.what());
        }
    };
}

void TMainForm::BindCommand(QAction* item, std::function<void()> handler) {
    connect(item, &QAction::triggered, this, Guarded(std::move(handler)));
}

QAction* TMainForm::AddCommand(QMenu* menu, const QString& caption, const char* name,
                               std::function<void()> handler) {
    auto* item = new QAction(caption, this);
    item->setObjectName(QString::fromLatin1(name));
    if (menu)
        menu->addAction(item);
    if (handler)
        BindCommand(item, std::move(handler));
    return item;
}

} // namespace app
