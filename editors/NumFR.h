#pragma once

// The numeric transformation window ("Transformation"): an ordered list of rotations, sizes and moves
// applied to the edited points of the current frame, or to every selected frame, with a live result; for a
// single frame it can also append transformed copies. The list stays for the editor's repeat commands.

#include <QDialog>

#include <memory>

class QCheckBox;
class QGroupBox;
class QPushButton;
class QTableWidget;
class QToolButton;

namespace core {
class TBoxList;
}
namespace widgets {
class TGHSlider;
class TGSpinEdit;
} // namespace widgets

namespace editors {

struct TToolHost;

class TNumForm : public QDialog {
    Q_OBJECT

public:
    static constexpr int ClientWidth = 446;
    static constexpr int ClientHeight = 372;
    static constexpr int ColumnWidth = 48;
    static constexpr int RowHeight = 18;

    // Takes the snapshot the passes start from; applies nothing yet.
    explicit TNumForm(TToolHost& host, QWidget* parent = nullptr);
    ~TNumForm() override;

    QGroupBox* GroupBox1 = nullptr;
    QTableWidget* SG = nullptr;
    QToolButton* sbNew = nullptr;
    QToolButton* sbAddRoto = nullptr;
    QToolButton* sbAddScale = nullptr;
    QToolButton* sbAddMove = nullptr;
    QToolButton* sbDelete = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    widgets::TGHSlider* seX = nullptr;
    widgets::TGHSlider* seY = nullptr;
    widgets::TGHSlider* seZ = nullptr;
    QGroupBox* GroupBox3 = nullptr;
    QCheckBox* cbCopy = nullptr;
    QCheckBox* cbSRC = nullptr;
    widgets::TGSpinEdit* seCopyCount = nullptr;
    QPushButton* bbOk = nullptr;
    QPushButton* bbCancel = nullptr;

    bool Accepted() const { return m_accepted; }
    // The operation of the selected grid row (0-based).
    int SelectedOperation() const;

    void FillGrid();
    void SGClick();
    void seXUserClick();
    void cbCopyClick(bool byUser);
    // The three add buttons: code 0 rotation, 1 size, 2 position.
    void sbAddRotoClick(int tag);
    void sbNewClick();
    void sbDeleteClick();
    void ApplyTransform();
    void bbOkClick();

protected:
    void done(int result) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SetupForm();
    bool SingleFrame() const;

    TToolHost& m_host;
    bool m_accepted = false;
    bool m_closed = false;
    std::unique_ptr<core::TBoxList> m_frames;
};

// The editor's "Transform..." command: records the undo step ("Points Transformation" for one frame,
// "Frames Transformation" for several), runs the window modally through the dialog service and asks for a
// repaint. True when the user pressed OK.
bool ShowTransformForm(TToolHost& host, QWidget* parent = nullptr);

} // namespace editors
