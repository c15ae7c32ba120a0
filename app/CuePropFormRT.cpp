/*
 * Edits one cue's property record, frame parameters, scan options and projection zone while the
 * cue plays, with changes written to the cue the moment a control changes. The constructor builds
 * and wires the controls, snapshots the three records, then fills the controls with m_loading set
 * so that Store drops the change events this raises. Every write takes the cue records lock, and
 * the zone combo sets the zone on the cue directly. On destruction playback stops and, unless OK
 * was pressed, the snapshot is written back, so Cancel, Escape and the close box undo every live
 * edit. EditCueProperties runs the dialog and reports whether anything was accepted and changed.
 */
#include "app/CuePropFormRT.h"
#include "app/MainRT.h"
#include "app/PlaybackFormRT.h"
#include "app/StoreModuleRT.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "core/BoxExRT.h"
#include "core/CadrRT.h"
#include "core/FrameListRT.h"
#include "core/LogRT.h"
#include "core/Numeric.h"
#include "platform/os/DateTime.h"
#include "platform/ui/CursorRT.h"
#include "platform/ui/DialogService.h"
#include "show/CuePropsRT.h"
#include "show/OutputPrepRT.h"
#include "show/PlaybackRT.h"
#include "show/QuoravelRT.h"
#include "show/ScannerConfigRT.h"
#include "show/SysAreaRT.h"
#include "widgets/GSpinRT.h"
#include "widgets/LightSpinRT.h"
#include "widgets/LightTb.h"

