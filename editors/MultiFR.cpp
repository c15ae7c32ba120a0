/*
 * Implements the point tools window and the four editor commands that open it. The constructor
 * shows the page of the chosen tool and keeps what the tool starts from: a clone of the edited
 * points, or, for visible density, the animation's current frame with a backup and a snapshot of
 * the edited points. It then applies the tool once. Each settings handler rebuilds its result from
 * that starting state and ends with EndPointPass, so results never pile up. OK may thin a whole
 * frame range, and done() restores the starting state unless OK was pressed; RunPointTool pushes
 * the undo step before the window opens and stores the edited frame after it closes.
 */
#include "editors/MultiFR.h"

#include <QCheckBox>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <string>

#include "core/BoxExRT.h"
#include "core/CadrRT.h"
#include "core/FrameListRT.h"
#include "core/PointsRT.h"
#include "editors/EditorState.h"
#include "editors/ToolHostRT.h"
#include "editors/Undo3D.h"
#include "platform/ui/DialogService.h"
#include "widgets/GSpinRT.h"

namespace editors {

namespace {

// Where the last window of this run was closed; x = -1 until then.
QPoint g_savedPosition(-1, -1);

// Fixed arguments of the pre-smoothing in seRemUserClick; only the pass count comes from the
// window.
constexpr float SmoothAngleDegrees = 180.0f;
constexpr float SmoothFactor = 1.0f;

// The display switches' glyphs: a few dots, and a dashed line between two dots.
QIcon SwitchGlyph(bool blanking) {
    // A transparent 16 x 16 pixmap, so only the painted squares and line show on the button.
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 160));
    if (!blanking) {
        for (const QPoint c : {QPoint(3, 12), QPoint(7, 5), QPoint(12, 9), QPoint(12, 2)})
            p.drawRect(c.x() - 1, c.y() - 1, 3, 3);
    } else {
        // A grey dashed pen for the line, set back to no pen so the end squares are filled without
        // an outline.
        p.setPen(QPen(QColor(128, 128, 128), 1, Qt::DashLine));
        p.drawLine(3, 12, 12, 3);
        p.setPen(Qt::NoPen);
        p.drawRect(1, 11, 3, 3);
        p.drawRect(11, 1, 3, 3);
    }
    return QIcon(pixmap);
}

} // namespace

TMultiForm::TMultiForm(TToolHost& host, PointTool tool, QWidget* parent) : QDialog(parent), m_host(host), m_tool(tool) {
    SetupForm();
    // Only a window that has already closed in this run has stored a position.
    if (g_savedPosition.x() != -1)
        move(g_savedPosition);
    TEditorState& state = m_host.State;
    // Either host callback may be unset; the switches then start as points shown and blanking
    // hidden.
    sbPnt->setChecked(m_host.ShowPoints ? m_host.ShowPoints() : true);
    sbShowBlanking->setChecked(m_host.ShowBlanking ? m_host.ShowBlanking() : false);
    switch (m_tool) {
    case PointTool::Joint:
        setWindowTitle(QStringLiteral("Joint points"));
        Book->setCurrentIndex(PageJoint);
        break;
    case PointTool::RemoveOnline:
        setWindowTitle(QStringLiteral("Remove online points"));
        Book->setCurrentIndex(PageRemove);
        break;
    case PointTool::Disjoint:
        setWindowTitle(QStringLiteral("Disjoint points"));
        Book->setCurrentIndex(PageDisjoint);
        break;
    case PointTool::VisibleDensity:
        setWindowTitle(QStringLiteral("Visible density"));
        Book->setCurrentIndex(PageDensity);
        break;
    }
    // m_starting exists only for the three non-density tools, and their handlers return at once
    // without it.
    if (m_tool != PointTool::VisibleDensity) {
        m_starting = state.Edited->Clone();
    } else {
        // Density works on the stored current frame: m_currentBox points into the animation and is
        // not owned, m_boxBackup is its copy for restoring, and Snapshot keeps the edited points
        // for Cancel.
        m_work = std::make_unique<core::TCadr>();
        ClampCurrentFrame(state);
        if (state.Animation && state.Animation->Count() > 0) {
            m_currentBox = state.Animation->GetFrame(state.CurrentFrame);
            m_boxBackup = m_currentBox->Clone();
        }
        state.Snapshot->Clear();
        state.Snapshot->AppendCopy(*state.Edited);
        // Density always turns the points display on and passes that to the host.
        sbPnt->setChecked(true);
        sbPntClick();
    }
    // Applied once at opening, so the editor shows the result of the default settings before
    // anything is touched.
    Apply();
}

