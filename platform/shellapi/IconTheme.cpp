/*
 * Turns a MIME type into candidate icon names and finds a PNG file for the first name that has
 * one. The constructor reads the index files of the current theme, its ancestors and hicolor into
 * FThemes; after that Find works from this map and only probes the disk for icon files. Find walks
 * the themes depth first through FindInChain, which asks LookupIcon for one name in one theme at a
 * time. Unreadable or malformed files count as absent, so a broken theme yields fewer icons rather
 * than an error.
 */
#include "platform/shellapi/IconTheme.h"

#include <cstdlib>
#include <limits>

#include "platform/rtl/Files.h"
#include "platform/rtl/Numbers.h"
#include "platform/rtl/Strings.h"
#include "platform/win/MimeTypes.h"

namespace shellapi {

namespace {

// Index and database files beyond this size are not read.
constexpr std::int64_t MaxIndexBytes = 1 << 20;
// Inherits chains deeper than this are cut (a loop, or a broken theme).
constexpr std::size_t MaxChainDepth = 16;

// Missing, oversized and unreadable files all give '', which callers treat like an empty file and
// pass over.
std::string ReadSmallFile(const std::string& path) {
    try {
        if (!rtl::FileExists(path)) return {};
        const std::int64_t size = rtl::FileSize(path);
        if (size < 0 || size > MaxIndexBytes) return {};
        return rtl::ReadFileBytes(path);
    } catch (...) {
        return {};
    }
}

// The value for type in a "type:value" database file of the most important data folder
// that lists it; '' when none does.
std::string DatabaseValue(const char* file, std::string_view type) {
    for (const std::string& dir : win::XdgDataDirs()) {
        const std::string text = ReadSmallFile(rtl::PathJoin(dir, std::string("mime/") + file));
        for (std::string_view line : rtl::SplitLines(text, false)) {
            const std::size_t colon = line.find(':');
            // The whole text before the first colon must equal the type: "text/plain:abc" answers
            // for "text/plain" but not for "text". A line with nothing after the colon does not
            // end the search.
            if (colon == std::string_view::npos || line.substr(0, colon) != type) continue;
            const std::string value = rtl::Trim(line.substr(colon + 1));
            if (!value.empty()) return value;
        }
    }
    return {};
}

// The groups of a desktop-entry style file: group -> key -> value.
using TIni = std::map<std::string, std::map<std::string, std::string>>;

// A group that appears twice is merged, and a repeated key keeps its last value. Keys before the
// first group header are dropped. The group pointer stays valid while groups are added, because
// std::map does not move its elements.
TIni ParseIni(const std::string& text) {
    TIni ini;
    std::map<std::string, std::string>* group = nullptr;
    for (std::string_view raw : rtl::SplitLines(text, false)) {
        const std::string line = rtl::Trim(raw);
        if (line.empty() || line[0] == '#') continue;
        if (line.front() == '[' && line.back() == ']') {
            group = &ini[line.substr(1, line.size() - 2)];
            continue;
        }
        const std::size_t eq = line.find('=');
        if (!group || eq == std::string::npos) continue;
        (*group)[rtl::Trim(std::string_view(line).substr(0, eq))] =
            rtl::Trim(std::string_view(line).substr(eq + 1));
    }
    return ini;
}

// Empty items are dropped, so "a,,b," gives a and b.
std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> items;
    for (const std::string& item : rtl::SplitString(text, ',')) {
        std::string t = rtl::Trim(item);
        if (!t.empty()) items.push_back(std::move(t));
    }
    return items;
}

// A missing key and a value that is no integer both give def.
int IntOf(const std::map<std::string, std::string>& group, const char* key, int def) {
    auto it = group.find(key);
    if (it == group.end()) return def;
    return rtl::TryStrToInt(it->second).value_or(def);
}

// Names of themes and icons become path components: nothing that could leave the folder.
bool SafeName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// Checked part by part, since a theme may name nested folders: "16x16/apps" passes and "../apps"
// does not.
bool SafeSubdir(std::string_view dir) {
    for (const std::string& part : rtl::SplitString(dir, '/'))
        if (!SafeName(part)) return false;
    return true;
}

}  // namespace

