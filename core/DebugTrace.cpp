#include "core/DebugTrace.h"

#include <cstdio>

#include "platform/rtl/Files.h"
#include "platform/win/KnownFolders.h"

namespace sorvane {

std::string GetSpecialFolder(int csidl) { return win::KnownFolderPath(csidl); }

std::string LocalConfigFile() {
    const std::string folder = GetSpecialFolder(win::CSIDL_APPDATA);
    return folder.empty() ? std::string() : rtl::PathJoin(folder, "Sorvane.json");
}

std::string GetFileVersionText(win::HMODULE module) {
    const std::string fileName = win::GetModuleFileName(module);
    if (fileName.empty()) return {};
    const std::optional<win::TFileVersion> v = win::GetFileVersion(fileName);
    if (!v) return {};
    char text[24];
    std::snprintf(text, sizeof text, "%d.%d.%d", v->Major, v->Minor, v->Release);
    return text;
}

// Its own address names the module it lives in: the add-in library, or the program that
// linked this code statically.
const std::string VersionTitle = " SorvaNE v" + GetFileVersionText(win::GetModuleHandleOf(&VersionTitle));

void TraceMsg(const std::string& context) {
    // Deliberately empty: a place for a breakpoint, never a log of swallowed errors.
    (void)context;
}

}  // namespace sorvane
