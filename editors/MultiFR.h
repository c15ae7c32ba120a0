#pragma once

// The point tools window: join points, remove online points, disjoin points and visible density. Each
// tool re-applies itself to the editor's live points at every change of a setting, so the editor shows the
// result while the window is open; OK keeps it, Cancel brings back what was there at opening.

#include <QDialog>

#include <memory>

class QCheckBox;
class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace core {
class TBoxEx;
class TCadr;
class TPointList;
} // namespace core
namespace widgets {
class TGHSlider;
class TGSpinEdit;
} // namespace widgets

namespace editors {

struct TToolHost;

enum class PointTool { Joint, RemoveOnline, Disjoint, VisibleDensity };

class TMultiForm : public QDialog {
    Q_OBJECT

public:
    static constexpr int ClientWidth = 330;
    static constexpr int ClientHeight = 150;
    // The notebook pages of the tools.
    static constexpr int PageDensity = 1, PageDisjoint = 6, PageRemove = 12, PageJoint = 14, PageCount = 15;

    // Takes what the tool starts from and applies it once.
    TMultiForm(TToolHost& host, PointTool tool, QWidget* parent = nullptr);
    ~TMultiForm() override;

    QToolButton* sbPnt = nullptr;
    QToolButton* sbShowBlanking = nullptr;
    QStackedWidget* Book = nullptr;
    widgets::TGHSlider* seDens = nullptr;
    widgets::TGHSlider* sePoint = nullptr;
    QCheckBox* cbSX = nullptr;
    QCheckBox* cbSY = nullptr;
    QCheckBox* cbSZ = nullptr;
    widgets::TGHSlider* seRem = nullptr;
    widgets::TGSpinEdit* sePreSmooth = nullptr;
    widgets::TGHSlider* seJoint = nullptr;
    QLabel* lbRem = nullptr;
    QPushButton* bbOk = nullptr;
    QPushButton* bbCancel = nullptr;

    PointTool Tool() const { return m_tool; }
    bool Accepted() const { return m_accepted; }

    // The settings handlers: each applies its tool again from the starting state.
    void seJointUserClick();
    void seRemUserClick();
    void sePointUserClick();
    void seDensUserClick();
    void bbOkClick();
    void sbPntClick();
    void sbShowBlankingClick();

    // The window's last position in this run; (-1, -1) until a window has closed.
    static QPoint SavedPosition();
    static void ResetSavedPosition();

protected:
    void done(int result) override;

private:
    void SetupForm();
    void Apply();
    void EndPointPass();
    // False when the frame could not take every point the step asks for (it keeps the first 8192).
    bool ThinBox(core::TBoxEx& box) const;
    void ReportCut(int frames) const;

    TToolHost& m_host;
    PointTool m_tool;
    bool m_accepted = false;
    bool m_closed = false;
    std::unique_ptr<core::TPointList> m_starting;
    core::TBoxEx* m_currentBox = nullptr;
    std::unique_ptr<core::TBoxEx> m_boxBackup;
    std::unique_ptr<core::TCadr> m_work;
};

// The editor's "Join points...", "Remove online points", "Disjoin points..." and "Visible density..."
// commands: each records the undo step, runs the window modally through the dialog service, writes the
// frame back, updates the status and asks for a repaint. True when the user pressed OK.
bool ShowJointPointsTool(TToolHost& host, QWidget* parent = nullptr);
bool ShowRemoveOnlinePointsTool(TToolHost& host, QWidget* parent = nullptr);
bool ShowDisjointPointsTool(TToolHost& host, QWidget* parent = nullptr);
bool ShowVisibleDensityTool(TToolHost& host, QWidget* parent = nullptr);

} // namespace editors