std::vector<std::string> IconNamesForMimeType(std::string_view mimeType) {
    const std::string type =
        mimeType.empty() ? std::string("application/octet-stream") : std::string(mimeType);
    std::vector<std::string> names;
    // Keeps the first place of a repeated name. For "application/octet-stream" the media type's
    // generic name and the final fallback are both "application-x-generic", which is listed once.
    auto add = [&names](std::string name) {
        if (!name.empty() && SafeName(name)) {
            for (const std::string& n : names)
                if (n == name) return;
            names.push_back(std::move(name));
        }
    };
    add(DatabaseValue("icons", type));
    // With no database entries "text/plain" gives text-plain, text-x-generic and
    // application-x-generic, in that order.
    add(rtl::StringReplaceAll(type, "/", "-"));
    add(DatabaseValue("generic-icons", type));
    const std::size_t slash = type.find('/');
    if (slash != std::string::npos) add(type.substr(0, slash) + "-x-generic");
    add("application-x-generic");
    return names;
}

TIconLookup::TIconLookup() {
    // A HOME that is unset or not an absolute path adds no folder.
    if (const char* home = std::getenv("HOME"); home && *home == '/')
        FBaseDirs.push_back(rtl::PathJoin(home, ".icons"));
    for (const std::string& dir : win::XdgDataDirs())
        FBaseDirs.push_back(rtl::PathJoin(dir, "icons"));
    FThemeName = Load("default") ? "default" : "hicolor";
    // Loaded even when no theme inherits it, because Find falls back to it by name.
    Load("hicolor");
    // Load the whole chain now, so that Find changes nothing.
    std::vector<std::string> pending{FThemeName};
    // The bound ends the walk when themes inherit each other: Load returns a known theme again
    // from FThemes, so its parents would be queued without end.
    for (std::size_t i = 0; i < pending.size() && i < 64; ++i)
        if (const TTheme* theme = Load(pending[i]))
            for (const std::string& parent : theme->Parents) pending.push_back(parent);
}

const TIconLookup::TTheme* TIconLookup::Load(const std::string& name) {
    if (!SafeName(name)) return nullptr;
    // Pointers into FThemes stay valid as more themes are added, which the constructor's loop
    // relies on.
    if (auto it = FThemes.find(name); it != FThemes.end()) return &it->second;
    for (const std::string& base : FBaseDirs) {
        const std::string text =
            ReadSmallFile(rtl::PathJoin(rtl::PathJoin(base, name), "index.theme"));
        // The first base folder with a usable index describes the theme, and indexes in later
        // folders are ignored. Its icons may still lie in any base folder, as LookupIcon tries
        // them all.
        if (text.empty()) continue;
        const TIni ini = ParseIni(text);
        auto head = ini.find("Icon Theme");
        if (head == ini.end()) continue;
        TTheme theme;
        theme.Name = name;
        if (auto it = head->second.find("Inherits"); it != head->second.end())
            theme.Parents = SplitList(it->second);
        std::vector<std::string> dirs;
        if (auto it = head->second.find("Directories"); it != head->second.end())
            dirs = SplitList(it->second);
        for (const std::string& d : dirs) {
            auto group = ini.find(d);
            // A folder listed in Directories but without a group of its own has no known size and
            // is left out.
            if (group == ini.end() || !SafeSubdir(d)) continue;
            // Only unscaled folders: the lists are drawn at one pixel per unit.
            if (IntOf(group->second, "Scale", 1) != 1) continue;
            TDir dir;
            dir.Name = d;
            dir.Size = IntOf(group->second, "Size", 0);
            if (dir.Size <= 0) continue;
            // MinSize and MaxSize fall back to Size, so a scalable folder that gives neither
            // matches its own size alone.
            dir.MinSize = IntOf(group->second, "MinSize", dir.Size);
            dir.MaxSize = IntOf(group->second, "MaxSize", dir.Size);
            dir.Threshold = IntOf(group->second, "Threshold", 2);
            auto type = group->second.find("Type");
            const std::string t = type == group->second.end() ? "Threshold" : type->second;
            // An unknown Type is treated as Threshold, the same as a missing one.
            dir.Type = t == "Fixed" ? dtFixed : t == "Scalable" ? dtScalable : dtThreshold;
            theme.Dirs.push_back(std::move(dir));
        }
        return &FThemes.emplace(name, std::move(theme)).first->second;
    }
    return nullptr;
}

