#pragma once
// File associations: which program the desktop opens a file type with, and which
// types can run code when opened.
//
// The program of an extension: its MIME type from the shared MIME database, then the
// desktop's default for that type ("xdg-mime query default"), then that desktop
// entry's "Name" and the program of its "Exec" line, resolved on PATH.

#include <cstdint>
#include <string>
#include <string_view>

namespace win {

enum TAssocStr : std::uint32_t {
    ASSOCSTR_EXECUTABLE = 2,
    ASSOCSTR_FRIENDLYAPPNAME = 4,
};

// The program's friendly name or full path for an extension (".txt"); '' when the
// type, its default program or the program itself is unknown.
std::string AssocQueryString(TAssocStr what, std::string_view extension);

// How long the desktop's default look-up may take.
constexpr std::int64_t AssocQueryBoundMs = 5000;

// True for types that run code when opened: programs, scripts, shortcuts and
// installers of either platform by their extension, in any case, or when the
// extension's MIME type is an executable, a script or a desktop entry.
bool AssocIsDangerous(std::string_view extension);

}  // namespace win
