/*
 * Shows one non-modal notice after a firmware update and keeps it reachable through a single
 * file-level pointer. ShowRepowerForm sets that pointer, and both the finished signal and the
 * destructor clear it. The constructor lays out a painted picture, two labels, an OK button and a
 * 100 ms timer. On each tick the notice asks the mode source registered by SetRepowerModeSource
 * whether the main window is in edit mode; if so it closes, otherwise it pulses the bold line. The
 * dialog deletes itself on close, so callers reach it only through RepowerForm.
 */
#include "app/Repower2FormRT.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>

#include "platform/ui/QtMessageService.h"

namespace app {

namespace {

// Null whenever no notice is open; ShowRepowerForm tests it so that a second notice is never
// opened beside the first.
TRepower2Form* g_repower = nullptr;
// A function-local static, so the source exists and starts empty before any setter or timer call;
// Timer1Timer reads the empty state as "never close by itself".
std::function<int()>& ModeSource() {
    static std::function<int()> source;
    return source;
}

constexpr int PictureSize = 64;
constexpr int Margin = 12;
// The text column starts after the picture with a margin on each side: 12 + 64 + 12 = 88 pixels.
constexpr int TextLeft = Margin + PictureSize + Margin;

// Our own picture: a board with its power switch and a circling arrow.
QPixmap RepowerPicture() {
    QPixmap picture(PictureSize, PictureSize);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(QColor(30, 60, 30), 1.5));
    p.setBrush(QColor(40, 120, 60));
    p.drawRoundedRect(QRectF(4, 14, 56, 36), 4, 4);
    p.setBrush(QColor(20, 20, 20));
    for (int i = 0; i < 4; ++i)
        p.drawRect(QRectF(10 + 12 * i, 22, 8, 8));
    p.setPen(QPen(QColor(200, 30, 30), 4, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // Qt arc angles are in sixteenths of a degree: the arc starts at 120° and runs 300°, which
    // leaves a gap at the top where the next line draws the switch stroke.
    p.drawArc(QRectF(38, 30, 20, 20), 120 * 16, 300 * 16);
    p.drawLine(QPointF(48, 26), QPointF(48, 38));
    return picture;
}

} // namespace

TRepower2Form::TRepower2Form(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TRepower2Form"));
    setWindowTitle(QString::fromLatin1(CompleteCaption));
    setFixedSize(ClientWidth, ClientHeight);
    setAttribute(Qt::WA_DeleteOnClose);
    // The notice closes by itself in edit mode: a message raised while it is active belongs to the window
    // under it.
    ui::MarkWindowClosingByItself(this);
    Image1 = new QLabel(this);
    Image1->setGeometry(Margin, Margin, PictureSize, PictureSize);
    Image1->setPixmap(RepowerPicture());
    lblInfo = new QLabel(QStringLiteral("Firmware update complete."), this);
    lblInfo->setWordWrap(true);
    // The label spans from the text column to the right margin: 432 - 88 - 12 = 332 pixels.
    lblInfo->setGeometry(TextLeft, Margin, ClientWidth - TextLeft - Margin, 40);
    lblRepower = new QLabel(QStringLiteral("Please recycle power of QV3 board"), this);
    QFont bold = lblRepower->font();
    bold.setBold(true);
    lblRepower->setFont(bold);
    lblRepower->setGeometry(TextLeft, 54, ClientWidth - TextLeft - Margin, 20);
    bbClose = new QPushButton(QStringLiteral("OK"), this);
    // The button is centred horizontally and sits 8 pixels above the bottom: x = (432 - 75) / 2 =
    // 178, y = 119 - 33 = 86.
    bbClose->setGeometry((ClientWidth - 75) / 2, ClientHeight - 25 - 8, 75, 25);
    bbClose->setDefault(true);
    connect(bbClose, &QPushButton::clicked, this, [this] { close(); });
    Timer1 = new QTimer(this);
    Timer1->setInterval(TimerMs);
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    Timer1->start();
    // Closed notices are freed later; a new one may be shown at once.
    connect(this, &QDialog::finished, this, [this] {
        // The pointer is cleared only if it still names this notice, so a notice that finishes
        // late cannot wipe out a newer one.
        if (g_repower == this)
            g_repower = nullptr;
    });
}

TRepower2Form::~TRepower2Form() {
    if (g_repower == this)
        g_repower = nullptr;
}

void TRepower2Form::Timer1Timer() {
    const auto& source = ModeSource();
    // The source is called only when one is set. Once it reports EditMode the notice closes, and
    // this tick does no pulsing.
    if (source && source() == EditMode) {
        close();
        return;
    }
    QPalette palette = lblRepower->palette();
    // The red channel climbs 0, 16, …, 240, then (240 + 16) % 256 = 0 drops it back to black. One
    // cycle is 16 ticks, or 1.6 s at 100 ms.
    palette.setColor(QPalette::WindowText, QColor(m_pulse, 0, 0));
    lblRepower->setPalette(palette);
    m_pulse = (m_pulse + PulseStep) % 256;
}

void TRepower2Form::ShowFailure(const std::u16string& text) {
    m_failed = true;
    setWindowTitle(QString::fromLatin1(FailedCaption));
    // With empty text the constructor's information line stays, while the caption still reports
    // the failure.
    if (!text.empty())
        lblInfo->setText(QString::fromStdU16String(text));
}

void SetRepowerModeSource(std::function<int()> source) {
    ModeSource() = std::move(source);
}

void ShowRepowerForm(const std::u16string& text, QWidget* parent, bool failed) {
    if (g_repower) {
        // A notice of an earlier update that worked must not stand for this one, which did not.
        if (failed && !g_repower->Failed())
            g_repower->ShowFailure(text);
        return;
    }
    // The notice is parented but not modal, so show() returns at once.
    g_repower = new TRepower2Form(parent);
    if (failed)
        g_repower->ShowFailure(text);
    else if (!text.empty())
        g_repower->lblInfo->setText(QString::fromStdU16String(text));
    g_repower->show();
}

void CloseRepowerForm() {
    if (g_repower)
        g_repower->close();
}

TRepower2Form* RepowerForm() {
    return g_repower;
}

} // namespace app
