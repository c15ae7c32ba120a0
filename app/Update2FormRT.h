#pragma once

// The window that updates the main firmware (with its DMX part) of the board the main window is connected
// to, with a progress bar, when the main window finds that the board needs new firmware.

#include <QDialog>

#include <cstdint>
#include <functional>
#include <string>

class QLabel;
class QProgressBar;
class QTimer;

namespace core {
class TStream;
}
namespace show {
class TQuoravelComm;
}

namespace app {

class TUpdate2Form final : public QDialog {
public:
    static constexpr int ClientWidth = 283;
    static constexpr int ClientHeight = 52;
    static constexpr int StartupMs = 50;

    enum Result : uint8_t { NothingDone = 0, Succeeded = 1, Failed = 2 };

    // What the main window does as the update starts: it goes laser offline and stops its device
    // notifications, so that the board leaving the bus is not taken for a loss.
    using TStartHandler = std::function<void()>;

    // The board and the main image are not owned and must outlive the window.
    TUpdate2Form(show::TQuoravelComm& board, core::TStream& image, TStartHandler onStart = {},
                 QWidget* parent = nullptr);

    uint8_t UpdateResult() const { return m_result; }
    bool Running() const { return m_running; }

    QLabel* lbProgress = nullptr;
    QProgressBar* pbCode = nullptr;
    QTimer* tmStartup = nullptr;

    void ShowProgress(int position, int maximum, const std::string& text);
    // The first tick: runs the update and closes the window.
    void tmStartupTimer();

public:
    // Escape and the close box are refused while an update runs.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void RunFirmwareUpdate();

    show::TQuoravelComm& m_board;
    core::TStream& m_image;
    TStartHandler m_onStart;
    uint8_t m_result = NothingDone;
    bool m_running = false;
};

// Shows the update window modally (through the dialog service) for the board and gives its result byte.
// The log's activity mark is 'u' while it runs.
uint8_t ShowFirmwareUpdate(show::TQuoravelComm& board, core::TStream& image,
                           TUpdate2Form::TStartHandler onStart = {}, QWidget* parent = nullptr);

} // namespace app
