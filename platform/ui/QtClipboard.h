#pragma once

#include <QString>

#include <memory>
#include <string>

#include "platform/os/Clipboard.h"

class QKeyEvent;
class QMimeData;

namespace ui {

// The desktop clipboard: each registered format travels as the MIME type "application/x-zudoraqv3-" + its
// name. Open, Empty, SetData, Close gather the formats and hand them over at Close, as one clipboard
// content; when a SetData between Open and Close failed, Close hands nothing over and the desktop clipboard
// keeps what it held. Calls from a worker thread are carried to the GUI thread.
class QtClipboard final : public os::IClipboard {
public:
    QtClipboard();
    ~QtClipboard() override;

    bool Open() override;
    void Close() override;
    bool Empty() override;
    bool SetData(uint32_t format, const std::vector<uint8_t>& bytes) override;
    bool HasFormat(uint32_t format) override;
    std::optional<std::vector<uint8_t>> GetData(uint32_t format) override;

    static QString MimeType(const std::string& name);

private:
    static QString MimeTypeOf(uint32_t format);

    // GUI thread only.
    bool m_open = false;
    bool m_failed = false; // a SetData since Open failed
    std::unique_ptr<QMimeData> m_pending;
};

// Whether the key is one of the desktop's copy, cut and paste keys (Ctrl+C, Ctrl+Insert, Shift+Delete, ...).
bool IsClipboardKey(const QKeyEvent& event);

} // namespace ui