TMultiForm::~TMultiForm() {
    // Read back by the next constructor; SavedPosition and ResetSavedPosition expose it.
    g_savedPosition = pos();
}

QPoint TMultiForm::SavedPosition() {
    return g_savedPosition;
}

void TMultiForm::ResetSavedPosition() {
    g_savedPosition = QPoint(-1, -1);
}

void TMultiForm::SetupForm() {
    setFixedSize(ClientWidth, ClientHeight);
    // Leaves an 8 pixel margin on each side of the pages.
    constexpr int PageWidth = ClientWidth - 16;

    const auto toggle = [this](const QString& hint, bool blanking) {
        auto* button = new QToolButton(this);
        button->setCheckable(true);
        button->setAutoRaise(true);
        button->setToolTip(hint);
        button->setIcon(SwitchGlyph(blanking));
        button->setIconSize(QSize(16, 16));
        return button;
    };
    sbPnt = toggle(QStringLiteral("Show points"), false);
    sbPnt->setGeometry(8, 6, 25, 25);
    QObject::connect(sbPnt, &QToolButton::clicked, this, [this] { sbPntClick(); });
    sbShowBlanking = toggle(QStringLiteral("Show blanked lines"), true);
    sbShowBlanking->setGeometry(35, 6, 25, 25);
    QObject::connect(sbShowBlanking, &QToolButton::clicked, this, [this] { sbShowBlankingClick(); });

    Book = new QStackedWidget(this);
    Book->setGeometry(8, 38, PageWidth, 68);
    // A page is made for every index up to PageCount, so the Page constants index Book directly;
    // only indices 1, 6, 12 and 14 get controls.
    std::array<QWidget*, PageCount> pages{};
    for (QWidget*& page : pages) {
        page = new QWidget(Book);
        Book->addWidget(page);
    }
    // Shared slider setup: whole numbers, step 1, a 90 pixel caption. Callers override what
    // differs.
    const auto slider = [](QWidget* page, const QString& caption, double min, double max, double value) {
        auto* s = new widgets::TGHSlider(page);
        s->setGeometry(0, 4, PageWidth, 22);
        s->SetCaption(caption);
        s->SetMin(min);
        s->SetMax(max);
        s->SetValue(value);
        s->SetIncrement(1);
        s->SetDigits(0);
        s->SetCaptionWidth(90);
        return s;
    };

    QWidget* density = pages[PageDensity];
    // Density is the segment length handed to ThinBox, 512 to 8192 in steps of 16.
    seDens = slider(density, QStringLiteral("Density"), 512, 8192, 2048);
    seDens->SetIncrement(16);
    seDens->SetDefaultValue(2048);
    seDens->SetEnableDefault(true);
    seDens->OnUserClick = [this](QWidget*) { seDensUserClick(); };

    QWidget* disjoint = pages[PageDisjoint];
    // Each stretched point's two copies move by half this depth, in opposite directions.
    sePoint = slider(disjoint, QStringLiteral("Stretch depth"), 0, 1024, 32);
    sePoint->OnUserClick = [this](QWidget*) { sePointUserClick(); };
    auto* axis = new QLabel(QStringLiteral("Axis:"), disjoint);
    axis->setGeometry(0, 36, 40, 18);
    // Every axis box starts checked and re-runs the disjoin pass when clicked.
    const auto axisBox = [this, disjoint](const QString& text, int x) {
        auto* box = new QCheckBox(text, disjoint);
        box->setGeometry(x, 36, 40, 18);
        box->setChecked(true);
        QObject::connect(box, &QCheckBox::clicked, this, [this] { sePointUserClick(); });
        return box;
    };
    cbSX = axisBox(QStringLiteral("X"), 44);
    cbSY = axisBox(QStringLiteral("Y"), 88);
    cbSZ = axisBox(QStringLiteral("Z"), 132);

    QWidget* remove = pages[PageRemove];
    // The distance goes to Simplify with two decimals, 0 to 20.
    seRem = slider(remove, QStringLiteral("Distance"), 0, 20, 0);
    seRem->SetDigits(2);
    seRem->SetIncrement(0.01);
    seRem->OnUserClick = [this](QWidget*) { seRemUserClick(); };
    // The check box turns pre-smoothing on or off; a change of either control re-runs the removal
    // pass.
    sePreSmooth = new widgets::TGSpinEdit(remove);
    sePreSmooth->setGeometry(0, 34, 160, 22);
    sePreSmooth->SetCaption(QStringLiteral("Pre smooth"));
    sePreSmooth->SetMin(1);
    sePreSmooth->SetMax(100);
    sePreSmooth->SetValue(1);
    sePreSmooth->SetShowCheckBox(true);
    sePreSmooth->SetChecked(true);
    sePreSmooth->OnUserClick = [this](QWidget*) { seRemUserClick(); };

    QWidget* joint = pages[PageJoint];
    // The slider is the longest blank jump that is joined.
    seJoint = slider(joint, QStringLiteral("Distance"), 0, 1024, 0);
    seJoint->OnUserClick = [this](QWidget*) { seJointUserClick(); };
    lbRem = new QLabel(QStringLiteral("Removed points: 0"), joint);
    lbRem->setGeometry(0, 36, PageWidth, 18);

    bbOk = new QPushButton(QStringLiteral("&OK"), this);
    bbOk->setGeometry(ClientWidth - 176, ClientHeight - 36, 80, 27);
    bbOk->setDefault(true);
    QObject::connect(bbOk, &QPushButton::clicked, this, [this] { bbOkClick(); });
    bbCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    bbCancel->setGeometry(ClientWidth - 88, ClientHeight - 36, 80, 27);
    // Cancel ends through reject and done(), which restores the starting state.
    QObject::connect(bbCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TMultiForm::Apply() {
    switch (m_tool) {
    case PointTool::Joint:
        seJointUserClick();
        break;
    case PointTool::RemoveOnline:
        seRemUserClick();
        break;
    case PointTool::Disjoint:
        sePointUserClick();
        break;
    case PointTool::VisibleDensity:
        seDensUserClick();
        break;
    }
}

// The shared end of each pass: canvas and preview refresh, and the editor is asked to repaint.
void TMultiForm::EndPointPass() {
    m_host.Call(m_host.RefreshCanvas);
    m_host.Call(m_host.UpdatePreview);
    m_host.State.RepaintRequest = true;
}

void TMultiForm::seJointUserClick() {
    if (!m_starting)
        return;
    core::TPointList& edited = *m_host.State.Edited;
    // Starts again from the starting copy, so moving the slider never compounds earlier passes.
    edited.Clear();
    edited.AppendCopy(*m_starting);
    const float threshold = static_cast<float>(seJoint->Value());
    const int n = edited.Count();
    // A short blanked jump goes: the point before it is dropped and the line runs on, in that point's
    // colour, to the point after the jump.
    std::vector<bool> drop(static_cast<size_t>(n), false);
    int count = 0;
    // Colours are copied while the loop runs, so in a chain of short jumps, point i+2 takes the
    // colour point i+1 has just received. The comparison is strict: a jump exactly as long as the
    // threshold stays.
    for (int i = 0; i + 1 < n; ++i) {
        core::T3Point& next = *edited.GetPoint(i + 1);
        if (next.IsBlank() && edited.Distance(i, i + 1) < threshold) {
            next.Colour = edited.GetPoint(i)->Colour;
            drop[static_cast<size_t>(i)] = true;
            ++count;
        }
    }
    // The list is rebuilt only when something was dropped. CurrentIndex is clamped to the new last
    // index, or 0 for an empty list.
    if (count > 0) {
        auto kept = std::make_unique<core::TPointList>();
        for (int i = 0; i < n; ++i)
            if (!drop[static_cast<size_t>(i)])
                kept->Add(edited.GetPoint(i)->Clone());
        edited.Clear();
        kept->MoveTo(edited);
        edited.CurrentIndex = std::min(edited.CurrentIndex, std::max(edited.Count() - 1, 0));
    }
    lbRem->setText(QStringLiteral("Removed points: %1").arg(count));
    EndPointPass();
}

void TMultiForm::seRemUserClick() {
    if (!m_starting)
        return;
    core::TPointList& edited = *m_host.State.Edited;
    edited.Clear();
    edited.AppendCopy(*m_starting);
    // Pre-smoothing runs only when its box is checked, with the spin's value as the pass count.
    if (sePreSmooth->Checked() && sePreSmooth->IntValue() > 0)
        edited.SmoothCorners(sePreSmooth->IntValue(), SmoothAngleDegrees, SmoothFactor);
    edited.Simplify(static_cast<float>(seRem->Value()));
    edited.CurrentIndex = std::min(edited.CurrentIndex, std::max(edited.Count() - 1, 0));
    EndPointPass();
}

void TMultiForm::sePointUserClick() {
    if (!m_starting)
        return;
    const bool x = cbSX->isChecked(), y = cbSY->isChecked(), z = cbSZ->isChecked();
    // With no axis checked the slider is disabled, but the pass still runs: each point then
    // becomes two copies at the same place.
    sePoint->setEnabled(x || y || z);
    // Integer halving: a depth of 33 gives h = 16, so the copies lie 32 apart on each checked
    // axis.
    const int h = sePoint->IntValue() / 2;
    // When any point is selected, only selected points are stretched; otherwise every point that
    // is not blank is.
    const bool anySelected = m_starting->SelectedCount() > 0;
    core::TPointList& edited = *m_host.State.Edited;
    edited.Clear();
    for (int i = 0; i < m_starting->Count(); ++i) {
        const core::T3Point& p = *m_starting->GetPoint(i);
        if (p.IsBlank() || (anySelected && !p.Selected)) {
            edited.Add(p.Clone());
            continue;
        }
        // The point is replaced by a colour-0 copy moved back by h, then a copy in its own colour
        // moved forward by h. The list grows by one point for each stretched point.
        auto blank = p.Clone();
        auto lit = p.Clone();
        blank->Colour = 0;
        if (x) {
            blank->SetX(p.X - static_cast<float>(h));
            lit->SetX(p.X + static_cast<float>(h));
        }
        if (y) {
            blank->SetY(p.Y - static_cast<float>(h));
            lit->SetY(p.Y + static_cast<float>(h));
        }
        if (z) {
            blank->SetZ(p.Z - static_cast<float>(h));
            lit->SetZ(p.Z + static_cast<float>(h));
        }
        edited.Add(std::move(blank));
        edited.Add(std::move(lit));
    }
    edited.CurrentIndex = std::min(edited.CurrentIndex, std::max(edited.Count() - 1, 0));
    EndPointPass();
}

bool TMultiForm::ThinBox(core::TBoxEx& box) const {
    // Boxes with fewer than two points are left untouched and count as fitting.
    if (box.Count() < 2)
        return true;
    const auto cadr = std::make_unique<core::TCadr>();
    cadr->LoadFromBox(box);
    const float step = static_cast<float>(seDens->IntValue());
    // The points the subdivision would give, counted as it counts them, to tell when the frame is full.
    int64_t wanted = cadr->Count();
    // Cadr points are numbered from 1, so segment i runs from Point(i) to Point(i + 1). Example
    // with step 2048: a lit segment 5000 long gives round(2.44) = 2 and adds 1 point; one 3000
    // long gives 1 and adds none; one 300000 long is capped at 100 and adds 99.
    for (int i = 1; i < cadr->Count(); ++i) {
        const core::TPointRec& a = cadr->Point(i);
        const core::TPointRec& b = cadr->Point(i + 1);
        if (step > 0.0f && b.Color > 0) {
            const double dx = b.X - a.X, dy = b.Y - a.Y, dz = b.Z - a.Z;
            const int64_t k = std::min<int64_t>(static_cast<int64_t>(std::nearbyint(std::sqrt(dx * dx + dy * dy + dz * dz) / step)), 100);
            if (k >= 2)
                wanted += k - 1;
        }
    }
    cadr->SubdivideLitSegments(step, core::Easing::Linear);
    cadr->SaveToBox(box);
    // Reports whether the full count, not the saved one, fits within MaxCadrPoints.
    return wanted <= core::MaxCadrPoints;
}

void TMultiForm::ReportCut(int frames) const {
    // Nothing is shown when no frame was cut or the host has no message callback.
    if (frames > 0 && m_host.Message)
        m_host.Message("A frame holds at most 8192 points: " + std::to_string(frames) +
                       " frame(s) kept only their first 8192");
}

void TMultiForm::seDensUserClick() {
    // There is no current box when the animation was absent at opening.
    if (!m_currentBox)
        return;
    // The box is restored from the backup before every pass, so each density value is applied to
    // the original frame. The frame is then reloaded into the editor.
    m_currentBox->Assign(*m_boxBackup);
    ReportCut(ThinBox(*m_currentBox) ? 0 : 1);
    m_host.DoLoadCurrentFrame();
}

void TMultiForm::bbOkClick() {
    TEditorState& state = m_host.State;
    // The current frame was already thinned live. The other frames of a range of more than one
    // frame are thinned only here, from their present content; RunPointTool pushed a
    // whole-animation undo step for that case.
    if (m_tool == PointTool::VisibleDensity && m_currentBox && state.Animation &&
        m_host.FirstSelectedFrame != m_host.LastSelectedFrame) {
        const int count = state.Animation->Count();
        // The range may be given in either order and is clamped to the animation: ends 5 and 2
        // with 4 frames give frames 2 to 3.
        const int first = std::clamp(std::min(m_host.FirstSelectedFrame, m_host.LastSelectedFrame), 0, count - 1);
        const int last = std::clamp(std::max(m_host.FirstSelectedFrame, m_host.LastSelectedFrame), 0, count - 1);
        int cut = 0;
        for (int b = first; b <= last; ++b)
            if (b != state.CurrentFrame && !ThinBox(*state.Animation->GetFrame(b)))
                ++cut;
        ReportCut(cut);
        state.Animation->Modified = true;
        state.ChangedSinceOpen = true;
        m_host.Call(m_host.RepaintFrameGrid);
    }
    // Set before accept(), so done() sees the OK and keeps the result.
    m_accepted = true;
    accept();
    state.RepaintRequest = true;
}

void TMultiForm::done(int result) {
    // Every way of closing reaches done(); m_closed makes the restore run only once, while
    // QDialog::done still runs every time.
    if (!m_closed) {
        m_closed = true;
        TEditorState& state = m_host.State;
        if (!m_accepted) {
            // Cancel brings back the edited points from the snapshot or the starting copy, and for
            // density also the current box from its backup.
            if (m_tool == PointTool::VisibleDensity) {
                state.Edited->Clear();
                state.Edited->AppendCopy(*state.Snapshot);
                if (m_currentBox)
                    m_currentBox->Assign(*m_boxBackup);
            } else if (m_starting) {
                state.Edited->Clear();
                state.Edited->AppendCopy(*m_starting);
            }
            m_host.Call(m_host.RefreshCanvas);
        }
        // Dropping the starting copy makes the three point handlers return at once from now on.
        m_starting.reset();
        state.RepaintRequest = true;
    }
    QDialog::done(result);
}

void TMultiForm::sbPntClick() {
    // The switch state goes to the host only when it set the callback; the canvas is repainted
    // either way.
    if (m_host.SetShowPoints)
        m_host.SetShowPoints(sbPnt->isChecked());
    m_host.Call(m_host.RepaintCanvas);
}

void TMultiForm::sbShowBlankingClick() {
    if (m_host.SetShowBlanking)
        m_host.SetShowBlanking(sbShowBlanking->isChecked());
    m_host.Call(m_host.RepaintCanvas);
}

namespace {

bool RunPointTool(TToolHost& host, PointTool tool, const std::string& step, QWidget* parent) {
    TEditorState& state = host.State;
    // Density needs a non-empty animation; otherwise it returns false before any undo step is
    // pushed.
    if (tool == PointTool::VisibleDensity) {
        if (!state.Animation || state.Animation->Count() == 0)
            return false;
        // Thinning a range changes frames besides the current one, so the step keeps the whole animation.
        if (host.FirstSelectedFrame != host.LastSelectedFrame)
            host.Undo.PushFramesUndo(step);
        else
            host.Undo.PushPointsUndo(step);
    } else {
        host.Undo.PushPointsUndo(step);
    }
    bool accepted = false;
    {
        // The form lives in its own scope, so its destructor saves the window position before the
        // frame is stored.
        TMultiForm form(host, tool, parent);
        ui::Dialogs().ExecForm(form);
        accepted = form.Accepted();
    }
    // Runs after OK or Cancel alike; after Cancel, done() has already put the starting state back.
    host.DoStoreEditedFrame();
    host.Call(host.UpdateStatus);
    state.RepaintRequest = true;
    return accepted;
}

} // namespace

// Each command passes its tool and the name of its undo step.
bool ShowJointPointsTool(TToolHost& host, QWidget* parent) {
    return RunPointTool(host, PointTool::Joint, "Joint points", parent);
}

bool ShowRemoveOnlinePointsTool(TToolHost& host, QWidget* parent) {
    return RunPointTool(host, PointTool::RemoveOnline, "Remove online points", parent);
}

bool ShowDisjointPointsTool(TToolHost& host, QWidget* parent) {
    return RunPointTool(host, PointTool::Disjoint, "Make point frame", parent);
}

bool ShowVisibleDensityTool(TToolHost& host, QWidget* parent) {
    return RunPointTool(host, PointTool::VisibleDensity, "Vectorize", parent);
}

} // namespace editors
