#pragma once

// The "Text" window of the frame editor: lines typed by the user are laid out in the current vector font,
// aligned, spaced, scaled and fitted into a target rectangle, and shown as the editor's temporary points
// until OK adds them to the frame. Also the process-wide text font and the window's remembered position.

#include <QDialog>
#include <QList>
#include <QPoint>
#include <QRect>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/BoxExRT.h"

class QGroupBox;
class QPlainTextEdit;
class QPushButton;

namespace core {
class TCadr;
class TVFont;
} // namespace core
namespace widgets {
class TGHSlider;
class TGlyphStorage;
class TLightBtn;
class TSizeRect;
} // namespace widgets

namespace editors {

struct TEditorState;
class TEditTools;
class TSubDrawForm;

// The glyph store the alignment buttons take their nine pictures from (row by row, from glyph number first
// on): the program's shared store, handed over when the program makes it. Without one the buttons show no
// picture.
void SetAlignmentGlyphs(widgets::TGlyphStorage* storage, int first);

// The font text is laid out in: made by the first text window of the run and replaced by OK in the font
// window. nullptr before that.
core::TVFont* CurrentTextFont();
void SetCurrentTextFont(std::unique_ptr<core::TVFont> font);
// Frees the text font and forgets the window position (program end, and between tests).
void ResetTextState();
// The text window's last top-left corner; (0, 0) until a window was closed.
QPoint TextFormPosition();
void SetTextFormPosition(QPoint topLeft);

// Where a window of this size at topLeft is shown: moved fully onto the work area it overlaps most, or
// onto the first one when it overlaps none (a monitor that was unplugged since). Without areas it stays.
QPoint ClampFormPosition(QPoint topLeft, QSize size, const QList<QRect>& workAreas);

// What the text window does to the editor.
struct TTextTarget {
    // Shows the rendered frame as the editor's temporary points.
    std::function<void(const core::TBoxEx&)> SetViewRecord;
    // Adds the temporary points to the frame ("Add text"), or drops them.
    std::function<void()> CommitText;
    std::function<void()> DropTempPoints;
    // The editor's drawing colour.
    std::function<int32_t()> Colour;
};

class TTextInForm : public QDialog {
    Q_OBJECT

public:
    static constexpr int ClientWidth = 450;
    static constexpr int ClientHeight = 356;
    static constexpr float FrameEdge = 32767.0f;

    explicit TTextInForm(TTextTarget target, QWidget* parent = nullptr);
    ~TTextInForm() override;

    QGroupBox* GroupBox1 = nullptr;
    QPlainTextEdit* mmText = nullptr;
    widgets::TLightBtn* sbFont = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    widgets::TSizeRect* sePos = nullptr;
    std::array<widgets::TLightBtn*, 9> sb{}; // sb1 .. sb9
    QGroupBox* GroupBox3 = nullptr;
    widgets::TGHSlider* seDist = nullptr;
    widgets::TGHSlider* seDistY = nullptr;
    widgets::TGHSlider* seScaleX = nullptr;
    widgets::TGHSlider* seScaleY = nullptr;
    QPushButton* bbOk = nullptr;
    QPushButton* bbCancel = nullptr;

    // Lays the memo's lines out and hands the frame to the editor.
    void sbApplyClick();
    void sbFontClick();
    // The rendered text frame.
    const core::TBoxEx& Rendered() const { return m_box; }
    // The alignment button that is down, 1..9.
    int Alignment() const;
    // How often the window has been rendered since it was made.
    int RenderCount() const { return m_renders; }

protected:
    void done(int result) override;

private:
    void SetupForm();
    void RenderText();
    void RenderLine(const std::u16string& line, core::TCadr& frame);

    TTextTarget m_target;
    core::TBoxEx m_box;
    std::unique_ptr<core::TCadr> m_work;
    std::unique_ptr<core::TCadr> m_result;
    int m_renders = 0;
    bool m_closing = false;
};

// The editor's text tool: runs the text window modally over the canvas (owner: the editor window) and
// takes the text into the frame on OK or drops it on Cancel. True on OK. afterChange runs each time the
// temporary or edited points changed (the editor rebuilds its live output there).
bool ExecuteTextTool(TEditorState& state, TSubDrawForm& canvas, TEditTools& tools, QWidget* owner,
                     const std::function<void()>& afterChange = {});

} // namespace editors
