#pragma once

// A slider with two handles that selects a range (SelMin..SelMax) inside Min..Max, or one value with
// OnlyOneValue. Values are single floats read back snapped to SmallStep; both are printed beside the track.

#include <QFont>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>

#include "platform/ui/CanvasRT.h"
#include "platform/ui/ColorRT.h"
#include "widgets/GSpinRT.h"

class QMenu;

namespace widgets {

class TDoubleSlider : public QWidget {
public:
    using TNotifyEvent = std::function<void(QWidget* sender)>;

    explicit TDoubleSlider(QWidget* parent = nullptr);

    // Reads give the stored value snapped to SmallStep; writes store the value as it is (no clamp, no
    // snap, no event) and repaint.
    float Min() const;
    void SetMin(float value);
    float Max() const;
    void SetMax(float value);
    float SelMin() const;
    void SetSelMin(float value);
    // SelMin when OnlyOneValue is set.
    float SelMax() const;
    void SetSelMax(float value);
    float DefMin() const;
    void SetDefMin(float value);
    float DefMax() const;
    void SetDefMax(float value);
    bool Inverted() const { return SelMin() > SelMax(); }

    float SmallStep() const { return m_smallStep; }
    void SetSmallStep(float value) {
        m_smallStep = value;
        update();
    }
    int Digits() const { return m_digits; }
    void SetDigits(int value);
    int BorderSpace() const { return m_borderSpace; }
    void SetBorderSpace(int value);
    bool CanInvert() const { return m_canInvert; }
    void SetCanInvert(bool value) { m_canInvert = value; }
    bool BottomBevel() const { return m_bottomBevel; }
    void SetBottomBevel(bool value);
    bool EnableDefault() const { return m_enableDefault; }
    void SetEnableDefault(bool value) { m_enableDefault = value; }
    const QFont& DigitsFont() const { return m_digitsFont; }
    void SetDigitsFont(const QFont& font);
    TCaptionPos CaptionPos() const { return m_captionPos; }
    void SetCaptionPos(TCaptionPos value);
    bool OnlyOneValue() const { return m_onlyOneValue; }
    void SetOnlyOneValue(bool value);
    int CaptionWidth() const { return m_captionWidth; }
    void SetCaptionWidth(int value);
    ui::TColor ColorMin() const { return m_colorMin; }
    void SetColorMin(ui::TColor value);
    ui::TColor ColorMax() const { return m_colorMax; }
    void SetColorMax(ui::TColor value);
    bool InversePaint() const { return m_inversePaint; }
    void SetInversePaint(bool value);
    const QString& Caption() const { return m_caption; }
    void SetCaption(const QString& value);
    const QString& TransCaption() const { return m_transCaption; }
    void SetTransCaption(const QString& value);
    const QString& Hint() const { return m_hint; }
    void SetHint(const QString& value);
    ui::TColor Color() const { return m_color; }
    void SetColor(ui::TColor value);
    QMenu* CaptionMenu() const;
    void SetCaptionMenu(QMenu* menu);
    bool CaptionMenuCaller() const { return m_captionMenuCaller; }

    TNotifyEvent OnUserClick;
    TNotifyEvent OnCaptionMenu;

    ui::TRect TrackRect() const { return m_trackRect; }
    ui::TRect CaptionRect() const { return m_captionRect; }
    // 0 none; -1 / 1 absolute drag of the low / high handle; -2 / 2 relative drag.
    int DragMode() const { return m_dragMode; }
    // The x of a value on the track.
    int XOf(float v) const;
    void Layout();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void PaintTo(QImage& picture);
    void Fire(const TNotifyEvent& event) {
        if (event)
            event(this);
    }
    float Snap(float x) const;
    // The selection as the accessible value.
    void DescribeSelection();

    float m_min = 0, m_max = 100, m_selMin = 0, m_selMax = 100, m_defMin = 0, m_defMax = 0;
    float m_smallStep = 1.0f;
    int m_digits = 1;
    int m_borderSpace = 35;
    bool m_canInvert = false;
    bool m_bottomBevel = false;
    bool m_enableDefault = false;
    QFont m_digitsFont;
    TCaptionPos m_captionPos = TCaptionPos::cpTop;
    bool m_onlyOneValue = false;
    ui::TRect m_trackRect;
    ui::TRect m_captionRect;
    int m_dragMode = 0;
    int m_lastX = 0;
    int m_captionWidth = 60;
    ui::TColor m_colorMin = ui::clHighlight;
    ui::TColor m_colorMax = ui::clHighlight;
    bool m_inversePaint = false;
    QString m_transCaption;
    QString m_caption;
    QString m_hint;
    QPointer<QMenu> m_captionMenu;
    bool m_captionMenuCaller = false;
    ui::TColor m_color = ui::clBtnFace;
    QImage m_picture;
};

} // namespace widgets
