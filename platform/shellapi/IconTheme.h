#pragma once
// File-type icons of the desktop's icon theme: the icon names of a MIME type in the
// order desktops try them, and the freedesktop icon-theme look-up of a name list
// at a size. Only PNG files count (an icon that a theme has only as SVG is not found
// there and the next name is tried).
//
// Base folders, in order: ~/.icons, then "icons" in each XDG data folder. The theme is
// "default" when a base folder holds one, else "hicolor"; its "Inherits" chain is
// followed, and hicolor is tried last.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace shellapi {

// The icon names for a MIME type, most specific first: the database's icon for the
// type ("mime/icons"), the type with "/" replaced by "-", its generic icon
// ("mime/generic-icons"), the media type followed by "-x-generic", and
// "application-x-generic". Names appear once. An empty type gives the names of
// "application/octet-stream".
std::vector<std::string> IconNamesForMimeType(std::string_view mimeType);

// One icon theme chain, read from its index files when made.
class TIconLookup {
  public:
    // Reads the theme and its ancestors from the base folders as they are now.
    TIconLookup();

    const std::string& ThemeName() const { return FThemeName; }
    // The PNG file of the first name any theme of the chain has, theme by theme
    // (a theme's every name before its parent's): a folder of matching size first,
    // else the one of the closest size; then the unthemed files directly in the base
    // folders. '' when none.
    std::string Find(const std::vector<std::string>& names, int size) const;

  private:
    enum TDirType { dtFixed, dtScalable, dtThreshold };
    struct TDir {
        std::string Name;
        int Size = 0;
        int MinSize = 0;
        int MaxSize = 0;
        int Threshold = 2;
        TDirType Type = dtThreshold;
    };
    struct TTheme {
        std::string Name;
        std::vector<TDir> Dirs;
        std::vector<std::string> Parents;
    };

    const TTheme* Load(const std::string& name);
    std::string LookupIcon(const std::string& name, int size, const TTheme& theme) const;
    std::string FindInChain(const std::vector<std::string>& names, int size, const TTheme& theme,
                            std::vector<std::string>& visited) const;

    std::vector<std::string> FBaseDirs;
    std::string FThemeName;
    std::map<std::string, TTheme> FThemes;
};

}  // namespace shellapi
