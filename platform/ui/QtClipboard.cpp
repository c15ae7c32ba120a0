/*
 * Carries the program's clipboard calls onto the GUI thread and builds one QMimeData between Open
 * and Close. Open resets the state, Empty or the first SetData starts the pending data, and each
 * SetData adds one format under its MIME type. Close hands the data to the desktop clipboard only
 * when nothing failed. HasFormat and GetData read straight from the desktop clipboard.
 */
#include "platform/ui/QtClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMimeData>

#include "platform/os/Thread.h"

namespace ui {

namespace {

const char* const MimePrefix = "application/x-zudoraqv3-";

// Runs fn on the GUI thread, where Qt's clipboard lives.
template <typename Fn> auto OnGuiThread(Fn&& fn) -> decltype(fn()) {
    // On the main thread fn runs directly; elsewhere the result starts value-initialized and the
    // caller blocks until the main thread has run fn and stored its result.
    if (os::IsMainThread())
        return fn();
    decltype(fn()) result{};
    os::invokeOnMainBlocking([&] { result = fn(); });
    return result;
}

QClipboard* DesktopClipboard() {
    // Without an application object there is no clipboard, and each operation that needs one
    // fails.
    return QGuiApplication::instance() ? QGuiApplication::clipboard() : nullptr;
}

} // namespace

QtClipboard::QtClipboard() = default;

QtClipboard::~QtClipboard() = default;

QString QtClipboard::MimeType(const std::string& name) {
    return QString::fromLatin1(MimePrefix) + QString::fromStdString(name);
}

QString QtClipboard::MimeTypeOf(uint32_t format) {
    const std::string name = os::ClipboardFormatName(format);
    // A format with no registered name has no MIME type, and callers take the empty string as
    // failure.
    return name.empty() ? QString() : MimeType(name);
}

bool QtClipboard::Open() {
    return OnGuiThread([this] {
        if (!DesktopClipboard())
            return false;
        m_open = true;
        m_failed = false;
        m_pending.reset();
        return true;
    });
}

void QtClipboard::Close() {
    OnGuiThread([this] {
        QClipboard* clipboard = DesktopClipboard();
        // Nothing is handed over when a SetData failed since Open, when Close comes without Open,
        // or when neither Empty nor SetData made data, so the desktop clipboard then keeps its
        // content.
        if (m_open && m_pending && !m_failed && clipboard)
            clipboard->setMimeData(m_pending.release()); // the clipboard takes the data over
        m_pending.reset();
        m_open = false;
        m_failed = false;
        return true;
    });
}

bool QtClipboard::Empty() {
    return OnGuiThread([this] {
        if (!m_open)
            return false;
        m_pending = std::make_unique<QMimeData>();
        return true;
    });
}

bool QtClipboard::SetData(uint32_t format, const std::vector<uint8_t>& bytes) {
    const QString mime = MimeTypeOf(format);
    return OnGuiThread([&] {
        QClipboard* clipboard = DesktopClipboard();
        if (!m_open)
            return false;
        // Setting m_failed makes the later Close drop the whole gathered content, not just this
        // one format.
        if (mime.isEmpty() || !clipboard) {
            m_failed = true;
            return false;
        }
        if (!m_pending) {
            // Without Empty the formats already there stay beside the new one; only ours can be carried.
            m_pending = std::make_unique<QMimeData>();
            if (const QMimeData* current = clipboard->mimeData()) {
                for (const QString& type : current->formats()) {
                    if (type.startsWith(QLatin1String(MimePrefix)))
                        m_pending->setData(type, current->data(type));
                }
            }
        }
        m_pending->setData(
            mime, QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
        return true;
    });
}

bool QtClipboard::HasFormat(uint32_t format) {
    const QString mime = MimeTypeOf(format);
    if (mime.isEmpty())
        return false;
    return OnGuiThread([&] {
        QClipboard* clipboard = DesktopClipboard();
        const QMimeData* data = clipboard ? clipboard->mimeData() : nullptr;
        return data != nullptr && data->hasFormat(mime);
    });
}

std::optional<std::vector<uint8_t>> QtClipboard::GetData(uint32_t format) {
    const QString mime = MimeTypeOf(format);
    if (mime.isEmpty())
        return std::nullopt;
    return OnGuiThread([&]() -> std::optional<std::vector<uint8_t>> {
        QClipboard* clipboard = DesktopClipboard();
        const QMimeData* data = clipboard ? clipboard->mimeData() : nullptr;
        // GetData needs an Open first, while HasFormat answers without one.
        if (!m_open || !data || !data->hasFormat(mime))
            return std::nullopt;
        const QByteArray bytes = data->data(mime);
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    });
}

bool IsClipboardKey(const QKeyEvent& event) {
    // The standard key sequences follow the running platform's bindings, so the keys matched
    // differ between desktops.
    return event.matches(QKeySequence::Copy) || event.matches(QKeySequence::Cut) || event.matches(QKeySequence::Paste);
}

} // namespace ui
