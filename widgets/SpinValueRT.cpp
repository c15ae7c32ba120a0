#include "widgets/SpinValueRT.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

#include "core/Numeric.h"
#include "widgets/ValueMathRT.h"
#include "widgets/WideHint.h"

namespace widgets {

TSpinValueCore::TSpinValueCore(QWidget* parent, int valueBoxPadding, DigitsNotice digitsNotice)
    : QWidget(parent), m_valueBoxPadding(valueBoxPadding), m_digitsNotice(digitsNotice) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    setAccessibleDescription(ValueText());
}

int TSpinValueCore::IntValue() const {
    return core::SaturatingRound<int>(m_value);
}

void TSpinValueCore::SetIntValue(int value) {
    CloseOwnEditor();
    SetValue(value);
}

void TSpinValueCore::ApplyLeftEditor(const QString& text) {
    double v = m_value;
    value::ParseValue(text.toStdString(), v);
    m_editing = true;
    SetValue(v);
    m_editing = false;
    Fire(OnUserClick);
}

void TSpinValueCore::SetBound(double& bound, double value) {
    const double r = value::RoundPainted(value, m_digits);
    if (r == bound)
        return;
    bound = r;
    Fire(OnChange);
    WidenValueBox();
    CloseOwnEditor();
    update();
}

void TSpinValueCore::SetMin(double value) {
    SetBound(m_min, value);
}

void TSpinValueCore::SetMax(double value) {
    SetBound(m_max, value);
}

void TSpinValueCore::SetDefaultValue(double value) {
    double r = value::RoundPainted(value, m_digits);
    r = std::min(std::max(r, m_min), m_max);
    if (r == m_defaultValue)
        return;
    m_defaultValue = r;
    update();
}

void TSpinValueCore::SetIncrement(double value) {
    double r = value::RoundPainted(value, m_digits);
    if (r == 0)
        r = value::SmallestIncrement(m_digits);
    CloseOwnEditor();
    m_increment = r;
}

void TSpinValueCore::SetDigits(int value) {
    if (value == m_digits)
        return;
    m_digits = value::ClampDigits(value);
    m_fineStep = value::FineStep(m_digits);
    if (m_digitsNotice == DigitsNotice::RaisesChange)
        Fire(OnChange);
    WidenValueBox();
    CloseOwnEditor();
    update();
}

void TSpinValueCore::SetShowCheckBox(bool value) {
    if (value == m_showCheckBox)
        return;
    m_showCheckBox = value;
    if (!value)
        m_checked = true;
    CloseOwnEditor();
    update();
}

void TSpinValueCore::SetValueWidth(int value) {
    if (value == m_valueWidth)
        return;
    m_valueWidth = value;
    WidenValueBox();
    CloseOwnEditor();
    update();
}

void TSpinValueCore::SetCaption(const QString& value) {
    if (value == m_caption)
        return;
    m_caption = value;
    setAccessibleName(value);
    update();
}

void TSpinValueCore::SetTransCaption(const QString& value) {
    if (value == m_transCaption)
        return;
    m_transCaption = value;
    update();
}

void TSpinValueCore::SetHint(const QString& value) {
    m_hint = value;
    SetWideHint(this, value);
}

void TSpinValueCore::SetColor(ui::TColor value) {
    if (value == m_color)
        return;
    m_color = value;
    update();
}

void TSpinValueCore::RestoreDefault() {
    SetValue(m_defaultValue);
    update();
    Fire(OnUserClick);
}

QString TSpinValueCore::ValueText() const {
    return QString::fromStdString(value::FormatValue(m_value, m_digits));
}

void TSpinValueCore::WidenValueBox() {
    const QFontMetrics fm(font());
    const auto textWidth = [&](double x) {
        return fm.horizontalAdvance(QString::fromStdString(value::FormatValue(x, m_digits)));
    };
    const int w = std::max(textWidth(m_min), textWidth(m_max)) + m_valueBoxPadding;
    if (m_valueWidth < w)
        m_valueWidth = w;
}

void TSpinValueCore::Layout() {
    if (m_picture.size() != size())
        m_picture = QImage(size(), QImage::Format_RGB32);
    if (!m_picture.isNull())
        PaintTo(m_picture);
}

void TSpinValueCore::paintEvent(QPaintEvent*) {
    Layout();
    QPainter painter(this);
    painter.drawImage(0, 0, m_picture);
}

bool TSpinValueCore::event(QEvent* event) {
    if (HandleHintEvent(this, event))
        return true;
    return QWidget::event(event);
}

void TSpinValueCore::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        WidenValueBox();
        update();
    } else if (event->type() == QEvent::EnabledChange) {
        update();
    }
}

} // namespace widgets
