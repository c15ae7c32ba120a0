#pragma once

// The two small modal windows of the main window: the board chooser shown when several boards are
// connected, and the about box with the program's picture.

#include <QDialog>
#include <QPixmap>

#include <array>
#include <vector>

#include "show/QuoravelRT.h"

class QLabel;
class QListWidget;
class QPushButton;
class QWidget;

namespace app {

class TConnectForm final : public QDialog {
public:
    static constexpr int ClientWidth = 449;
    static constexpr int ClientHeight = 344;
    static constexpr int ItemHeight = 19;
    static constexpr int ChipCount = 4;
    // The board state icons of imlChip.
    static constexpr int ChipReady = 0;
    static constexpr int ChipFailed = 1;
    static constexpr int ChipUnused = 2;
    static constexpr int ChipAttention = 3;
    // The line's kind, kept with the line.
    static constexpr int KindRole = Qt::UserRole + 1;

    explicit TConnectForm(QWidget* parent = nullptr);

    // Fills the list from the board collection's lines and selects the first line.
    void SetLines(const std::vector<show::TBoardListLine>& lines);
    // Set by OK only; the close box and Escape leave it clear.
    bool Chosen() const { return m_chosen; }
    int SelectedIndex() const;
    // The icon a line of that kind shows.
    static int ChipOfKind(int kind);
    const QPixmap& imlChip(int index) const { return m_chips[static_cast<size_t>(index)]; }

    QListWidget* lbList = nullptr;
    QPushButton* bbOK = nullptr;
    QPushButton* bbCancel = nullptr;

    void bbOKClick();
    void bbCancelClick();

private:
    bool m_chosen = false;
    std::array<QPixmap, ChipCount> m_chips;
};

class TAboutOdrinForm final : public QDialog {
public:
    static constexpr int ClientWidth = 530;
    static constexpr int ClientHeight = 283;

    explicit TAboutOdrinForm(QWidget* parent = nullptr);

    QWidget* Panel1 = nullptr;
    QLabel* Image1 = nullptr;
    QPushButton* bbOK = nullptr;
};

// Decodes the about picture (JPEG). A picture that cannot be decoded gives an empty pixmap and a log line;
// it never ends the program.
QPixmap DecodeAboutPicture(const QByteArray& jpeg);
// The picture built into the program.
QByteArray AboutPictureBytes();

} // namespace app
