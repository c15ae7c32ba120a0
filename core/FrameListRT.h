#pragma once

// Frame lists: animations of stored frames with a frame time, a play mode, two effect lists and a
// parameter header; the frame due at a time; the frame-list stream and the LPC file; loading frame files
// by content and extension.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/EffectRT.h"
#include "core/FrameParams.h"
#include "core/MatrixRT.h"
#include "core/MyListRT.h"

namespace core {

class TBoxEx;
class TCadr;
class TILDAPal;

// The abstract frame list.
class TImList : public TMyList {
public:
    static constexpr uint16_t ImStreamVersion = 4;
    static constexpr size_t SettingsSize = 64;
    using TSettingsBlock = std::array<uint8_t, SettingsSize>;

    // List header := the default header; no effect lists.
    TImList();
    ~TImList() override;

    // Stored with the list and read and written as a whole.
    TSettingsBlock Settings{};

    TEffList* EffectsA() const { return m_effectsA.get(); }
    // The second effect list animates the frames when they are rendered.
    TEffList* EffectsB() const { return m_effectsB.get(); }
    // The list's own header (the default header after construction and Clear).
    TFrameParams& ListHeader() { return m_header; }
    const TFrameParams& ListHeader() const { return m_header; }

    // Frees the effect list and keeps a clone of the argument (none for nullptr, or when cloning fails).
    virtual void SetEffectsB(TEffList* list);
    virtual void SetEffectsA(TEffList* list);
    virtual bool CopyToClipboard() = 0;
    virtual bool PasteFromClipboard() = 0;
    virtual bool HasFrames() const = 0;
    // Seconds.
    virtual double TotalTime() const = 0;
    virtual void Rewind() {}
    virtual void StepNext() {}
    // Expands the frame due at t seconds into frame, through the optional matrix and the effects.
    virtual void RenderFrameAt(TCadr* frame, const Matrix* matrix, double t) = 0;
    virtual std::unique_ptr<TImList> Clone() { return nullptr; }
    virtual int ReservedQuery() { return 0; }
    // The header that describes the list.
    virtual TFrameParams& Header() { return m_header; }
    virtual bool ReservedCheck() { return true; }
    int32_t GetClipArtClass() const { return m_header.ClipArtClass(); }
    void SetClipArtClass(int32_t value) { m_header.SetClipArtClass(value); }

    // Default header, no effect lists, then the list's own Clear.
    void Clear() override;
    void SaveToStream(TStream& stream) override;
    // Throws EInvalidFormat for a list or frame-list version this program does not know, rather than
    // reading on out of step with the stream.
    void LoadFromStream(TStream& stream, int flags) override;

private:
    TFrameParams m_header;
    std::unique_ptr<TEffList> m_effectsA;
    std::unique_ptr<TEffList> m_effectsB;
};

// How a frame list runs through its frames.
enum PlayModeValue : uint16_t {
    PlayLoop = 0,
    PlayBounce = 1, // forward, then backward
    PlayOnce = 2,   // holds the last frame
    PlayManual = 3, // the manual-step index selects the frame
};

// The frame list: an animation of stored frames, and what a cue holds.
class TBoxList : public TImList {
public:
    static constexpr ListSignature Signature{'B', 'o', 'X', 's', 'L', 's', 0x1A, 0x00};
    static constexpr uint16_t BoxStreamVersion = 2;
    static constexpr double DefaultFrameTime = 0.1;
    static constexpr size_t CueHeaderSize = 128;
    static constexpr size_t CueSettingsSize = 16914;
    using TCueHeader = std::array<uint8_t, CueHeaderSize>;
    using TCueSettings = std::array<uint8_t, CueSettingsSize>;

    TBoxList();
    ~TBoxList() override;

    uint16_t PlayMode = PlayLoop;
    double FrameTime = DefaultFrameTime; // seconds
    uint32_t WorkValue = 0;
    // The frame shown in manual play mode; kept in memory only.
    int32_t ManualStep = 0;
    // Stored with the list; their content belongs to the cue records.
    TCueHeader CueHeader{};
    TCueSettings CueSettings{};

    // The frame at a 0-based index; throws for an index outside the list.
    TBoxEx* GetFrame(int index) const;
    void AddFrame(std::unique_ptr<TBoxEx> frame);
    // index 0..Count; throws otherwise.
    void InsertFrame(int index, std::unique_ptr<TBoxEx> frame);
    // Frees the frame at the index and stores the new one there.
    void ReplaceFrame(int index, std::unique_ptr<TBoxEx> frame);
    // Copies of all frames of source, inserted one after another from the index, or appended when the
    // index is outside 0..Count-1.
    void InsertCopies(const TBoxList& source, int index);
    void Reverse();
    // The list header's projection zone, 0..3.
    int GetProjZone() const;
    void SetProjZone(int zone);

    bool HasFrames() const override { return Count() > 0; }
    double TotalTime() const override { return Count() * FrameTime; }
    void Rewind() override { ManualStep = 0; }
    void StepNext() override;
    // The header of frame 0, or the list header when the list is empty.
    TFrameParams& Header() override;

    bool CopyToClipboard() override;
    // Reads the frame-list block of the clipboard into this list; false when there is none. A block that
    // cannot be read is reported and leaves the list as it was.
    bool PasteFromClipboard() override;

