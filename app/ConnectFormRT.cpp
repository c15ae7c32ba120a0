/*
 * Two fixed-size dialogs. TConnectForm lists board lines, which SetLines fills and selects from
 * the top. Each line is drawn by BoardLineDelegate with a coloured chip, chosen by ChipOfKind from
 * the mark stored under KindRole. After the dialog closes, the caller reads SelectedIndex. OK and
 * a double click set m_chosen and accept; Cancel rejects. TAboutOdrinForm shows a JPEG read from
 * the Qt resources. If that fails, it logs the error and leaves the picture empty.
 */
#include "app/ConnectFormRT.h"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>

#include <exception>

#include "core/LogRT.h"
#include "platform/ui/ScreenRT.h"

namespace app {

namespace {

constexpr int ListLeft = 8;
constexpr int ListTop = 8;
constexpr int ListWidth = 433;
constexpr int ListHeight = 290;
constexpr int ButtonTop = 308;
constexpr int ButtonWidth = 75;
constexpr int ButtonHeight = 25;
constexpr int OkLeft = 285;
constexpr int CancelLeft = 366;
// Where a line's text starts, and the strip its icon sits in.
constexpr int TextLeft = 21;
constexpr int TextTop = 3;
constexpr int IconStrip = 18;

constexpr int AboutPanelHeight = 245;
constexpr int AboutButtonTop = 251;
constexpr int AboutButtonLeft = 228;
constexpr int AboutPictureMargin = 8;

// Paints a 16×16 chip: three pin lines each way at 4.5, 8 and 11.5, then an 11×11 body and a 3×3
// highlight in the colour lightened by 50%. The half-pixel coordinates put the 1-pixel lines on
// pixel centres under antialiasing.
QPixmap ChipIcon(const QColor& colour) {
    QPixmap icon(16, 16);
    icon.fill(Qt::transparent);
    QPainter p(&icon);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(QColor(40, 40, 40), 1));
    for (int i = 0; i < 3; ++i) {
        const qreal at = 4.5 + 3.5 * i;
        p.drawLine(QPointF(at, 0.5), QPointF(at, 15.5));
        p.drawLine(QPointF(0.5, at), QPointF(15.5, at));
    }
    p.setBrush(colour);
    p.drawRect(QRectF(2.5, 2.5, 11, 11));
    p.setBrush(colour.lighter(150));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(4.5, 4.5, 3, 3));
    return icon;
}

// Draws one board line as the form resource owner-draws it: the selection colours over the line, the text
// right of the icon strip, the strip in the window colour and the chip of the line's kind in it.
class BoardLineDelegate final : public QStyledItemDelegate {
public:
    BoardLineDelegate(const TConnectForm& form, QObject* parent) : QStyledItemDelegate(parent), m_form(form) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // Rows outside the model are skipped, so a stale index paints nothing.
        if (!index.isValid() || index.row() >= index.model()->rowCount())
            return;
        const QRect r = option.rect;
        const bool selected = option.state & QStyle::State_Selected;
        painter->save();
        painter->setClipRect(r);
        painter->fillRect(r, selected ? option.palette.highlight() : option.palette.base());
        painter->setPen(selected ? option.palette.highlightedText().color() : option.palette.text().color());
        painter->setFont(option.font);
        // The text is drawn first. The strip fill then covers anything in its first 18 pixels, and
        // the chip goes on top of that.
        ui::CanvasTextOut(*painter, r.left() + TextLeft, r.top() + TextTop, index.data().toString());
        painter->fillRect(QRect(r.left(), r.top(), IconStrip, r.height()), option.palette.base());
        const int chip = TConnectForm::ChipOfKind(index.data(TConnectForm::KindRole).toInt());
        // The chip is placed 1 pixel in from the left and centred vertically; for example, a
        // 20-pixel row puts it 2 pixels down.
        painter->drawPixmap(r.left() + 1, r.top() + (r.height() - 16) / 2, m_form.imlChip(chip));
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        // Every line gets the same ItemHeight, which suits setUniformItemSizes.
        return QSize(option.rect.width(), TConnectForm::ItemHeight);
    }

private:
    const TConnectForm& m_form;
};

} // namespace

// ---------------------------------------------------------------------------------------------------------
// TConnectForm