namespace app {

namespace {

// Fixed client size; the page control and the bottom button row are both placed from these two
// values.
constexpr int ClientWidth = 440;
constexpr int ClientHeight = 436;
// Width of every slider and check box; the combo boxes are sized so that they end at the same
// right edge, 8 + 400 = 408.
constexpr int SliderWidth = 400;
// Bytes counted per card block in the memory figures.
constexpr int BytesPerBlock = 16368;
// Shown in place of every memory figure when no board is online or no system area is known.
const char* const Offline = "(LASER OFFLINE)";

// The dialog open at the moment.
TCuePropForm* g_form = nullptr;

// The vector sliders' defaults, which "Reset to defaults" puts back.
constexpr int DefViDens = 300;
constexpr int DefBlDens = 800;
constexpr int DefMinPoints = 200;
constexpr int DefViStart = 2;
constexpr int DefViEnd = 2;
constexpr int DefCorner = 3;
constexpr int DefAng = 7;
constexpr int DefBlStart = 3;
constexpr int DefBlEnd = 3;

// Labels are always 20 pixels high; the parent widget owns them.
QLabel* MakeLabel(QWidget* parent, const QString& text, int x, int y, int width) {
    auto* label = new QLabel(text, parent);
    label->setGeometry(x, y, width, 20);
    return label;
}

// The combo boxes stand right of their labels and end where the sliders end; the column is wide enough for
// "Automatic (depending on memory usage)", which every new cue shows.
constexpr int ComboLeft = 128;
// Leaves an 8 pixel gap before the combo column: 128 - 8 = 120.
constexpr int LabelWidth = ComboLeft - 8;

// Width is 8 + 400 - 128 = 280, so a combo at x 128 ends at 408, where the sliders end.
QComboBox* MakeCombo(QWidget* parent, int y, const QStringList& items) {
    auto* combo = new QComboBox(parent);
    combo->setGeometry(ComboLeft, y, 8 + SliderWidth - ComboLeft, 24);
    combo->addItems(items);
    return combo;
}

// A playback button with its transport glyph, as the playback window draws them.
widgets::TLightBtn* MakePlayButton(QWidget* parent, int glyph, const QString& hint, int x, int width) {
    // The disabled state shows the grey form of the same transport glyph, and every button sits on
    // the bottom row at y 436 - 36 = 400, level with OK and Cancel.
    auto* button = new widgets::TLightBtn(parent);
    button->SetGlyphStorage(StoreModule().GS);
    button->SetIndNormal(glyph);
    button->SetIndDisabled(gs::GreyTransportGlyph(glyph));
    button->setToolTip(hint);
    button->setAccessibleName(hint);
    button->setGeometry(x, ClientHeight - 36, width, 26);
    return button;
}

// The record's modification date as the program shows times and dates.
QString DateText(double date) {
    // The stored date is a single double; the os helpers split it into date and time parts for
    // QDate and QTime.
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
    os::DecodeDate(date, year, month, day);
    os::DecodeTime(date, hour, minute, second, ms);
    const QLocale locale;
    // The long time format without the time zone, which the record does not keep.
    const QString timeFormat = locale.timeFormat(QLocale::LongFormat).remove(QLatin1Char('t')).trimmed();
    return locale.toString(QTime(hour, minute, second), timeFormat) + QStringLiteral(" --- ") +
           locale.toString(QDate(year, month, day), QLocale::ShortFormat);
}

} // namespace

// The product is taken in 64 bits, and the division truncates: 10 blocks give 163680 / 1024 = 159,
// shown as "159 KB  (10 blocks)".
QString CueBlockText(int blocks) {
    const int64_t kb = static_cast<int64_t>(blocks) * BytesPerBlock / 1024;
    return QStringLiteral("%1 KB  (%2 blocks)").arg(kb).arg(blocks);
}

// Null while no dialog exists; set at the end of the constructor and cleared in the destructor.
TCuePropForm* CuePropForm() {
    return g_form;
}

// m_cue is bound from *context.Live.Cue, so that pointer must not be null; EditCueProperties
// checks it before building the form.
TCuePropForm::TCuePropForm(const TCuePropContext& context, QWidget* parent)
    : QDialog(parent), m_context(context), m_cue(*context.Live.Cue) {
    setObjectName(QStringLiteral("TCuePropForm"));
    setWindowTitle(QStringLiteral("Cue properties"));
    setModal(true);
    setFixedSize(ClientWidth, ClientHeight);
    CreateControls();
    ConnectControls();
    // The random trigger box stays hidden here, though ShowCueInfo still sets it from the record.
    cbDisableRandomTrig->hide();
    PageControl->setCurrentIndex(0);
    // Playback buttons are shown only with a board online; OutputEnabled and OutputDisabled change
    // this later.
    const bool online = BoardOnline(m_context.Live.Board);
    for (widgets::TLightBtn* button : {sbPlay, sbStop, sbPause, sbPrev, sbNext})
        button->setVisible(online);
    // Only Play starts enabled; sbPlayClick enables Stop and Pause.
    sbStop->setEnabled(false);
    sbPause->setEnabled(false);
    sbPrev->setEnabled(false);
    sbNext->setEnabled(false);
    // The snapshot comes before ShowCueInfo because ShowCueInfo can write full-level colour maxima
    // into the cue, and Cancel must put the original zero values back.
    m_backup = TakeBackup();
    ShowCueInfo();
    // Registered last, once the controls show the cue.
    g_form = this;
}

// Clears g_form only if it still points here, so a newer dialog's registration is left alone.
TCuePropForm::~TCuePropForm() {
    if (g_form == this)
        g_form = nullptr;
    // The previous cursor is saved and put back around StopPlayback, which shows an hourglass
    // meanwhile.
    const int32_t cursor = ui::ScreenCursor();
    ui::SetScreenCursor(ui::crHourGlass);
    show::StopPlayback();
    ui::SetScreenCursor(cursor);
    // m_accepted is set by bbOKClick alone; every other way out restores the snapshot.
    if (!m_accepted)
        RestoreBackup();
}

// The four pages are parented by addTab, so every control created on them is owned by the dialog.
void TCuePropForm::CreateControls() {
    PageControl = new QTabWidget(this);
    // 56 pixels are left below the pages for the playback and OK/Cancel row.
    PageControl->setGeometry(8, 8, ClientWidth - 16, ClientHeight - 56);
    tsSettings = new QWidget;
    tsOutput = new QWidget;
    tsVector = new QWidget;
    tsInfo = new QWidget;
    PageControl->addTab(tsSettings, QStringLiteral("Settings"));
    PageControl->addTab(tsOutput, QStringLiteral("Output"));
    PageControl->addTab(tsVector, QStringLiteral("Vector settings"));
    PageControl->addTab(tsInfo, QStringLiteral("Information"));

    // Settings.
    seSizeX = MakeSettingSlider(tsSettings, QStringLiteral("Size X (%)"), 14, SliderWidth, -100, 100, 100);
    seSizeY = MakeSettingSlider(tsSettings, QStringLiteral("Size Y (%)"), 38, SliderWidth, -100, 100, 100);
    MakeLabel(tsSettings, QStringLiteral("Animation"), 8, 78, LabelWidth);
    cbAni = MakeCombo(tsSettings, 76,
                      {QStringLiteral("Stop output at the end"), QStringLiteral("Loop animation"),
                       QStringLiteral("Suspend on the last frame"),
                       QStringLiteral("Repeat last frame for duration, then terminate output")});
    // Duration in seconds, 0 to 60 in steps of 0.1; the record keeps hundredths, 0 to 6000.
    seLastFrameReps = new widgets::TGSpinEdit(tsSettings);
    seLastFrameReps->setGeometry(8, 110, 256, 18);
    seLastFrameReps->SetCaption(QStringLiteral("Last frame duration"));
    seLastFrameReps->SetDigits(2);
    seLastFrameReps->SetMin(0);
    seLastFrameReps->SetMax(60);
    seLastFrameReps->SetIncrement(0.1);
    seLastFrameReps->SetValueWidth(60);
    lblLastFrameReps = MakeLabel(tsSettings, QStringLiteral("seconds"), 272, 109, 80);
    MakeLabel(tsSettings, QStringLiteral("Projection Zone"), 8, 150, LabelWidth);
    cbZone = MakeCombo(tsSettings, 148,
                       {QStringLiteral("Graphics"), QStringLiteral("Atmosphere"), QStringLiteral("Beam Effects"),
                        QStringLiteral("User defined")});
    MakeLabel(tsSettings, QStringLiteral("Compression mode"), 8, 188, LabelWidth);
    cbResample = MakeCombo(tsSettings, 186,
                           {QStringLiteral("Automatic (depending on memory usage)"),
                            QStringLiteral("Always compress this Cue"), QStringLiteral("Never compress this Cue")});
    cbAutoStart =
        new QCheckBox(QStringLiteral("Automatically play this cue after power up of QV3 SE board"), tsSettings);
    cbAutoStart->setGeometry(8, 228, SliderWidth, 20);
    cbDisableRandomTrig = new QCheckBox(QStringLiteral("Disable Random Triggering of this Cue"), tsSettings);
    cbDisableRandomTrig->setGeometry(8, 254, SliderWidth, 20);
    // On the first tab, which every frame list has: the information tab is not there for one that is not a
    // workspace cue, such as the animation of the frame editor.
    lblAniDuration = MakeLabel(tsSettings, QStringLiteral("Animation duration: ----"), 8, 292, 260);
    // The duration is computed only on request, since it prepares every frame for output.
    bbCalculateDuration = new QPushButton(QStringLiteral("Calculate duration"), tsSettings);
    bbCalculateDuration->setGeometry(272, 289, 136, 26);

    // Output.
    rbUseScanRate = new QRadioButton(QStringLiteral("Scan Rate (% of scanner sample rate)"), tsOutput);
    rbUseScanRate->setGeometry(8, 10, SliderWidth, 20);
    rbUseScanRate->setChecked(true);
    seScanRate = MakeSettingSlider(tsOutput, QStringLiteral("Scan rate (%)"), 34, SliderWidth, 25, 200, 100);
    rbUseKPPS = new QRadioButton(QStringLiteral("Sample rate (K-PPS)"), tsOutput);
    rbUseKPPS->setGeometry(8, 62, SliderWidth, 20);
    // The slider works in thousands of points per second; the record keeps points per second, so
    // 20 is stored as 20000.
    seKPPS = MakeSettingSlider(tsOutput, QStringLiteral("Sample rate (K-PPS)"), 86, SliderWidth, 5, 30, 20);
    seColorShift = MakeSettingSlider(tsOutput, QStringLiteral("Blanking shift"), 110, SliderWidth, 0, 10, 4);
    cbEnableRGBScale =
        new QCheckBox(QStringLiteral("Overwrite projector color channels settings for this cue"), tsOutput);
    cbEnableRGBScale->setGeometry(8, 146, SliderWidth, 20);
    seR = MakeChannelSlider(tsOutput, QStringLiteral("Red output amplitude"), 172, SliderWidth, ui::RGB(255, 0, 0));
    seG = MakeChannelSlider(tsOutput, QStringLiteral("Green output amplitude"), 208, SliderWidth, ui::RGB(0, 255, 0));
    seB = MakeChannelSlider(tsOutput, QStringLiteral("Blue output amplitude"), 244, SliderWidth, ui::RGB(0, 0, 255));

    // Vector settings.
    cbLocalVector =
        new QCheckBox(QStringLiteral("Overwrite projector Vector display settings for this cue"), tsVector);
    cbLocalVector->setGeometry(8, 8, SliderWidth, 20);
    lblSpacing = MakeLabel(tsVector, QStringLiteral("Spacing"), 8, 36, 200);
    seViDens = MakeSettingSlider(tsVector, QStringLiteral("Visible lines spacing"), 58, SliderWidth, 100, 4000, DefViDens);
    seBlDens = MakeSettingSlider(tsVector, QStringLiteral("Blanked lines spacing"), 80, SliderWidth, 100, 4000, DefBlDens);
    seMinPoints = MakeSettingSlider(tsVector, QStringLiteral("Minimum points at output"), 102, SliderWidth, 8, 2000, DefMinPoints);
    // Only the two spacing sliders carry a check box; their clicks set the use flags through
    // OnUserClick.
    for (widgets::TGHSlider* spacing : {seViDens, seBlDens})
        spacing->SetShowCheckBox(true);
    lblAnchorAndAngle = MakeLabel(tsVector, QStringLiteral("Anchors and Angle optimization"), 8, 132, 300);
    seViStart = MakeSettingSlider(tsVector, QStringLiteral("Visible Line begin"), 154, SliderWidth, 0, 10, DefViStart);
    seViEnd = MakeSettingSlider(tsVector, QStringLiteral("Visible Line end"), 176, SliderWidth, 0, 10, DefViEnd);
    seCorner = MakeSettingSlider(tsVector, QStringLiteral("Visible Corner"), 198, SliderWidth, 0, 10, DefCorner);
    seAng = MakeSettingSlider(tsVector, QStringLiteral("Angle to Anchor relation"), 220, SliderWidth, 0, 18, DefAng);
    seBlStart = MakeSettingSlider(tsVector, QStringLiteral("Blanked Line begin"), 242, SliderWidth, 0, 10, DefBlStart);
    seBlEnd = MakeSettingSlider(tsVector, QStringLiteral("Blanked Line end"), 264, SliderWidth, 0, 10, DefBlEnd);
    bbResetToDefaults = new QPushButton(QStringLiteral("Reset to defaults"), tsVector);
    bbResetToDefaults->setGeometry(8, 298, 130, 26);

    // Information.
    lbID = MakeLabel(tsInfo, QString(), 8, 10, SliderWidth);
    lbDate = MakeLabel(tsInfo, QString(), 8, 32, SliderWidth);
    lbBlocksOfCue = MakeLabel(tsInfo, QString(), 8, 66, SliderWidth);
    lbTotalBlocks = MakeLabel(tsInfo, QString(), 8, 88, SliderWidth);
    lbFreeBlocks = MakeLabel(tsInfo, QString(), 8, 110, SliderWidth);

    // Playback and the dialog's buttons.
    sbPlay = MakePlayButton(this, gs::Play, QStringLiteral("Play"), 8, 30);
    sbStop = MakePlayButton(this, gs::Stop, QStringLiteral("Stop"), 40, 30);
    sbPause = MakePlayButton(this, gs::Pause, QStringLiteral("Pause"), 72, 30);
    sbPrev = MakePlayButton(this, gs::PrevFrame, QStringLiteral("Previous frame"), 112, 30);
    sbNext = MakePlayButton(this, gs::NextFrame, QStringLiteral("Next frame"), 144, 30);
    bbOK = new QPushButton(QStringLiteral("OK"), this);
    // OK at x 440 - 176 = 264 and Cancel at 440 - 88 = 352, each 80 wide, with 8 pixels between
    // them.
    bbOK->setGeometry(ClientWidth - 176, ClientHeight - 36, 80, 26);
    // The default button, so Enter presses OK.
    bbOK->setDefault(true);
    bbCancel = new QPushButton(QStringLiteral("Cancel"), this);
    bbCancel->setGeometry(ClientWidth - 88, ClientHeight - 36, 80, 26);

    // Sets the keyboard order of the settings page's controls.
    setTabOrder(seSizeX, seSizeY);
    setTabOrder(seSizeY, cbAni);
    setTabOrder(cbAni, seLastFrameReps);
    setTabOrder(seLastFrameReps, cbZone);
    setTabOrder(cbZone, cbResample);
    setTabOrder(cbResample, cbAutoStart);
}

void TCuePropForm::ConnectControls() {
    // Each control writes its own field only, so that touching one never puts another back through its
    // rounded display value.
    const auto props = [this](widgets::TGCustomSpin* control, std::function<void(show::TCueProps&, double)> write) {
        // The value is read when the event fires, and the write goes through Store, which drops it
        // while m_loading is set.
        control->OnChange = [this, control, write](QWidget*) {
            Store([&](show::TCueProps& p, core::TFrameParams&) { write(p, control->Value()); });
        };
    };
    // Sizes are rounded before the narrowing cast; the sliders' range of -100 to 100 fits int8_t.
    props(seSizeX, [](show::TCueProps& p, double v) { p.SetSizeX(static_cast<int8_t>(std::lround(v))); });
    props(seSizeY, [](show::TCueProps& p, double v) { p.SetSizeY(static_cast<int8_t>(std::lround(v))); });
    props(seColorShift, [](show::TCueProps& p, double v) { p.SetBlankingShift(static_cast<uint8_t>(std::lround(v))); });
    props(seLastFrameReps, [](show::TCueProps& p, double v) {
        // Seconds become hundredths: 2.5 gives 250; the result is held to 0..6000 before the
        // uint16_t cast.
        p.SetLastFrameDuration(static_cast<uint16_t>(std::clamp(core::SaturatingRound<int>(v * 100.0), 0, 6000)));
    });
    // A percent slider is turned into the channel's stored maximum by MaximumOfPercent and written
    // through the given setter.
    const auto channel = [this](widgets::TAdobeSlider* slider, void (show::TCueProps::*set)(uint8_t)) {
        slider->OnChange = [this, slider, set](QWidget*) {
            Store([&](show::TCueProps& p, core::TFrameParams&) { (p.*set)(MaximumOfPercent(slider->Value())); });
        };
    };
    channel(seR, &show::TCueProps::SetMaxRed);
    channel(seG, &show::TCueProps::SetMaxGreen);
    channel(seB, &show::TCueProps::SetMaxBlue);
    // The channel sliders are usable only while the override is on, and the flag is stored with
    // them.
    connect(cbEnableRGBScale, &QCheckBox::toggled, this, [this](bool checked) {
        for (widgets::TAdobeSlider* slider : {seR, seG, seB})
            slider->setEnabled(checked);
        Store([&](show::TCueProps& p, core::TFrameParams&) { p.SetColorOverride(checked); });
    });

    // Only the scan rate button is connected: the two radio buttons share a parent, so checking
    // the K-PPS button unchecks this one and fires toggled(false), which stores ScanByPPS.
    connect(rbUseScanRate, &QRadioButton::toggled, this, [this](bool checked) {
        UpdateRateEnabling();
        Store([&](show::TCueProps&, core::TFrameParams& h) {
            h.SetScanMode(checked ? core::TFrameParams::ScanByRate : core::TFrameParams::ScanByPPS);
        });
    });
    seScanRate->OnChange = [this](QWidget*) {
        Store([&](show::TCueProps&, core::TFrameParams& h) { h.SetScanRate(static_cast<int16_t>(seScanRate->IntValue())); });
    };
    // Stored in points per second: 20 on the slider writes 20000.
    seKPPS->OnChange = [this](QWidget*) {
        Store([&](show::TCueProps&, core::TFrameParams& h) { h.SetScanPPS(seKPPS->IntValue() * 1000); });
    };

    // Enabling follows the combo even while loading; index -1, an empty combo, writes nothing.
    connect(cbAni, &QComboBox::currentIndexChanged, this, [this](int index) {
        UpdateEndModeEnabling();
        if (index >= 0)
            Store([&](show::TCueProps& p, core::TFrameParams&) { p.SetEndMode(static_cast<uint8_t>(index)); });
    });
    // The zone is set on the cue rather than in the property record, so this handler checks
    // m_loading and locks itself instead of going through Store.
    connect(cbZone, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (m_loading || index < 0)
            return;
        std::lock_guard guard(show::CueRecordsLock());
        m_cue.SetProjZone(index);
    });
    connect(cbDisableRandomTrig, &QCheckBox::toggled, this, [this](bool checked) {
        Store([&](show::TCueProps& p, core::TFrameParams&) { p.SetNoRandomTrigger(checked); });
    });
    connect(cbAutoStart, &QCheckBox::toggled, this, [this](bool checked) {
        Store([&](show::TCueProps& p, core::TFrameParams&) { p.SetAutoStart(checked); });
    });
    connect(cbResample, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0)
            Store([&](show::TCueProps& p, core::TFrameParams&) { p.SetCompressionMode(static_cast<uint8_t>(index)); });
    });

    // The box chooses between the cue's own vector options and raw frames, and enables or disables
    // the vector controls.
    connect(cbLocalVector, &QCheckBox::toggled, this, [this](bool checked) {
        UpdateVectorEnabling();
        Store([&](show::TCueProps&, core::TFrameParams& h) {
            h.SetFrameType(checked ? core::TFrameParams::FrameOwnOptions : core::TFrameParams::FrameRaw);
        });
    });
    ConnectVectorSliders(VectorSliders(), [this](const TOptionsWrite& write) { StoreOptions(write); });
    // Reads the check box state after the user's click and stores the matching use flag.
    seViDens->OnUserClick = [this](QWidget*) {
        StoreOptions([this](core::TScanOptions& o) { o.SetUseViDens(seViDens->Checked()); });
    };
    seBlDens->OnUserClick = [this](QWidget*) {
        StoreOptions([this](core::TScanOptions& o) { o.SetUseBlDens(seBlDens->Checked()); });
    };
    // Reset moves only the vector sliders; the override box and the frame type keep their state.
    connect(bbResetToDefaults, &QPushButton::clicked, this, [this] {
        seViDens->SetValue(DefViDens);
        seBlDens->SetValue(DefBlDens);
        seMinPoints->SetValue(DefMinPoints);
        seViStart->SetValue(DefViStart);
        seViEnd->SetValue(DefViEnd);
        seCorner->SetValue(DefCorner);
        seAng->SetValue(DefAng);
        seBlStart->SetValue(DefBlStart);
        seBlEnd->SetValue(DefBlEnd);
        // A slider that already showed its default wrote nothing, yet its field may hold a value that only
        // rounds to it: every vector field is stored.
        StoreOptions([this](core::TScanOptions& o) { WriteVectorOptions(VectorSliders(), o); });
    });

    connect(bbCalculateDuration, &QPushButton::clicked, this, [this] { CalculateDuration(); });
    sbPlay->OnClick = [this] { sbPlayClick(); };
    sbStop->OnClick = [this] { sbStopClick(); };
    sbPause->OnClick = [this] { sbPauseClick(); };
    // The step buttons call playback directly; sbPauseClick enables them only while paused.
    sbPrev->OnClick = [] { show::PlaybackPrevFrame(); };
    sbNext->OnClick = [] { show::PlaybackNextFrame(); };
    connect(bbOK, &QPushButton::clicked, this, [this] { bbOKClick(); });
    // Reject leaves m_accepted clear, so the destructor restores the snapshot.
    connect(bbCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Copies the property record, the frame parameters and the list header under the lock; bbOKClick
// compares a fresh copy with the one taken at construction.
TCuePropForm::TBackup TCuePropForm::TakeBackup() const {
    std::lock_guard guard(show::CueRecordsLock());
    TBackup backup;
    backup.Props = m_cue.CueHeader;
    backup.Params = m_cue.Header();
    backup.ListHeader = m_cue.ListHeader();
    return backup;
}

// Writes all three saved records back under the lock.
void TCuePropForm::RestoreBackup() {
    std::lock_guard guard(show::CueRecordsLock());
    // The list header first: for an empty list it is also the record the dialog edited.
    m_cue.ListHeader() = m_backup.ListHeader;
    m_cue.Header() = m_backup.Params;
    m_cue.CueHeader = m_backup.Props;
}

// Does nothing while the controls are being filled; otherwise it wraps the cue in a TCueProps and
// passes it to the writer together with the cue's frame parameters, all under the lock.
void TCuePropForm::Store(const std::function<void(show::TCueProps&, core::TFrameParams&)>& write) {
    if (m_loading)
        return;
    std::lock_guard guard(show::CueRecordsLock());
    show::TCueProps props(m_cue);
    write(props, m_cue.Header());
}

// Reads, changes and writes back the scan options; every write also turns sine blanking on and
// sine visible off, whatever the sliders hold.
void TCuePropForm::StoreOptions(const std::function<void(core::TScanOptions&)>& write) {
    Store([&](show::TCueProps&, core::TFrameParams& header) {
        core::TScanOptions options = header.ScanOptions();
        write(options);
        options.SetUseSineBlank(true);
        options.SetUseSineVis(false);
        header.SetScanOptions(options);
    });
}

// The same slider order is passed to every helper here that shows, writes or connects the vector
// options.
TVectorSliders TCuePropForm::VectorSliders() const {
    return {seViDens, seBlDens, seMinPoints, seViStart, seViEnd, seCorner, seAng, seBlStart, seBlEnd};
}

// Copies the records under the lock, then fills the controls from the copies without it; m_loading
// stays set throughout so the change handlers store nothing.
void TCuePropForm::ShowCueInfo() {
    m_loading = true;
    show::TCueOutputRecords records;
    {
        std::lock_guard guard(show::CueRecordsLock());
        show::TCueProps props(m_cue);
        // A cue that never had its colour maxima set plays at full level.
        if (props.MaxRed() == 0 && props.MaxGreen() == 0 && props.MaxBlue() == 0) {
            props.SetMaxRed(255);
            props.SetMaxGreen(255);
            props.SetMaxBlue(255);
        }
        records.Params = m_cue.Header();
        records.Props = m_cue.CueHeader;
        records.Zone = m_cue.GetProjZone();
    }
    const show::TCuePropsView props(records.Props);
    const core::TFrameParams& header = records.Params;

    seSizeX->SetValue(props.SizeX());
    seSizeY->SetValue(props.SizeY());
    // Checking one radio button unchecks the other, so exactly one rate mode shows.
    if (header.ScanMode() == core::TFrameParams::ScanByRate)
        rbUseScanRate->setChecked(true);
    else
        rbUseKPPS->setChecked(true);
    seScanRate->SetValue(header.ScanRate());
    // Integer division: 20500 points per second shows as 20.
    seKPPS->SetValue(header.ScanPPS() / 1000);
    UpdateRateEnabling();
    seColorShift->SetValue(props.BlankingShift());
    // End modes above EndRepeatLast are shown as that mode, so the index never passes the combo's
    // items.
    cbAni->setCurrentIndex(std::min<int>(props.EndMode(), show::EndRepeatLast));
    UpdateEndModeEnabling();
    seLastFrameReps->SetValue(props.LastFrameDuration() / 100.0);
    // The zone is held to the four combo items, 0 to 3; a stored 5 shows as "User defined".
    cbZone->setCurrentIndex(std::clamp(records.Zone, 0, 3));
    cbDisableRandomTrig->setChecked(props.NoRandomTrigger());
    cbAutoStart->setChecked(props.AutoStart());
    cbEnableRGBScale->setChecked(props.ColorOverride());
    seR->SetValue(PercentOfMaximum(props.MaxRed()));
    seG->SetValue(PercentOfMaximum(props.MaxGreen()));
    seB->SetValue(PercentOfMaximum(props.MaxBlue()));
    for (widgets::TAdobeSlider* slider : {seR, seG, seB})
        slider->setEnabled(cbEnableRGBScale->isChecked());
    // Compression modes above CompressNever are shown as that last item.
    cbResample->setCurrentIndex(std::min<int>(props.CompressionMode(), show::CompressNever));

    lbID->setText(QStringLiteral("UID: %1").arg(props.UID()));
    lbDate->setText(QStringLiteral("Modification date: ") + DateText(props.Date()));
    ShowCardInfo();

    const core::TScanOptions options = header.ScanOptions();
    ShowVectorOptions(VectorSliders(), options);
    cbLocalVector->setChecked(header.FrameType() == core::TFrameParams::FrameOwnOptions);
    UpdateVectorEnabling();
    m_loading = false;
}

// The information page is hidden for a negative cue number, and the memory figures need both an
// online board and a system area.
void TCuePropForm::ShowCardInfo() {
    PageControl->setTabVisible(PageControl->indexOf(tsInfo), m_context.CueNumber >= 0);
    const show::TQuoravelComm* board = m_context.Live.Board;
    const show::TSystemArea* area = m_context.SystemArea;
    if (!BoardOnline(board) || area == nullptr) {
        lbBlocksOfCue->setText(QStringLiteral("Memory used by this Cue: ") + QLatin1String(Offline));
        lbTotalBlocks->setText(QStringLiteral("Total Memory: ") + QLatin1String(Offline));
        lbFreeBlocks->setText(QStringLiteral("Total Free memory: ") + QLatin1String(Offline));
        return;
    }
    // Cue number 0 counts no blocks; only positive numbers are looked up in the system area.
    const int cueBlocks = m_context.CueNumber > 0 ? area->CountCueBlocks(m_context.CueNumber) : 0;
    lbBlocksOfCue->setText(QStringLiteral("Memory used by this Cue: ") + CueBlockText(cueBlocks));
    lbTotalBlocks->setText(QStringLiteral("Total Memory: ") + CueBlockText(board->GetUsableBlockCount()));
    lbFreeBlocks->setText(QStringLiteral("Total Free memory: ") + CueBlockText(area->CountFreeBlocks()));
}

// The blanking shift is usable only together with the K-PPS rate.
void TCuePropForm::UpdateRateEnabling() {
    seKPPS->setEnabled(rbUseKPPS->isChecked());
    seColorShift->setEnabled(seKPPS->isEnabled());
    seScanRate->setEnabled(rbUseScanRate->isChecked());
}

void TCuePropForm::UpdateVectorEnabling() {
    const bool own = cbLocalVector->isChecked();
    for (QWidget* control : std::initializer_list<QWidget*>{lblSpacing, seViDens, seBlDens, seMinPoints, seViStart,
                                                           seViEnd, seCorner, seAng, seBlStart, seBlEnd,
                                                           lblAnchorAndAngle, bbResetToDefaults})
        control->setEnabled(own);
}

// The last frame duration applies only to the mode that repeats the last frame.
void TCuePropForm::UpdateEndModeEnabling() {
    const bool repeatLast = cbAni->currentIndex() == show::EndRepeatLast;
    seLastFrameReps->setEnabled(repeatLast);
    lblLastFrameReps->setEnabled(repeatLast);
}

void TCuePropForm::CalculateDuration() {
    const int32_t cursor = ui::ScreenCursor();
    ui::SetScreenCursor(ui::crHourGlass);
    bbCalculateDuration->setEnabled(false);
    setEnabled(false);
    lblAniDuration->setText(QStringLiteral("Please wait..."));
    // Forces the label to draw before the loop, which blocks the event loop until it ends.
    lblAniDuration->repaint();
    try {
        const show::TCueOutputRecords records = show::CueOutputRecords(m_cue);
        const show::TOutputSetup setup{m_context.Live.Scanner, m_context.Live.Board};
        const int kpps = show::GetCueSampleRate(records, 1.0, setup);
        double seconds = 0.0;
        core::TCadr frame;
        for (int i = 0; i < m_cue.Count(); ++i) {
            m_cue.GetFrame(i)->ExtractCadr(&frame);
            show::PrepareFrameForOutput(frame, records, 0, 0, setup);
            seconds += frame.Count() / (kpps * 1000.0);
        }
        lblAniDuration->setText(QStringLiteral("Animation duration: %1").arg(seconds, 0, 'f', 2));
    } catch (const std::exception& e) {
        core::WriteLog(std::string("Cue properties: the animation duration could not be computed: ") + e.what(),
                       core::LogException);
    }
    setEnabled(true);
    bbCalculateDuration->setEnabled(true);
    ui::SetScreenCursor(cursor);
}

// A cue number that is not positive is passed as -1.
void TCuePropForm::sbPlayClick() {
    const TLiveOutputContext& live = m_context.Live;
    show::StartPlayback(live.Board, live.Scanner, &m_cue, false, m_context.CueNumber > 0 ? m_context.CueNumber : -1,
                        {}, {}, {});
    sbStop->setEnabled(true);
    sbPause->setEnabled(true);
    sbPlay->setEnabled(false);
    sbPrev->setEnabled(false);
    sbNext->setEnabled(false);
}

void TCuePropForm::sbStopClick() {
    show::StopPlayback();
    sbPlay->setEnabled(true);
    sbStop->setEnabled(false);
    sbPause->setEnabled(false);
    sbPrev->setEnabled(false);
    sbNext->setEnabled(false);
}

// Prev and Next flip on each press, so they are enabled after pausing and disabled again on
// resuming; Stop and Pause stay enabled.
void TCuePropForm::sbPauseClick() {
    show::TogglePlaybackPause();
    sbStop->setEnabled(true);
    sbPause->setEnabled(true);
    sbPlay->setEnabled(false);
    // Stepping is possible only while paused.
    sbPrev->setEnabled(!sbPrev->isEnabled());
    sbNext->setEnabled(!sbNext->isEnabled());
}

// Shows the buttons and puts them and playback into the stopped state through sbStopClick.
void TCuePropForm::OutputEnabled() {
    for (widgets::TLightBtn* button : {sbPlay, sbStop, sbPause, sbPrev, sbNext})
        button->setVisible(true);
    sbStopClick();
}

void TCuePropForm::OutputDisabled() {
    for (widgets::TLightBtn* button : {sbPlay, sbStop, sbPause, sbPrev, sbNext})
        button->setVisible(false);
    sbStopClick();
}

// Compares fresh copies of the three records with the snapshot, so a control moved and then moved
// back counts as unchanged.
void TCuePropForm::bbOKClick() {
    m_changed = !(TakeBackup() == m_backup);
    m_accepted = true;
    accept();
}

// Returns false without a cue; with a board online playback starts at once through Play's handler,
// and the result is true only when the form reports both accepted and changed.
bool EditCueProperties(const TCuePropContext& context, QWidget* parent) {
    if (context.Live.Cue == nullptr)
        return false;
    TCuePropForm form(context, parent);
    const TOutputListening listening(form);
    if (BoardOnline(context.Live.Board))
        form.sbPlay->OnClick();
    ui::Dialogs().ExecForm(form);
    return form.Accepted() && form.Changed();
}

} // namespace app