    // The frame due at t seconds from the start of the cue; nullptr for an empty list.
    TBoxEx* FrameAtTime(double t);
    // The index of the frame due at t by the play mode (manual step aside). Index 0 for lists of one frame
    // and for a frame time of 0, negative or not a number. Negative times may give an index below 0;
    // FrameAtTime clamps.
    int FrameIndexAtTime(double t) const;
    void RenderFrameAt(TCadr* frame, const Matrix* matrix, double t) override;

    // A copy of the list, as if written to a stream and read back.
    std::unique_ptr<TImList> Clone() override;
    std::unique_ptr<TBoxList> CloneList();

    void Clear() override;
    ListSignature GetSignature() const override { return Signature; }
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream, int flags) override;
    // The frame-list stream; messages, when given, receives a line for each damaged frame (every damaged
    // frame is also logged). A damaged frame becomes an empty one; reading stops at the end of the stream.
    void LoadFromStream(TStream& stream, std::vector<std::string>* messages);

    // The memory form: the same layout with every frame in the direct layout. A memory stream is sized
    // for the list beforehand and cut to the end of what was written.
    void WriteToMemStream(TStream& stream);
    void ReadFromStreamFast(TStream& stream);

    // LPC files only; other extensions are refused with a message, writing nothing and leaving the list's
    // name, file name and Modified flag as they were. The file is written beside the old one and renamed
    // over it when complete.
    bool SaveAs(const std::string& fileName) override;
    // Reads a frame file: a KRA or ILDA file by its content, otherwise by its extension. True when the
    // file was read whole; a list file with damaged or missing frames keeps what could be read and gives
    // false, with a line per damage in messages, and tells the user once, naming the file (as the ILDA and
    // KRA readers tell a file of theirs read in part), also when the file ends before its first frame and
    // the list stays empty; not when it gave only one empty frame, which the caller refuses with its own
    // message.
    bool LoadFromFile(const std::string& fileName) override;
    bool LoadFromFile(const std::string& fileName, std::vector<std::string>* messages);
    bool TellsItsOwnDamage() const override { return m_damaged; }
    // True when the last LoadFromFile met a type this program reads nothing from (KRS, KRB): the list
    // stayed empty without a word to the user.
    bool LoadedTypeWithoutReader() const { return m_typeWithoutReader; }
    // Makes this list what source is, as Clone gives it, with its file name, file date and Modified flag.
    void Assign(const TBoxList& source);

private:
    void ReadListStream(TStream& stream, std::vector<std::string>* messages, bool fastForm);
    // The list head, then every frame in its stored form or, fastForm, in its direct memory form.
    void WriteListStream(TStream& stream, bool fastForm);
    void ReadFrames(TStream& stream, int32_t count, std::vector<std::string>* messages, bool direct);
    void CopyFrom(const TBoxList& source);

    std::vector<std::string>* m_loadMessages = nullptr;
    // Set by the last stream read when a frame was damaged or the stream ended before its count (cleared by
    // Clear); with the number of damaged frames read as empty ones and, when the stream ended early, the count
    // it gave.
    bool m_damaged = false;
    int m_framesBlanked = 0;
    bool m_endedEarly = false;
    int32_t m_framesDeclared = 0;
    bool m_typeWithoutReader = false;
};

// What a frame file gave short of being read whole.
struct TPartialRead {
    // The file ends before its last frame is complete: FramesRead frames were read, of FramesDeclared when
    // the file says how many it holds (-1 when it does not).
    bool EndsEarly = false;
    int FramesRead = 0;
    int FramesDeclared = -1;
    // Damaged sections stepped over, damaged frames read as empty ones, frames cut to a frame's points.
    int SectionsSkipped = 0;
    int FramesDamaged = 0;
    int FramesCut = 0;
};
// Tells the user in one message, naming the file, what of it could not be read; nothing when there is
// nothing to tell.
void TellFileReadInPart(const std::string& fileName, const TPartialRead& part);
// True when a list holds just one frame and that without points: what a reader leaves of a file it could
// read nothing of, which the callers refuse with their own message (TellWhenFileGaveNothing).
bool HoldsOneEmptyFrame(const TBoxList& list);

// After a list was loaded from fileName: true when the file gave nothing to show, no frame or one frame
// without points. The user is then told, in a box owned by owner, that the file cannot be loaded, unless
// the reader has already said why it read nothing.
bool TellWhenFileGaveNothing(const TBoxList& list, const std::string& fileName, void* owner);

// When set, ILDA files are read with the 256-colour palette instead of the standard one. Off.
extern std::atomic<bool> IldaUses256Palette;

// The two import hooks for WMF and EMF files; both refuse the file with a message until something sets
// them.
using FrameImportHook = bool (*)(const std::string& fileName, TBoxList& list);
extern std::atomic<FrameImportHook> WmfImportHook;
extern std::atomic<FrameImportHook> EmfImportHook;
bool RefuseFrameImport(const std::string& fileName, TBoxList& list);

// The readers TBoxList::LoadFromFile hands frame files to: the import readers, unless a test puts its own
// in. Set them before any load starts.
struct TFrameFileReaders {
    bool (*IsKraFile)(const std::string& fileName);
    bool (*IsIldaFile)(const std::string& fileName);
    bool (*LoadKraFile)(const std::string& fileName, TBoxList* list);
    bool (*LoadIldaFile)(const std::string& fileName, TBoxList& list, const TILDAPal* palette);
    bool (*LoadPltFile)(const std::string& fileName, TBoxList& list, bool clearFirst);
};
TFrameFileReaders DefaultFrameFileReaders();
void SetFrameFileReaders(const TFrameFileReaders& readers);

} // namespace core
