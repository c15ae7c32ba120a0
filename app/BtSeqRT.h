#pragma once

// The main window's "BT Sequencer" box: the sequence list, Play, Stop and Edit, the step panel with its
// previous and next buttons and menu, the tempo slider, the tap-tempo panel, the beat light and Resync. The
// sequencer itself (lists, steps, beat timer) is show::TBtSequencer, which the main window owns; the box
// shows it and turns the user's input into its commands. Sending a step is the main window's (through
// OnSendStep of the sequencer), since it depends on the board's mode. Its buttons are light buttons; the main
// window gives them their glyphs.

#include <QGroupBox>
#include <QWidget>

#include <functional>

#include "show/BtSequencerRT.h"

class QListWidget;
class QMenu;
class QAction;

namespace widgets {
class TActivePanel;
class TFHSlider;
class TLightBtn;
} // namespace widgets

namespace ui {
class TCanvas;
}

namespace app {

// A framed light button with a caption, placed by pixels, as the side panel's boxes have them; a caption that
// the font makes wider than the button takes the regular weight, then smaller sizes.
widgets::TLightBtn* MakeCaptionButton(QWidget* parent, const char* name, const QString& caption, const QRect& rect);

class TBtSeqBox final : public QGroupBox {
public:
    static constexpr int BoxWidth = 236;
    static constexpr int BoxHeight = 162;

    TBtSeqBox(show::TBtSequencer& sequencer, QWidget* parent = nullptr);
    ~TBtSeqBox() override;

    QListWidget* lbBtSequence = nullptr;
    widgets::TLightBtn* sbPlayBtSeq = nullptr;
    widgets::TLightBtn* sbStopBtSeq = nullptr;
    widgets::TLightBtn* sbEditBtSeq = nullptr;
    widgets::TFHSlider* seSeqBPM = nullptr;
    // The tap-tempo panel: space or the left button taps, Backspace or the right button resyncs.
    widgets::TActivePanel* acTAP = nullptr;
    QWidget* pbBtTimer = nullptr;
    widgets::TLightBtn* sbResync = nullptr;
    // The step panel: "n of m" and a marker over the sequence; keys step and edit when it has focus.
    widgets::TActivePanel* pnSeq = nullptr;
    widgets::TLightBtn* sbSeqPrev = nullptr;
    widgets::TLightBtn* sbSeqNext = nullptr;
    widgets::TLightBtn* sbBtSeqMenu = nullptr;
    QMenu* pmmBtSequencer = nullptr;
    QAction* pmBtSeq_AddStep = nullptr;
    QAction* pmBtSeq_InsertStep = nullptr;
    QAction* pmBtSeq_DeleteStep = nullptr;
    QAction* Clearcurrentsequence1 = nullptr;
    QAction* ClearAllSequences1 = nullptr;
    QAction* pmRenameSequence = nullptr;

    // The colour of the step text (0x00BBGGRR), in the step panel's font.
    uint32_t StepTextColor = 0x0000FF00;

    // The beat light's state, 0 or 1; the tap panel's text flashes with it while playing.
    int BeatTag() const { return m_beatTag; }
    int TapTag() const { return m_tapTag; }
    // The colour the tap panel's text is painted in now (0x00BBGGRR).
    uint32_t TapTextColor() const;
    // The text the tap panel shows: the tap caption, or the tempo before any tap.
    QString TapText() const;
    // Fills the list box from the BT list's names and selects the first.
    void RefreshList();
    // The Play, Stop and Edit buttons' handler; sender is the button pressed.
    void sbStopBtSeqClick();
    // "Stop sequence playing": Stop down, then the same handler.
    void StopSequencePlaying();
    void pmmBtSequencerPopup();
    // Asks for the new name (dialog service) and renames the current sequence.
    void pmRenameSequenceClick();
    // Called when Play goes down or up: the main window shows or hides the playback-info panel over the
    // BT effects panel.
    std::function<void(bool playing)> OnPlayChanged;

private:
    void Refresh();
    void OnBeatLight();
    void pnSeqPaint(ui::TCanvas& canvas);
    void pnSeqKeyDown(int key, Qt::KeyboardModifiers shift);
    void acTAPPaint(ui::TCanvas& canvas);
    void acTAPKeyDown(int key);
    void acTAPMouseDown(Qt::MouseButton button);
    void TapTempo();
    void ResyncSequencer();

    show::TBtSequencer& m_seq;
    int m_beatTag = 0;
    int m_tapTag = 0;
    bool m_playing = false;
    bool m_tapping = false;
};

} // namespace app
