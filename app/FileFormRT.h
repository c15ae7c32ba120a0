#pragma once

// The upload window: a modal window that uploads the changed cues, or one cue, to the board's memory card
// and shows the step, the progress and the cancel controls while it runs. Cancel once lets the running cue
// finish and uploads no further cue; Cancel again ends the running cue at once. Also the list of frames
// that were too long for the card.

#include <QDialog>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "show/UploadRT.h"

class QCheckBox;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTimer;

namespace app {

class TLongFrameForm final : public QDialog {
public:
    explicit TLongFrameForm(const std::vector<std::u16string>& lines, QWidget* parent = nullptr);

    QListWidget* lbFrames = nullptr;
    QPushButton* bbClose = nullptr;
};

class TFileForm final : public QDialog, public show::IUploadView {
public:
    enum class TJob { ChangedCues, SingleCue };
    // ChangedCues uploads every cue that needs it (count: how many the caller counted); SingleCue uploads cue.
    TFileForm(const show::TUploadContext& context, TJob job, int cue, int count, QWidget* parent = nullptr);
    ~TFileForm() override;

    QLabel* lbStep = nullptr;
    QLabel* lbAnimation = nullptr;
    QProgressBar* pbProgress = nullptr;
    QCheckBox* cbStopAfterFile = nullptr;
    QLabel* lbCancel = nullptr;
    QPushButton* bbAbort = nullptr;
    QTimer* tmStart = nullptr;
    QTimer* tmAnimation = nullptr;

    void bbAbortClick();
    show::TCardUpload& Upload() { return *m_upload; }
    bool Running() const { return m_running; }

    // Told of every step the job enters (for whoever watches the window).
    std::function<void(int step)> OnStep;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void tmStartTimer();
    void AnimationTick();

    // What the job shows (show::IUploadView).
    void SetStep(int step) override;
    void SetProgress(int position, int maximum) override;
    void SetCaption(const std::u16string& caption) override;
    void SetCancelEnabled(bool enabled) override;
    void ShowLongFrames(const std::vector<std::u16string>& lines) override;

    std::unique_ptr<show::TCardUpload> m_upload;
    TJob m_job;
    int m_cue = 0;
    int m_count = 0;
    bool m_started = false;
    bool m_running = false;
    bool m_endStop = false; // the program's end stops the upload after the running cue
    int m_frame = 0;
    // When the progress bar was last moved: it repaints at once when moved, so it moves at most this often.
    std::chrono::steady_clock::time_point m_progressShown{};
};

// Upload every cue that needs it (count: how many), or cue n, in the modal upload window.
void UploadChangedCues(const show::TUploadContext& context, int count, QWidget* parent = nullptr);
void UploadSingleCue(const show::TUploadContext& context, int n, QWidget* parent = nullptr);

} // namespace app