TConnectForm::TConnectForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("ConnectForm"));
    setWindowTitle(QStringLiteral("Connect Laser Hardware"));
    setFixedSize(ClientWidth, ClientHeight);
    m_chips[ChipReady] = ChipIcon(QColor(40, 170, 60));
    m_chips[ChipFailed] = ChipIcon(QColor(200, 40, 40));
    m_chips[ChipUnused] = ChipIcon(QColor(150, 150, 150));
    m_chips[ChipAttention] = ChipIcon(QColor(235, 170, 20));

    lbList = new QListWidget(this);
    lbList->setObjectName(QStringLiteral("lbList"));
    lbList->setGeometry(ListLeft, ListTop, ListWidth, ListHeight);
    lbList->setUniformItemSizes(true);
    // The delegate is parented to the list so it is deleted with it. It holds a reference to the
    // form to fetch the chip pixmaps.
    lbList->setItemDelegate(new BoardLineDelegate(*this, lbList));
    lbList->setAccessibleName(QStringLiteral("Boards"));

    bbOK = new QPushButton(QStringLiteral("OK"), this);
    bbOK->setObjectName(QStringLiteral("bbOK"));
    bbOK->setGeometry(OkLeft, ButtonTop, ButtonWidth, ButtonHeight);
    bbOK->setDefault(true);
    bbOK->setAutoDefault(true);
    connect(bbOK, &QPushButton::clicked, this, [this] { bbOKClick(); });

    bbCancel = new QPushButton(QStringLiteral("Cancel"), this);
    bbCancel->setObjectName(QStringLiteral("bbCancel"));
    bbCancel->setGeometry(CancelLeft, ButtonTop, ButtonWidth, ButtonHeight);
    // Cancel does not become the default button when focused, so Enter stays with OK.
    bbCancel->setAutoDefault(false);
    connect(bbCancel, &QPushButton::clicked, this, [this] { bbCancelClick(); });

    // A double click on a line is the same as choosing it and pressing OK.
    connect(lbList, &QListWidget::itemDoubleClicked, this, [this] { bbOKClick(); });
    setTabOrder(lbList, bbOK);
    setTabOrder(bbOK, bbCancel);
    lbList->setFocus();
}

void TConnectForm::SetLines(const std::vector<show::TBoardListLine>& lines) {
    lbList->clear();
    for (const show::TBoardListLine& line : lines) {
        auto* item = new QListWidgetItem(QString::fromStdU16String(line.text), lbList);
        // The line's mark is stored under KindRole, and the delegate later turns it into a chip.
        item->setData(KindRole, line.mark);
        item->setSizeHint(QSize(ListWidth, ItemHeight));
    }
    // The first line is preselected, so OK alone chooses it. An empty list leaves the current row
    // at -1, which SelectedIndex then returns.
    if (lbList->count() > 0)
        lbList->setCurrentRow(0);
}

int TConnectForm::SelectedIndex() const {
    return lbList->currentRow();
}

int TConnectForm::ChipOfKind(int kind) {
    // Mark 0 gives the green chip and 1 the amber one. Any other value, such as 2 or -1, gives the
    // red one.
    switch (kind) {
    case 0:
        return ChipReady;
    case 1:
        return ChipAttention;
    default:
        return ChipFailed;
    }
}

void TConnectForm::bbOKClick() {
    // m_chosen is set before accept, so it reads true once the dialog returns.
    m_chosen = true;
    accept();
}

void TConnectForm::bbCancelClick() {
    reject();
}

// ---------------------------------------------------------------------------------------------------------
// TAboutOdrinForm

QPixmap DecodeAboutPicture(const QByteArray& jpeg) {
    // Decodes the bytes from memory as JPG. Empty input, as when the resource cannot be opened,
    // yields a null image. Both a null image and a thrown exception are logged and give a null
    // pixmap, which the label shows as blank.
    try {
        QBuffer buffer;
        buffer.setData(jpeg);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "JPG");
        const QImage image = reader.read();
        if (image.isNull()) {
            core::WriteLog("About picture cannot be decoded: " + reader.errorString().toStdString(),
                           core::LogException);
            return QPixmap();
        }
        return QPixmap::fromImage(image);
    } catch (const std::exception& error) {
        core::WriteLog(std::string("About picture cannot be decoded: ") + error.what(), core::LogException);
        return QPixmap();
    }
}

QByteArray AboutPictureBytes() {
    QFile file(QStringLiteral(":/app/about.jpg"));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

TAboutOdrinForm::TAboutOdrinForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("AboutOdrinForm"));
    setWindowTitle(QStringLiteral("About"));
    setFixedSize(ClientWidth, ClientHeight);

    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(0, 0, ClientWidth, AboutPanelHeight);

    Image1 = new QLabel(Panel1);
    Image1->setObjectName(QStringLiteral("Image1"));
    // The picture area is inset by 8 on every side of the 245-high panel, so it is 229 pixels
    // high.
    Image1->setGeometry(AboutPictureMargin, AboutPictureMargin, ClientWidth - 2 * AboutPictureMargin,
                        AboutPanelHeight - 2 * AboutPictureMargin);
    Image1->setAlignment(Qt::AlignCenter);
    Image1->setPixmap(DecodeAboutPicture(AboutPictureBytes()));
    Image1->setAccessibleName(QStringLiteral("Prismet"));

    bbOK = new QPushButton(QStringLiteral("OK"), this);
    bbOK->setObjectName(QStringLiteral("bbOK"));
    bbOK->setGeometry(AboutButtonLeft, AboutButtonTop, ButtonWidth, ButtonHeight);
    bbOK->setDefault(true);
    connect(bbOK, &QPushButton::clicked, this, &QDialog::accept);
}

} // namespace app
