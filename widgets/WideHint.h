#pragma once

// The hint window of the program's own controls. Each control keeps its Hint as wide text (any Unicode
// character) and hands it to SetWideHint; when the toolkit asks for a tool tip, the control passes the event
// to HandleHintEvent, which shows the one process-wide TWideHintWindow with the text fetched from the control
// again. Also the wide-text measuring and drawing helpers the controls share.

#include <QString>
#include <QWidget>

#include "platform/ui/CanvasRT.h"

class QEvent;
class QTimer;

namespace widgets {

// Stores the wide hint on the control (its "Hint" property, also its tool tip, so accessibility tools read it).
void SetWideHint(QWidget* control, const QString& hint);
// The control's "Hint" property as wide text; empty when it has none.
QString GetWideHint(const QObject* control);
// The tool-tip handling of a control: shows the wide hint window for a tool-tip event and hides it when the
// mouse leaves or presses. True when the event was a tool-tip event and is handled.
bool HandleHintEvent(QWidget* control, QEvent* event);

// Width and height of a wide text in a font.
QSize WideTextExtent(const QFont& font, const QString& text);
// Formatted wide text on a canvas (the canvas's DrawText flags); the text's height.
int WideDrawText(ui::TCanvas& canvas, const QString& text, ui::TRect& rect, unsigned flags);

class TCustomWideHintWindow : public QWidget {
public:
    // Pixels the window adds around the text it measures.
    static constexpr int ExtraWidth = 6;
    static constexpr int ExtraHeight = 2;
    static constexpr int AutoSizeExtra = 6;
    static constexpr int TextInset = 2;

    TCustomWideHintWindow();
    ~TCustomWideHintWindow() override;

    // The rectangle (from 0, 0) the wide hint of the control needs, at most maxWidth wide before the frame.
    virtual ui::TRect CalcHintRect(int maxWidth, const QString& text, const QWidget* hintControl);
    // Shows the window over the rectangle (screen coordinates) with the text, without resizing to it.
    void ActivateHint(const ui::TRect& rect, const QString& text);
    // The same, with the text fetched again from the hint control.
    void ActivateHintData(const ui::TRect& rect, const QString& text, const QWidget* hintControl);
    // Changes the text; the window fits itself to it unless it is being positioned.
    void SetText(const QString& text);
    const QString& Text() const { return m_text; }

    // The pause after which a shown hint hides by itself.
    static constexpr uint32_t HideHintPauseMs = 2500;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    bool m_noAutoSize = false;
    bool m_activating = false;
    QTimer* m_hideTimer = nullptr;
};

class TWideHintWindow final : public TCustomWideHintWindow {};

// The process-wide hint window, made when first needed (nullptr until then).
TWideHintWindow* WideHintWindow();
// Hides the hint window when it shows.
void HideWideHint();

} // namespace widgets
