#pragma once

#include <QString>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/os/Clipboard.h"

class QMimeData;

namespace ui {

// The desktop clipboard: each registered format travels as the MIME type "application/x-zudoraqv3-" + its
// name. Open, Empty, SetData, Close gather the formats and hand them over at Close, as one clipboard
// content. Calls from a worker thread are carried to the GUI thread.
class QtClipboard final : public os::IClipboard {
public:
    QtClipboard();
    ~QtClipboard() override;

    uint32_t RegisterFormat(const std::string& name) override;
    bool Open() override;
    void Close() override;
    bool Empty() override;
    bool SetData(uint32_t format, const std::vector<uint8_t>& bytes) override;
    bool HasFormat(uint32_t format) override;
    std::optional<std::vector<uint8_t>> GetData(uint32_t format) override;

    static QString MimeType(const std::string& name);

private:
    QString MimeTypeOf(uint32_t format) const;

    mutable std::mutex m_formatsMutex;
    std::map<std::string, uint32_t> m_formatByName; // names folded to lower case
    std::map<uint32_t, std::string> m_nameByFormat; // the name as first registered
    uint32_t m_nextFormat;

    // GUI thread only.
    bool m_open = false;
    std::unique_ptr<QMimeData> m_pending;
};

} // namespace ui
