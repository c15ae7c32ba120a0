#pragma once

// The notice after a firmware update that asks the user to switch the board off and on. It exists at most
// once, is shown without a modal loop, and goes away by itself once the main window is back in edit mode.

#include <QDialog>

#include <cstdint>
#include <functional>
#include <string>

class QLabel;
class QPushButton;
class QTimer;

namespace app {

class TRepower2Form final : public QDialog {
public:
    static constexpr int ClientWidth = 432;
    static constexpr int ClientHeight = 119;
    static constexpr int TimerMs = 100;
    static constexpr int PulseStep = 16;
    // The main window's edit mode.
    static constexpr int EditMode = 1;
    static constexpr const char* CompleteCaption = "Firmware update complete";
    static constexpr const char* FailedCaption = "Firmware update failed";

    explicit TRepower2Form(QWidget* parent = nullptr);
    ~TRepower2Form() override;

    QLabel* Image1 = nullptr;
    QLabel* lblInfo = nullptr;
    QLabel* lblRepower = nullptr;
    QPushButton* bbClose = nullptr;
    QTimer* Timer1 = nullptr;

    void Timer1Timer();
    // The caption and the information line of an update that failed.
    void ShowFailure(const std::u16string& text);
    bool Failed() const { return m_failed; }
    int PulseCounter() const { return m_pulse; }

private:
    int m_pulse = 0;
    bool m_failed = false;
};

// Where the notice reads the main window's mode from (nothing: it never closes by itself).
void SetRepowerModeSource(std::function<int()> source);
// Does nothing while a notice is shown; otherwise shows one, with text as its information line when the
// text is not empty. The notice of an update that failed says so in its caption; it also takes over a
// notice that is shown, so that the failure is not hidden behind an earlier success.
void ShowRepowerForm(const std::u16string& text, QWidget* parent = nullptr, bool failed = false);
void CloseRepowerForm();
// The notice shown, or nullptr.
TRepower2Form* RepowerForm();

} // namespace app
