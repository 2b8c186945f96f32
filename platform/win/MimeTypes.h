#pragma once
// The shared MIME database of the desktop (shared-mime-info): which MIME type a file
// name or an extension has by the glob lists "mime/globs2" of the XDG data folders,
// and which types a type is a kind of ("mime/subclasses", "mime/aliases").
//
// Data folders, most important first: $XDG_DATA_HOME (default ~/.local/share), then
// each folder of $XDG_DATA_DIRS (default /usr/local/share:/usr/share). A more
// important folder's "__NOGLOBS__" line drops the globs the less important ones give
// that type. The files are read at each call: they are small and change when packages
// are installed.

#include <string>
#include <string_view>
#include <vector>

namespace win {

// The data folders in order of importance.
std::vector<std::string> XdgDataDirs();

// The MIME type of a file name (its last path component is matched): the glob of the
// highest weight wins, a longer pattern among equal weights; patterns compare without
// regard to case unless marked case-sensitive. '' when no glob matches.
std::string MimeTypeOfFileName(std::string_view fileName);

// The MIME type of an extension (".sh"; the point is optional), from the globs that
// are "*" followed by that extension. '' when none matches.
std::string MimeTypeOfExtension(std::string_view extension);

// True when type is base, or an alias of it, or a subclass of it (at any depth).
bool MimeTypeIsA(std::string_view type, std::string_view base);

}  // namespace win
