#pragma once

// The BT effects panel embedded in the main window's "BT Effects" box: a two-page notebook, SINGLE for the
// beam-table module and DOUBLE for the extended one, with the effect buttons, a colour mixer, the FX1 wheel
// with its speed buttons and two sliders. Its layout decides how a sequencer step goes to the board.

#include <QWidget>

#include <array>
#include <vector>

#include "show/BtSequenceRT.h"

class QAbstractButton;
class QButtonGroup;
class QStackedWidget;

namespace widgets {
class TCMY;
class TFVSlider;
class TGlyphStorage;
class TLightBtn;
class TWheel20;
} // namespace widgets

namespace show {
class TQuoravelComm;
}

namespace app {

class TBtPanelForm final : public QWidget {
public:
    static constexpr int PanelWidth = 236;
    static constexpr int SingleHeight = 230;
    static constexpr int DoubleHeight = 145;
    // The main window's "BT Effects" box is this much higher than the notebook.
    static constexpr int BoxExtra = 24;
    static constexpr int SliderMin = 1;
    static constexpr int SliderMax = 127;
    static constexpr int SliderDefault = 64;

    // One page of the notebook.
    struct TPage {
        QWidget* page = nullptr;
        QButtonGroup* effects = nullptr;
        // "None", then "FX 1" ...
        std::vector<QAbstractButton*> effectButtons;
        widgets::TWheel20* wheel = nullptr;
        // "Slow", "Med-Slow", "Med-Fast", "Fast": one radio group per page.
        std::array<widgets::TLightBtn*, 4> speedButtons{};
        std::array<widgets::TFVSlider*, 2> sliders{};
    };

    explicit TBtPanelForm(QWidget* parent = nullptr);
    ~TBtPanelForm() override;

    QStackedWidget* nbLayout = nullptr;
    TPage single;
    TPage twin;
    // The SINGLE page's colour mixer.
    widgets::TCMY* mixer = nullptr;
    // The speed buttons' pictures.
    widgets::TGlyphStorage* glyphs = nullptr;

    // All effects to "None": SINGLE always; the page shown as well when it is DOUBLE or the board has a
    // BT or BTX module.
    void ResetEffects(bool boardHasBtModule = false);
    // DOUBLE page (notebook 145 high) when set, else SINGLE (230 high).
    void SetLayout(bool doubleLayout);
    bool IsSingleLayout() const;
    // The height the main window gives its "BT Effects" box for the layout shown.
    int BoxHeight() const;
    // "FX 1" .. "FX 4" of the DOUBLE page are enabled while output runs or one of "FX 5" .. "FX 8" is down.
    void SetOutputActive(bool active);
    bool OutputActive() const { return m_outputActive; }

    // Sends a sequencer step to the board, split by the layout shown; the board's result.
    int SendStep(show::TQuoravelComm& board, const show::TBtSequence::TStep& step) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildPage(TPage& page, const QString& name, int effectCount, int height, bool withMixer);
    void UpdateDoubleEnabling();

    bool m_outputActive = false;
};

} // namespace app
