/*
 * Drives the transformation dialog by replaying the whole operation list on untouched data after
 * every edit. The constructor copies the edited points into the snapshot and, for a frame range,
 * clones the animation into m_frames; each ApplyTransform restores from those copies before
 * applying the matrix. Grid, sliders and list stay in step through FillGrid (list to grid),
 * SGClick (selected operation to sliders) and seXUserClick (sliders back to the operation).
 * Closing without OK makes done() put the snapshot or the cloned frames back, while OK stores the
 * edited frame and keeps the result.
 */
#include "editors/NumFR.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>

#include <algorithm>

#include "core/BoxExRT.h"
#include "core/CadrRT.h"
#include "core/FrameListRT.h"
#include "core/PointsRT.h"
#include "editors/EditorState.h"
#include "editors/ToolHostRT.h"
#include "editors/TransformListRT.h"
#include "editors/Undo3D.h"
#include "platform/os/MessageService.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/QtClipboard.h"
#include "widgets/GSpinRT.h"

namespace editors {

namespace {

// Display settings per operation kind: the unit appended to grid values, the slider range, neutral
// default and step, and one slider caption per axis.
struct TOperationLook {
    QString Name;
    QString Unit;
    int Min, Max, Default, Increment;
    QString Captions[3];
};

// Picks the look by code; a code outside 0..2 falls to the nearest end of the table, so it shows
// as Rotation or Position instead of reading past the array.
const TOperationLook& LookOf(TransformCode code) {
    static const TOperationLook looks[3] = {
        {QStringLiteral("Rotation"),
         QStringLiteral("\u00B0"),
         -360,
         360,
         0,
         1,
         {QStringLiteral("Rotation X\u00B0"), QStringLiteral("Rotation Y\u00B0"), QStringLiteral("Rotation Z\u00B0")}},
        {QStringLiteral("Size"),
         QStringLiteral("%"),
         -400,
         400,
         100,
         1,
         {QStringLiteral("Size X (%)"), QStringLiteral("Size Y (%)"), QStringLiteral("Size Z (%)")}},
        {QStringLiteral("Position"),
         QString(),
         -65000,
         65000,
         0,
         10,
         {QStringLiteral("Position X"), QStringLiteral("Position Y"), QStringLiteral("Position Z")}},
    };
    return looks[std::clamp(static_cast<int>(code), 0, 2)];
}

// Creates a cell on first use as selectable but not editable, right-aligning the value columns;
// text is set only when it differs, so refilling after each slider step leaves unchanged cells
// alone.
void SetCell(QTableWidget* grid, int row, int col, const QString& text) {
    QTableWidgetItem* item = grid->item(row, col);
    if (!item) {
        item = new QTableWidgetItem;
        item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        if (col > 0)
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        grid->setItem(row, col, item);
    }
    if (item->text() != text)
        item->setText(text);
}

} // namespace

// Order matters: the grid needs its rows before row 0 is made current and SGClick loads the
// sliders from it; cbCopyClick(false) only syncs the copy controls' enabled states, so no pass
// runs before the snapshot below is filled.
TNumForm::TNumForm(TToolHost& host, QWidget* parent) : QDialog(parent), m_host(host) {
    SetupForm();
    FillGrid();
    SG->setCurrentCell(0, 0);
    SGClick();
    cbCopyClick(false);
    TEditorState& state = m_host.State;
    // The snapshot is the untouched copy of the edited points that every single-frame pass and a
    // cancel restore start from.
    state.Snapshot->Clear();
    state.Snapshot->AppendCopy(*state.Edited);
    // Only frame-range passes and their restore read the frames; one frame works on the point lists.
    if (!SingleFrame() && state.Animation)
        m_frames = state.Animation->CloneList();
}

TNumForm::~TNumForm() = default;

void TNumForm::SetupForm() {
    setWindowTitle(QStringLiteral("Transformation"));
    setFixedSize(ClientWidth, ClientHeight);
    constexpr int GroupWidth = ClientWidth - 16;

    GroupBox1 = new QGroupBox(QStringLiteral("Operations list"), this);
    GroupBox1->setGeometry(8, 4, GroupWidth, 154);
    SG = new QTableWidget(0, 4, GroupBox1);
    SG->setGeometry(10, 22, 4 * ColumnWidth + 32, 122);
    SG->setHorizontalHeaderLabels({QString(), QStringLiteral("X"), QStringLiteral("Y"), QStringLiteral("Z")});
    SG->verticalHeader()->hide();
    SG->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    SG->verticalHeader()->setDefaultSectionSize(RowHeight);
    SG->horizontalHeader()->setFixedHeight(RowHeight + 2);
    SG->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    SG->horizontalHeader()->setStretchLastSection(true);
    // The operation names need a little more than the value columns, and all of their width in a bold font;
    // the last value column takes what is left.
    int nameWidth = ColumnWidth + 16;
    for (const TransformCode code : {TransformCode::Rotation, TransformCode::Size, TransformCode::Position})
        nameWidth = std::max(nameWidth, SG->fontMetrics().horizontalAdvance(LookOf(code).Name) + 12);
    SG->setColumnWidth(0, nameWidth);
    for (int c = 1; c < 4; ++c)
        SG->setColumnWidth(c, ColumnWidth);
    SG->setSelectionBehavior(QAbstractItemView::SelectRows);
    SG->setSelectionMode(QAbstractItemView::SingleSelection);
    SG->setEditTriggers(QAbstractItemView::NoEditTriggers);
    SG->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    SG->installEventFilter(this);
    // Reloads the sliders only when the row changes, so moving between cells of one row keeps the
    // slider values; a row of -1 (no current cell) is ignored.
    QObject::connect(SG, &QTableWidget::currentCellChanged, this, [this](int row, int, int previous, int) {
        if (row >= 0 && row != previous)
            SGClick();
    });

    const auto button = [this](const QString& text, const QString& hint, int y) {
        auto* b = new QToolButton(GroupBox1);
        b->setText(text);
        b->setToolTip(hint);
        b->setGeometry(4 * ColumnWidth + 56, y, 120, 22);
        return b;
    };
    sbNew = button(QStringLiteral("Clear"), QStringLiteral("Start new"), 22);
    QObject::connect(sbNew, &QToolButton::clicked, this, [this] { sbNewClick(); });
    sbAddRoto = button(QStringLiteral("Add Rotation"), QStringLiteral("Add rotation"), 47);
    sbAddScale = button(QStringLiteral("Add Size"), QStringLiteral("Add scale"), 72);
    sbAddMove = button(QStringLiteral("Add Position"), QStringLiteral("Add position"), 97);
    // Each lambda captures its own tag by value, so the three buttons pass 0, 1 and 2, in the
    // order Rotation, Size, Position.
    int tag = 0;
    for (QToolButton* b : {sbAddRoto, sbAddScale, sbAddMove}) {
        QObject::connect(b, &QToolButton::clicked, this, [this, tag] { sbAddRotoClick(tag); });
        ++tag;
    }
    sbDelete = button(QStringLiteral("Delete "), QStringLiteral("Delete operation"), 122);
    QObject::connect(sbDelete, &QToolButton::clicked, this, [this] { sbDeleteClick(); });

    GroupBox2 = new QGroupBox(QStringLiteral("Operation parameters"), this);
    GroupBox2->setGeometry(8, 162, GroupWidth, 100);
    const auto slider = [this](const QString& caption, int y) {
        auto* s = new widgets::TGHSlider(GroupBox2);
        s->setGeometry(10, y, GroupWidth - 20, 22);
        s->SetCaption(caption);
        s->SetCaptionWidth(96);
        s->SetDigits(0);
        s->SetValueWidth(56);
        // All three sliders share one handler, which stores all three values at once.
        s->OnUserClick = [this](QWidget*) { seXUserClick(); };
        return s;
    };
    seX = slider(QStringLiteral("X"), 22);
    seY = slider(QStringLiteral("Y"), 46);
    seZ = slider(QStringLiteral("Z"), 70);

    GroupBox3 = new QGroupBox(QStringLiteral("Copying"), this);
    GroupBox3->setGeometry(8, 266, GroupWidth, 66);
    cbCopy = new QCheckBox(QStringLiteral("Create transformed copies"), GroupBox3);
    cbCopy->setGeometry(10, 20, 196, 20);
    cbCopy->setToolTip(QStringLiteral("Apply operations to copies"));
    QObject::connect(cbCopy, &QCheckBox::clicked, this, [this] { cbCopyClick(true); });
    cbSRC = new QCheckBox(QStringLiteral("Apply transformation to source points"), GroupBox3);
    cbSRC->setGeometry(10, 42, 300, 20);
    // Toggling the source option only needs a new pass with the same values, so it reuses the
    // slider handler.
    QObject::connect(cbSRC, &QCheckBox::clicked, this, [this] { seXUserClick(); });
    seCopyCount = new widgets::TGSpinEdit(GroupBox3);
    seCopyCount->setGeometry(210, 19, 70, 22);
    seCopyCount->SetShowCaption(false);
    seCopyCount->SetHint(QStringLiteral("Number of copies"));
    // Copying makes at least one copy and at most 16.
    seCopyCount->SetMin(1);
    seCopyCount->SetMax(16);
    seCopyCount->SetValue(1);
    seCopyCount->OnUserClick = [this](QWidget*) { seXUserClick(); };

    bbOk = new QPushButton(QStringLiteral("OK"), this);
    bbOk->setGeometry(ClientWidth - 184, ClientHeight - 34, 84, 27);
    bbOk->setDefault(true);
    QObject::connect(bbOk, &QPushButton::clicked, this, [this] { bbOkClick(); });
    bbCancel = new QPushButton(QStringLiteral("Cancel"), this);
    bbCancel->setGeometry(ClientWidth - 92, ClientHeight - 34, 84, 27);
    QObject::connect(bbCancel, &QPushButton::clicked, this, &QDialog::reject);
}

bool TNumForm::SingleFrame() const {
    // A range of one frame works on the edited point lists; any wider range works on animation
    // frames.
    return m_host.FirstSelectedFrame == m_host.LastSelectedFrame;
}

int TNumForm::SelectedOperation() const {
    // Both clamps keep the index inside the list: an empty list still counts as one row so Ops[0]
    // is used, and a current row of -1 becomes 0.
    const int count = std::clamp(TransformList().Count, 1, TTransformList::MaxOps);
    return std::clamp(SG->currentRow(), 0, count - 1);
}

void TNumForm::FillGrid() {
    const TTransformList& list = TransformList();
    // With Count 0 the grid still shows one row from Ops[0], matching SelectedOperation.
    const int count = std::clamp(list.Count, 1, TTransformList::MaxOps);
    if (SG->rowCount() != count)
        SG->setRowCount(count);
    for (int i = 0; i < count; ++i) {
        const TTransformOp& op = list.Ops[static_cast<size_t>(i)];
        const TOperationLook& look = LookOf(op.Code);
        SetCell(SG, i, 0, look.Name);
        SetCell(SG, i, 1, QString::number(op.X) + look.Unit);
        SetCell(SG, i, 2, QString::number(op.Y) + look.Unit);
        SetCell(SG, i, 3, QString::number(op.Z) + look.Unit);
    }
    // The last remaining row cannot be deleted.
    sbDelete->setEnabled(count > 1);
    // The list holds 16 operations at most.
    const bool room = count < TTransformList::MaxOps;
    sbAddRoto->setEnabled(room);
    sbAddScale->setEnabled(room);
    sbAddMove->setEnabled(room);
}

void TNumForm::SGClick() {
    // Loads range, default, step, caption and value of the selected operation into each slider; a
    // Size row, for example, gives sliders from -400 to 400 with default 100.
    const TTransformOp& op = TransformList().Ops[static_cast<size_t>(SelectedOperation())];
    const TOperationLook& look = LookOf(op.Code);
    widgets::TGHSlider* sliders[3] = {seX, seY, seZ};
    const int32_t values[3] = {op.X, op.Y, op.Z};
    for (int i = 0; i < 3; ++i) {
        widgets::TGHSlider* s = sliders[i];
        s->SetMin(look.Min);
        s->SetMax(look.Max);
        s->SetDefaultValue(look.Default);
        s->SetIncrement(look.Increment);
        s->SetCaption(look.Captions[i]);
        s->SetValue(values[i]);
        s->SetEnableDefault(true);
    }
}

void TNumForm::seXUserClick() {
    // Writes back all three axes even when only one slider moved, then refreshes the grid text and
    // reruns the pass from the snapshot.
    TTransformOp& op = TransformList().Ops[static_cast<size_t>(SelectedOperation())];
    op.X = seX->IntValue();
    op.Y = seY->IntValue();
    op.Z = seZ->IntValue();
    FillGrid();
    ApplyTransform();
}

// byUser is false only from the constructor, where just the enabled states are needed.
void TNumForm::cbCopyClick(bool byUser) {
    cbSRC->setEnabled(cbCopy->isChecked());
    seCopyCount->setEnabled(cbCopy->isChecked());
    if (!byUser)
        return;
    FillGrid();
    ApplyTransform();
}

void TNumForm::sbAddRotoClick(int tag) {
    TTransformList& list = TransformList();
    // Rejects a full list and tags outside the three operation kinds.
    if (list.Count >= TTransformList::MaxOps || tag < 0 || tag > 2)
        return;
    const auto code = static_cast<TransformCode>(tag);
    // New operations are neutral (size 100 %, rotation and position 0), so adding one changes
    // nothing and no pass is run.
    const int32_t v = code == TransformCode::Size ? 100 : 0;
    list.Ops[static_cast<size_t>(list.Count)] = {code, v, v, v};
    ++list.Count;
    FillGrid();
    // SGClick is called directly as well: when the list was empty, its placeholder row 0 becomes
    // the new operation's row, the current row does not change and currentCellChanged does not
    // fire.
    SG->setCurrentCell(list.Count - 1, 0);
    SGClick();
}

void TNumForm::sbNewClick() {
    if (os::Messages().MessageDialog(u"Would you like to clear the list of transformations?", os::mtConfirmation,
                                     os::mbYes | os::mbNo, 0) != os::mrYes)
        return;
    // Resets the list to its default-constructed state; the pass then restores the untouched
    // points, and SGClick reloads the sliders from the reset Ops[0], replacing the zeros set here.
    TransformList() = TTransformList{};
    seX->SetValue(0);
    seY->SetValue(0);
    seZ->SetValue(0);
    FillGrid();
    SG->setCurrentCell(0, 0);
    ApplyTransform();
    SGClick();
}

void TNumForm::sbDeleteClick() {
    TTransformList& list = TransformList();
    if (list.Count <= 1)
        return;
    const int row = SelectedOperation();
    // Shifts later operations down one slot and clears the freed last slot. Example: Count 3,
    // deleting row 1 moves Ops[2] to Ops[1], clears Ops[2], and Count becomes 2.
    for (int i = row; i + 1 < list.Count; ++i)
        list.Ops[static_cast<size_t>(i)] = list.Ops[static_cast<size_t>(i + 1)];
    list.Ops[static_cast<size_t>(list.Count - 1)] = TTransformOp{};
    --list.Count;
    FillGrid();
    // Keeps the selection on the same row, or on the new last row when the last one was deleted.
    SG->setCurrentCell(std::min(row, list.Count - 1), 0);
    ApplyTransform();
    SGClick();
}

// Every pass starts from unchanged data (the edited points from the snapshot, or each frame from
// m_frames), so slider moves replace the previous result instead of adding to it.
void TNumForm::ApplyTransform() {
    core::Matrix m;
    BuildTransformMatrix(m);
    TEditorState& state = m_host.State;
    if (SingleFrame()) {
        core::TPointList& edited = *state.Edited;
        // Read before the list is cleared, since an empty list has no selected points; it is
        // passed to each transform call as its selection flag.
        const bool sel = edited.SelectedCount() > 0;
        edited.Clear();
        edited.AppendCopy(*state.Snapshot);
        const bool copies = cbCopy->isChecked();
        // Without copies the restored points are transformed; with copies they stay as they were
        // unless the source option is on.
        if (!copies || cbSRC->isChecked())
            m_host.DoTransformPoints(m, sel);
        if (copies) {
            std::unique_ptr<core::TPointList> work = state.Snapshot->Clone();
            if (cbSRC->isChecked())
                work->Transform(m, sel);
            // Copy k is turned k times (k + 1 with the source turned too), each copy holding every point.
            for (int k = 0; k < seCopyCount->IntValue(); ++k) {
                work->Transform(m, sel);
                edited.AppendCopy(*work);
            }
        }
        m_host.Call(m_host.RefreshCanvas);
        state.RepaintRequest = true;
        m_host.Call(m_host.UpdatePreview);
        return;
    }
    if (!state.Animation || !m_frames)
        return;
    // Limits the range to frames present in both lists and orders its ends, so a backwards
    // selection or one reaching past the end still works. Example: selection 7..2 with 5 frames
    // gives first 2, last 4.
    const int count = std::min(state.Animation->Count(), m_frames->Count());
    const int first = std::max(std::min(m_host.FirstSelectedFrame, m_host.LastSelectedFrame), 0);
    const int last = std::min(std::max(m_host.FirstSelectedFrame, m_host.LastSelectedFrame), count - 1);
    for (int b = first; b <= last; ++b) {
        core::TCadr work;
        // Loads from the frame's clone, not the live frame, transforms points 1 to MaxCadrPoints,
        // then writes the result over the live frame.
        work.LoadFromBox(*m_frames->GetFrame(b));
        work.TransformPoints(m, 1, core::MaxCadrPoints);
        work.SaveToBox(*state.Animation->GetFrame(b));
    }
    // The current frame may lie in the range, so it is reloaded after the frame grid is repainted.
    state.Animation->Modified = true;
    m_host.Call(m_host.RepaintFrameGrid);
    m_host.DoLoadCurrentFrame();
    m_host.Call(m_host.UpdatePreview);
    state.RepaintRequest = true;
}

void TNumForm::bbOkClick() {
    // Set before accept() so done() keeps the result instead of restoring.
    m_accepted = true;
    m_host.Call(m_host.UpdateStatus);
    m_host.DoStoreEditedFrame();
    accept();
}

void TNumForm::done(int result) {
    // done() can be reached more than once; m_closed lets the restore run only the first time.
    if (!m_closed) {
        m_closed = true;
        TEditorState& state = m_host.State;
        state.RepaintRequest = true;
        if (!m_accepted) {
            // Cancel or closing restores the opening state: the snapshot for one frame, or the
            // frame clones over the same range the passes used.
            if (SingleFrame()) {
                state.Edited->Clear();
                state.Edited->AppendCopy(*state.Snapshot);
                m_host.Call(m_host.RefreshCanvas);
            } else if (state.Animation && m_frames) {
                const int count = std::min(state.Animation->Count(), m_frames->Count());
                const int first = std::max(std::min(m_host.FirstSelectedFrame, m_host.LastSelectedFrame), 0);
                const int last = std::min(std::max(m_host.FirstSelectedFrame, m_host.LastSelectedFrame), count - 1);
                for (int b = first; b <= last; ++b)
                    state.Animation->ReplaceFrame(b, m_frames->GetFrame(b)->Clone());
                m_host.Call(m_host.RepaintFrameGrid);
                m_host.DoLoadCurrentFrame();
            }
        }
    }
    QDialog::done(result);
}

bool TNumForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == SG && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Delete on the grid removes the selected operation, the same as the Delete button.
        if (key->key() == Qt::Key_Delete) {
            sbDeleteClick();
            return true;
        }
        // The list copies nothing: its cells' text on the desktop clipboard would only replace what the user
        // put there.
        if (ui::IsClipboardKey(*key))
            return true;
    }
    return QDialog::eventFilter(watched, event);
}

bool ShowTransformForm(TToolHost& host, QWidget* parent) {
    if (host.FirstSelectedFrame == host.LastSelectedFrame)
        host.Undo.PushPointsUndo("Points Transformation");
    else
        host.Undo.PushFramesUndo("Frames Transformation");
    TNumForm form(host, parent);
    ui::Dialogs().ExecForm(form);
    // A repaint is requested whether the dialog was accepted or cancelled, since both paths may
    // have changed points.
    host.State.RepaintRequest = true;
    return form.Accepted();
}

} // namespace editors
