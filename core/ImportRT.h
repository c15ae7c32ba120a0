#pragma once

// The frame-file readers behind TBoxList::LoadFromFile: ILDA files, the older KRA frame files and plotter
// (PLT) files. None of them has a writer.

#include <string>

namespace core {

class TBoxList;
class TILDAPal;

// True when the file exists and begins with an ILDA section header of a known format.
bool IsIldaFile(const std::string& fileName);
// Reads an ILDA file into the list; palette nullptr means the standard palette. True when it was read.
bool LoadIldaFile(const std::string& fileName, TBoxList& list, const TILDAPal* palette);
// The program-wide 256-colour palette of ILDA import; nullptr before the palettes exist.
const TILDAPal* Ilda256Palette();

// True when the file exists and begins with the KRA magic letters.
bool IsKraFile(const std::string& fileName);
// Reads a KRA file into the list; nothing for a missing file or a null list. True when it was read.
bool LoadKraFile(const std::string& fileName, TBoxList* list);

// Reads a plotter file as one frame into the list, clearing the list first when asked. True when read.
bool LoadPltFile(const std::string& fileName, TBoxList& list, bool clearFirst);

} // namespace core
