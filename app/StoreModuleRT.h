#pragma once

// The pictures the windows share: the program's mouse cursors in their fixed slots of the screen's cursor
// table, the glyph stores the tool buttons take their pictures from by number, the image lists, and the
// program's icon. All of it is our own artwork, drawn here in code.

#include <QCursor>
#include <QIcon>
#include <QImage>
#include <QObject>

#include <cstdint>
#include <vector>

#include "platform/ui/CursorRT.h"
#include "widgets/LightTb.h"

namespace app {

// The program's cursor slots, by the names of the pictures in them.
using ui::TProgramCursor;
using enum ui::TProgramCursor;
using ui::FirstProgramCursor;
using ui::LastProgramCursor;

// Puts the program's cursors into their slots (once, at start-up, before any window exists); logged.
void LoadCursors();
// The cursor of a slot as drawn (a slot outside the program's gives an arrow).
QCursor MakeProgramCursor(int32_t slot);

// Glyphs of the 16 x 16 store GS by use.
namespace gs {
enum : int {
    New = 0,
    Open = 1,
    Save = 2,
    Play = 3,
    Stop = 4,
    Pause = 5,
    Record = 6,
    Cut = 7,
    Copy = 8,
    Paste = 9,
    PlayingCue = 10, // on the cue that plays, at the foot of its cell
    Delete = 11,
    Add = 12,
    Undo = 13,
    Redo = 14,
    ZoomIn = 15,
    ZoomOut = 16,
    Left = 17,
    Right = 18,
    Up = 19,
    Down = 20,
    Settings = 21,
    AutoStart = 22, // on the cue that starts by itself
    Help = 23,
    Upload = 24,
    Download = 25,
    Link = 26,
    Blackout = 27,
    Check = 28,
    Cross = 29,
    Info = 30,
    Warning = 31,
    Step = 32,       // one frame on
    ImportFile = 33, // a frame file into the cue
    Edit = 34,       // a pencil: edit the cue's frames
    PrevFrame = 35,  // the playback buttons' one frame back and on (with Play, Stop and Pause above)
    NextFrame = 36,
    NeedsUpload = 52, // on a cue changed since its upload, or to be deleted from the card
    Compressed = 64,  // on a cue whose output is compressed
    Count = 72,
};
} // namespace gs

// Glyphs of GS for the text window's nine alignment buttons, row by row: top left, top centre, top right,
// middle left and so on.
namespace gs {
enum : int { AlignTopLeft = 42, AlignCount = 9 };
} // namespace gs

// The playback buttons' glyphs greyed, for their disabled look.
namespace gs {
enum : int {
    GreyPrevFrame = 53,
    GreyPlay = 54,
    GreyStop = 55,
    GreyPause = 56,
    GreyNextFrame = 57,
};
// The greyed form of a playback glyph (PrevFrame, Play, Stop, Pause, NextFrame); the glyph itself for any other.
int GreyTransportGlyph(int glyph);
} // namespace gs

// Glyphs of GS for the main window's side panel: the arrow heads of the live controls' step buttons and of
// the BT sequencer's previous and next step buttons.
namespace gs {
enum : int { PointLeft = 40, PointRight = 41 };
} // namespace gs

// Glyphs of the 32 x 32 store CC.
namespace cc {
enum : int {
    Board = 0,
    Card = 1,
    Upload = 2,
    Download = 3,
    Firmware = 4,
    Laser = 5,
    Workspace = 6,
    Editor = 7,
    Count = 8
};
}

// Glyphs of the 16 x 16 store gdZudora (the program's own marks).
namespace gdz {
enum : int { Logo = 0, Online = 1, Offline = 2, Busy = 3, Count = 4 };
}

// Pictures of the image lists.
namespace gim {
enum : int { Information = 0, Warning = 1, Error = 2, Ok = 3, Count = 4 };
}
namespace gim2 {
enum : int { BoardOnline = 0, BoardOffline = 1, BoardBusy = 2, BoardInUse = 3, Count = 4 };
}

class TStoreModule final : public QObject {
public:
    TStoreModule();

    widgets::TGlyphStorage* GS = nullptr;
    widgets::TGlyphStorage* CC = nullptr;
    widgets::TGlyphStorage* gdZudora = nullptr;
    std::vector<QImage> GIM2;
    std::vector<QImage> GIM;
};

// The program's store module, which every window takes its shared glyphs from: made by the first call (the
// main window's creation at start-up) and owned by the application object. The text window's alignment
// glyphs are handed to the editors when it is made.
TStoreModule& StoreModule();

// The program's icon.
QIcon MainIcon();

} // namespace app