std::string TIconLookup::LookupIcon(const std::string& name, int size, const TTheme& theme) const {
    // With Size 48 and Threshold 2, sizes 46 to 50 match.
    auto matches = [size](const TDir& d) {
        switch (d.Type) {
            case dtFixed:
                return d.Size == size;
            case dtScalable:
                return d.MinSize <= size && size <= d.MaxSize;
            default:
                return d.Size - d.Threshold <= size && size <= d.Size + d.Threshold;
        }
    };
    // Counts pixels from the edge of the accepted range, not from Size: for Size 48 and Threshold
    // 2 a request for 40 is 46 - 40 = 6 away.
    auto distance = [size](const TDir& d) {
        switch (d.Type) {
            case dtFixed:
                return std::abs(d.Size - size);
            case dtScalable:
                if (size < d.MinSize) return d.MinSize - size;
                if (size > d.MaxSize) return size - d.MaxSize;
                return 0;
            default:
                if (size < d.Size - d.Threshold) return d.Size - d.Threshold - size;
                if (size > d.Size + d.Threshold) return size - (d.Size + d.Threshold);
                return 0;
        }
    };
    const std::string file = name + ".png";
    for (const TDir& d : theme.Dirs) {
        if (!matches(d)) continue;
        for (const std::string& base : FBaseDirs) {
            const std::string path =
                rtl::PathJoin(rtl::PathJoin(rtl::PathJoin(base, theme.Name), d.Name), file);
            if (rtl::FileExists(path)) return path;
        }
    }
    std::string closest;
    // Reached only when no matching folder has the file. Ties go to the folder listed first: for
    // size 48, fixed folders of 32 and 64 are both 16 away. Folders no closer than the best so far
    // are skipped without touching the disk.
    int best = std::numeric_limits<int>::max();
    for (const TDir& d : theme.Dirs) {
        const int dist = distance(d);
        if (dist >= best) continue;
        for (const std::string& base : FBaseDirs) {
            const std::string path =
                rtl::PathJoin(rtl::PathJoin(rtl::PathJoin(base, theme.Name), d.Name), file);
            if (rtl::FileExists(path)) {
                closest = path;
                best = dist;
                break;
            }
        }
    }
    return closest;
}

std::string TIconLookup::FindInChain(const std::vector<std::string>& names, int size,
                                     const TTheme& theme, std::vector<std::string>& visited) const {
    // The visited list is shared by all branches and not shortened on return, so a theme reached
    // by two routes is searched once, and MaxChainDepth limits the themes searched in all, not
    // just the nesting.
    for (const std::string& v : visited)
        if (v == theme.Name) return {};
    if (visited.size() >= MaxChainDepth) return {};
    visited.push_back(theme.Name);
    // LookupIcon accepts any size, so an earlier name at a distant size wins over a later name at
    // the exact size.
    for (const std::string& name : names)
        if (std::string path = LookupIcon(name, size, theme); !path.empty()) return path;
    for (const std::string& parent : theme.Parents) {
        auto it = FThemes.find(parent);
        // A parent whose index could not be loaded is passed over, and the next parent is tried.
        if (it == FThemes.end()) continue;
        if (std::string path = FindInChain(names, size, it->second, visited); !path.empty())
            return path;
    }
    return {};
}

std::string TIconLookup::Find(const std::vector<std::string>& names, int size) const {
    std::vector<std::string> visited;
    if (auto it = FThemes.find(FThemeName); it != FThemes.end())
        if (std::string path = FindInChain(names, size, it->second, visited); !path.empty())
            return path;
    if (auto it = FThemes.find("hicolor"); it != FThemes.end()) {
        // Emptied so that a first walk that used up MaxChainDepth does not stop hicolor from being
        // searched.
        visited.clear();
        if (std::string path = FindInChain(names, size, it->second, visited); !path.empty())
            return path;
    }
    // The order of names outranks the order of folders: the first name is tried in every base
    // folder before the second.
    for (const std::string& name : names) {
        if (!SafeName(name)) continue;
        for (const std::string& base : FBaseDirs) {
            const std::string path = rtl::PathJoin(base, name + ".png");
            if (rtl::FileExists(path)) return path;
        }
    }
    return {};
}

}  // namespace shellapi
