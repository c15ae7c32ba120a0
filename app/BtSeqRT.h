#pragma once

// The main window's "BT Sequencer" box: the sequence list, Play, Stop and Edit, the step panel with its
// previous and next buttons and menu, the tempo slider, the tap-tempo panel, the beat light and Resync. The
// sequencer itself (lists, steps, beat timer) is show::TBtSequencer, which the main window owns; the box
// shows it and turns the user's input into its commands. Sending a step is the main window's (through
// OnSendStep of the sequencer), since it depends on the board's mode.

#include <QGroupBox>
#include <QWidget>

#include <functional>

#include "show/BtSequencerRT.h"

class QListWidget;
class QMenu;
class QAction;
class QToolButton;

namespace widgets {
class TFHSlider;
}

namespace app {

// The step panel: "n of m" and a marker over the sequence; keys step and edit when it has focus.
class TBtStepPanel final : public QWidget {
public:
    TBtStepPanel(show::TBtSequencer& sequencer, QWidget* parent);
    // The colour of the step text (0x00BBGGRR), in the panel's font.
    uint32_t TextColor = 0x0000FF00;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    show::TBtSequencer& m_seq;
};

// The tap-tempo panel: space or the left button taps, Backspace or the right button resyncs.
class TBtTapPanel final : public QWidget {
public:
    TBtTapPanel(show::TBtSequencer& sequencer, QWidget* parent);
    // Toggled with each beat; while playing the text flashes with it.
    int Tag = 0;
    bool Playing = false;
    // The colour the text is painted in now (0x00BBGGRR).
    uint32_t TextColor() const;
    // The text painted: the tap caption, or the tempo before any tap.
    QString Text() const;
    std::function<void()> OnTempo;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void DoTap();
    void DoResync();
    show::TBtSequencer& m_seq;
};

class TBtSeqBox final : public QGroupBox {
public:
    static constexpr int BoxWidth = 236;
    static constexpr int BoxHeight = 162;

    TBtSeqBox(show::TBtSequencer& sequencer, QWidget* parent = nullptr);
    ~TBtSeqBox() override;

    QListWidget* lbBtSequence = nullptr;
    QToolButton* sbPlayBtSeq = nullptr;
    QToolButton* sbStopBtSeq = nullptr;
    QToolButton* sbEditBtSeq = nullptr;
    widgets::TFHSlider* seSeqBPM = nullptr;
    TBtTapPanel* acTAP = nullptr;
    QWidget* pbBtTimer = nullptr;
    QToolButton* sbResync = nullptr;
    TBtStepPanel* pnSeq = nullptr;
    QToolButton* sbSeqPrev = nullptr;
    QToolButton* sbSeqNext = nullptr;
    QToolButton* sbBtSeqMenu = nullptr;
    QMenu* pmmBtSequencer = nullptr;
    QAction* pmBtSeq_AddStep = nullptr;
    QAction* pmBtSeq_InsertStep = nullptr;
    QAction* pmBtSeq_DeleteStep = nullptr;
    QAction* Clearcurrentsequence1 = nullptr;
    QAction* ClearAllSequences1 = nullptr;
    QAction* pmRenameSequence = nullptr;

    // The beat light's state, 0 or 1.
    int BeatTag() const { return m_beatTag; }
    // Fills the list box from the BT list's names and selects the first.
    void RefreshList();
    // The Play, Stop and Edit buttons' handler; sender is the button pressed.
    void sbStopBtSeqClick(QToolButton* sender);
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

    show::TBtSequencer& m_seq;
    int m_beatTag = 0;
    bool m_tapping = false;
};

} // namespace app
