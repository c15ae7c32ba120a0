/*
 * Builds the modal upload window and the list of long frames. TFileForm owns a TCardUpload made
 * with itself as the view, so the job reports back through SetStep, SetProgress, SetCaption,
 * SetCancelEnabled and ShowLongFrames while it runs. On first show, a zero-interval single-shot
 * timer starts the job, which runs inside that handler; the window is accepted when the job
 * returns. m_running blocks closing and Escape in the meantime. Cancel works in two stages through
 * cbStopAfterFile: a press with the box clear checks it, which stops a changed-cues job after the
 * running cue, and a press with it checked calls SetAbort.
 */
#include "app/FileFormRT.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

#include "core/LogRT.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/OpenWork.h"
#include "show/ShowUi.h"

namespace app {

namespace {

// The glyph changes every 150 ms, so one full turn of four frames takes 600 ms.
constexpr int AnimationIntervalMs = 150;
// The step animation: a turning quarter.
constexpr std::array<char16_t, 4> AnimationFrames = {u'\u25D0', u'\u25D3', u'\u25D1', u'\u25D2'};

QString Q(const std::u16string& text) {
    return QString::fromStdU16String(text);
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// TLongFrameForm

TLongFrameForm::TLongFrameForm(const std::vector<std::u16string>& lines, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Information about long frames"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    lbFrames = new QListWidget(this);
    for (const std::u16string& line : lines)
        lbFrames->addItem(Q(line));
    layout->addWidget(lbFrames);
    bbClose = new QPushButton(QStringLiteral("Close"), this);
    bbClose->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(bbClose);
    layout->addLayout(buttons);
    // Close accepts the dialog; nothing else ends it.
    connect(bbClose, &QPushButton::clicked, this, &QDialog::accept);
    resize(360, 260);
}

// ---------------------------------------------------------------------------------------------------------------
// TFileForm

TFileForm::TFileForm(const show::TUploadContext& context, TJob job, int cue, int count, QWidget* parent)
    : QDialog(parent), m_upload(std::make_unique<show::TCardUpload>(context, *this)), m_job(job), m_cue(cue),
      m_count(count) {
    setWindowTitle(QStringLiteral("Uploading"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);

    auto* stepRow = new QHBoxLayout;
    lbAnimation = new QLabel(this);
    lbAnimation->setMinimumWidth(20);
    lbStep = new QLabel(this);
    stepRow->addWidget(lbAnimation);
    stepRow->addWidget(lbStep, 1);
    layout->addLayout(stepRow);

    pbProgress = new QProgressBar(this);
    pbProgress->setTextVisible(false);
    layout->addWidget(pbProgress);

    lbCancel = new QLabel(this);
    lbCancel->hide();
    layout->addWidget(lbCancel);

    auto* bottom = new QHBoxLayout;
    cbStopAfterFile = new QCheckBox(QStringLiteral("Stop uploading after current file"), this);
    bbAbort = new QPushButton(QStringLiteral("Cancel"), this);
    bottom->addWidget(cbStopAfterFile, 1);
    bottom->addWidget(bbAbort);
    layout->addLayout(bottom);
    connect(bbAbort, &QPushButton::clicked, this, [this] { bbAbortClick(); });

    // A zero-interval single-shot timer fires only once the event loop runs, after the window is
    // on screen, so the window appears before the upload takes over.
    tmStart = new QTimer(this);
    tmStart->setSingleShot(true);
    tmStart->setInterval(0);
    connect(tmStart, &QTimer::timeout, this, [this] { tmStartTimer(); });
    tmAnimation = new QTimer(this);
    tmAnimation->setInterval(AnimationIntervalMs);
    connect(tmAnimation, &QTimer::timeout, this, [this] { AnimationTick(); });
    resize(420, 160);
}

TFileForm::~TFileForm() = default;

void TFileForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // m_started makes only the first show start the job, never a later re-show.
    if (!m_started) {
        m_started = true;
        tmStart->start();
    }
}

void TFileForm::closeEvent(QCloseEvent* event) {
    // The job ends the window; closing it from outside would leave a cue half written.
    if (m_running)
        event->ignore();
    else
        QDialog::closeEvent(event);
}

// Escape and the close button both lead here; while the job runs they are ignored.
void TFileForm::reject() {
    if (!m_running)
        QDialog::reject();
}

void TFileForm::tmStartTimer() {
    m_running = true;
    // The program's end stops the upload as the first Cancel does: the running cue is finished, no further cue
    // starts. It changes no window, which the end may no longer have.
    const ui::TJobCancel cancel([this] {
        core::WriteLog("Upload Cancel: the program ends", core::LogInfo);
        m_endStop = true;
    });
    // UploadChanged gets a stop test that turns true once the program ends or the box is checked.
    // UploadSingle gets no such test.
    if (m_job == TJob::ChangedCues) {
        core::WriteLog("Upload of " + std::to_string(m_count) + " cue(s)", core::LogInfo);
        m_upload->UploadChanged([this] { return m_endStop || cbStopAfterFile->isChecked(); });
    } else {
        m_upload->UploadSingle(m_cue);
    }
    // m_running is cleared first so that the accept, and any later close, are no longer refused.
    m_running = false;
    accept();
}

// With the box already checked, this is the second stage: the button goes off, a beep sounds and
// SetAbort is called. Otherwise the box is checked, which is the first stage.
void TFileForm::bbAbortClick() {
    core::WriteLog("Upload Cancel", core::LogInfo);
    if (cbStopAfterFile->isChecked()) {
        bbAbort->setEnabled(false);
        os::UiServices().Beep();
        m_upload->SetAbort();
        return;
    }
    setWindowTitle(QStringLiteral("Canceling. Please wait..."));
    lbCancel->setText(QStringLiteral("Uploading will be terminated once the current cue has \r\ncompleted  the upload "
                                     "process. \r\n\r\nTo stop the upload process now, press Cancel again."));
    lbCancel->show();
    // The animation stops, and SetStep does not restart it while the box is checked, so the still
    // glyph shows that cancelling is under way.
    tmAnimation->stop();
    cbStopAfterFile->setChecked(true);
}

void TFileForm::AnimationTick() {
    // m_frame cycles from 0 to 3: from frame 3, (3 + 1) % 4 gives 0.
    m_frame = (m_frame + 1) % static_cast<int>(AnimationFrames.size());
    lbAnimation->setText(QString(QChar(AnimationFrames[static_cast<size_t>(m_frame)])));
}

void TFileForm::SetStep(int step) {
    lbStep->setText(Q(show::UploadStepText(step)));
    // StepNone clears the glyph and stops the turning until a real step starts it again.
    if (step == show::StepNone) {
        tmAnimation->stop();
        lbAnimation->clear();
    } else if (!cbStopAfterFile->isChecked() && !tmAnimation->isActive()) {
        tmAnimation->start();
    }
    if (OnStep)
        OnStep(step);
}

void TFileForm::SetProgress(int position, int maximum) {
    // The job reports every frame and every block; a bar moved more often than the eye follows would cost
    // the upload a repaint each time.
    constexpr auto ProgressInterval = std::chrono::milliseconds(40);
    const auto now = std::chrono::steady_clock::now();
    // top is at least 1, so a maximum of 0 still gives a valid bar. Positions 0 and top and beyond
    // are always drawn, so the bar reaches both ends. A middle position less than 40 ms after the
    // last one drawn is dropped; for example, 12 ms after the last drawn position, position 5 of
    // 100 is skipped. Out-of-range positions are clamped.
    const int top = std::max(maximum, 1);
    if (position > 0 && position < top && now - m_progressShown < ProgressInterval)
        return;
    m_progressShown = now;
    pbProgress->setMaximum(top);
    pbProgress->setValue(std::clamp(position, 0, top));
}

void TFileForm::SetCaption(const std::u16string& caption) {
    setWindowTitle(Q(caption));
}

void TFileForm::SetCancelEnabled(bool enabled) {
    // Once Cancel was pressed twice it stays off.
    bbAbort->setEnabled(enabled && !m_upload->Aborted());
}

void TFileForm::ShowLongFrames(const std::vector<std::u16string>& lines) {
    TLongFrameForm form(lines, this);
    ui::RunModalForm(form);
}

// ---------------------------------------------------------------------------------------------------------------

void UploadChangedCues(const show::TUploadContext& context, int count, QWidget* parent) {
    // For ChangedCues the cue argument 0 is not read, and count is used only in the log line;
    // SingleCue passes count 1.
    TFileForm form(context, TFileForm::TJob::ChangedCues, 0, count, parent);
    ui::RunModalForm(form);
}

void UploadSingleCue(const show::TUploadContext& context, int n, QWidget* parent) {
    TFileForm form(context, TFileForm::TJob::SingleCue, n, 1, parent);
    ui::RunModalForm(form);
}

} // namespace app
