#include "core/ImportRT.h"

#include "core/SystemRT.h"
#include "platform/os/MessageService.h"

// Stand-ins for the ILDA, KRA and plotter readers until they are written: no file is recognised by its
// content, and a file chosen by its extension is refused with a message.

namespace core {

namespace {

bool NotSupportedYet(const std::string& kind, const std::string& fileName) {
    WideMsgDlg(os::Utf8ToUtf16("Import of " + kind + " files is not supported yet: \"" + fileName + "\""),
               os::mtInformation, os::mbOK);
    return false;
}

} // namespace

bool IsIldaFile(const std::string&) {
    return false;
}

bool LoadIldaFile(const std::string& fileName, TBoxList&, const TILDAPal*) {
    return NotSupportedYet("ILDA", fileName);
}

const TILDAPal* Ilda256Palette() {
    return nullptr;
}

bool IsKraFile(const std::string&) {
    return false;
}

bool LoadKraFile(const std::string& fileName, TBoxList*) {
    return NotSupportedYet("KRA", fileName);
}

bool LoadPltFile(const std::string& fileName, TBoxList&, bool) {
    return NotSupportedYet("PLT", fileName);
}

} // namespace core
