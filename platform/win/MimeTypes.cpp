/*
 * Answers MIME questions from the text files of the desktop's database, read afresh on each call,
 * so nothing is cached or shared between calls. XdgDataDirs fixes the folder order; AllGlobs and
 * Pairs walk the folders in that order and append what they find to one list or table. The file
 * name and extension lookups gather the matching globs and let Best choose one. MimeTypeIsA uses
 * the alias and subclass tables instead and searches upwards through the parents.
 */
#include "platform/win/MimeTypes.h"

#include <fnmatch.h>

#include <cstdlib>
#include <map>
#include <set>

#include "platform/rtl/Files.h"
#include "platform/rtl/Numbers.h"
#include "platform/rtl/Strings.h"

namespace win {

namespace {

struct TGlob {
    int Weight = 50;
    std::string Type;
    std::string Pattern;
    bool CaseSensitive = false;
};

// A missing, oversized or unreadable file gives an empty string, so callers treat it like a folder
// that has no database.
std::string ReadSmallFile(const std::string& path) {
    // A database file larger than this is not one we read.
    constexpr std::int64_t MaxBytes = 16 << 20;
    try {
        if (!rtl::FileExists(path)) return {};
        const std::int64_t size = rtl::FileSize(path);
        if (size < 0 || size > MaxBytes) return {};
        return rtl::ReadFileBytes(path);
    } catch (...) {
        return {};
    }
}

// The views point into text, which must outlive the result; callers therefore keep the file in a
// named local while they loop.
std::vector<std::string_view> Lines(const std::string& text) {
    std::vector<std::string_view> lines;
    for (std::string_view line : rtl::SplitLines(text, false))
        if (!line.empty() && line.front() != '#') lines.push_back(line);
    return lines;
}

// Every folder's globs; a type that a more important folder marks "__NOGLOBS__" keeps
// only the globs of that folder and the more important ones.
std::vector<TGlob> AllGlobs() {
    std::vector<TGlob> globs;
    std::set<std::string> cleared;
    for (const std::string& dir : XdgDataDirs()) {
        const std::string text = ReadSmallFile(rtl::PathJoin(dir, "mime/globs2"));
        // Collected apart from cleared and merged only after the whole file is read: the marker
        // must not drop globs of its own folder, whether they stand before or after it.
        std::set<std::string> clearedHere;
        for (std::string_view line : Lines(text)) {
            // weight:type:glob[:flags[:...]]
            std::vector<std::string> f = rtl::SplitString(line, ':');
            if (f.size() < 3 || f[1].empty() || f[2].empty()) continue;
            // Tested before the weight is parsed, so a marker line counts whatever its weight
            // field holds.
            if (f[2] == "__NOGLOBS__") {
                clearedHere.insert(f[1]);
                continue;
            }
            if (cleared.count(f[1])) continue;
            const std::optional<std::int64_t> weight = rtl::TryStrToInt64(f[0]);
            if (!weight || *weight < 0 || *weight > 100) continue;
            TGlob g;
            g.Weight = static_cast<int>(*weight);
            g.Type = f[1];
            g.Pattern = f[2];
            if (f.size() > 3)
                for (const std::string& flag : rtl::SplitString(f[3], ','))
                    if (flag == "cs") g.CaseSensitive = true;
            globs.push_back(std::move(g));
        }
        cleared.insert(clearedHere.begin(), clearedHere.end());
    }
    return globs;
}

// At equal weight "*.tar.gz" (8 characters) beats "*.gz" (4), but "*.gz" at weight 60 beats both
// at 50. Both comparisons are strict, so on a full tie the earlier glob stays, which is the one
// from the more important folder.
std::string Best(const std::vector<const TGlob*>& matches) {
    const TGlob* best = nullptr;
    for (const TGlob* g : matches)
        if (!best || g->Weight > best->Weight ||
            (g->Weight == best->Weight && g->Pattern.size() > best->Pattern.size()))
            best = g;
    return best ? best->Type : std::string();
}

bool HasWildcard(std::string_view s) {
    return s.find_first_of("*?[") != std::string_view::npos;
}

// One table per file of the database: the "child parent" or "alias type" pairs.
std::multimap<std::string, std::string> Pairs(const char* file) {
    std::multimap<std::string, std::string> pairs;
    for (const std::string& dir : XdgDataDirs()) {
        const std::string text = ReadSmallFile(rtl::PathJoin(dir, std::string("mime/") + file));
        for (std::string_view line : Lines(text)) {
            const std::size_t blank = line.find(' ');
            if (blank == std::string_view::npos || blank == 0 || blank + 1 >= line.size()) continue;
            // A multimap, because one type may have several parents, and lines from all folders
            // add up.
            pairs.emplace(std::string(line.substr(0, blank)), rtl::Trim(line.substr(blank + 1)));
        }
    }
    return pairs;
}

}  // namespace

std::vector<std::string> XdgDataDirs() {
    std::vector<std::string> dirs;
    const char* home = std::getenv("XDG_DATA_HOME");
    // An unset, empty or relative XDG_DATA_HOME falls back to HOME; if that is not absolute
    // either, the list has no user folder.
    if (home && home[0] == '/') {
        dirs.push_back(home);
    } else if (const char* h = std::getenv("HOME"); h && h[0] == '/') {
        dirs.push_back(rtl::PathJoin(h, ".local/share"));
    }
    const char* list = std::getenv("XDG_DATA_DIRS");
    const std::string all = list && list[0] ? list : "/usr/local/share:/usr/share";
    // Relative and empty entries are dropped. The default list replaces only an unset or empty
    // variable, not one whose entries were all dropped.
    for (const std::string& d : rtl::SplitString(all, ':'))
        if (!d.empty() && d.front() == '/') dirs.push_back(d);
    return dirs;
}

std::string MimeTypeOfFileName(std::string_view fileName) {
    const std::string name = rtl::ExtractFileName(fileName);
    if (name.empty()) return {};
    const std::string folded = rtl::LowerCase(name);
    // literal and pattern hold pointers into this vector, so it must not change until Best has
    // returned.
    const std::vector<TGlob> globs = AllGlobs();
    // Literal names go before patterns, as the database's rules say.
    std::vector<const TGlob*> literal, pattern;
    for (const TGlob& g : globs) {
        // Name and pattern are folded together: "README.TXT" becomes "readme.txt" and matches
        // "*.txt", while a case-sensitive glob sees both as written.
        const std::string& subject = g.CaseSensitive ? name : folded;
        const std::string pat = g.CaseSensitive ? g.Pattern : rtl::LowerCase(g.Pattern);
        if (!HasWildcard(pat)) {
            if (pat == subject) literal.push_back(&g);
        } else if (::fnmatch(pat.c_str(), subject.c_str(), 0) == 0) {
            pattern.push_back(&g);
        }
    }
    // One literal match is enough to ignore the patterns, even those of higher weight.
    return literal.empty() ? Best(pattern) : Best(literal);
}

std::string MimeTypeOfExtension(std::string_view extension) {
    std::string ext(extension);
    // "sh" becomes ".sh"; an empty extension or a lone point is too short and has no type.
    if (!ext.empty() && ext.front() != '.') ext.insert(ext.begin(), '.');
    if (ext.size() < 2) return {};
    std::vector<TGlob> globs = AllGlobs();
    std::vector<const TGlob*> matches;
    for (const TGlob& g : globs) {
        if (g.Pattern.size() < 2 || g.Pattern.front() != '*') continue;
        // All that follows the star must equal the extension: ".gz" does not match "*.tar.gz", but
        // ".tar.gz" does. A rest with wildcards of its own cannot be compared as text and is
        // skipped.
        const std::string_view rest = std::string_view(g.Pattern).substr(1);
        if (HasWildcard(rest)) continue;
        if (g.CaseSensitive ? rest == ext : rtl::SameText(rest, ext)) matches.push_back(&g);
    }
    return Best(matches);
}

bool MimeTypeIsA(std::string_view type, std::string_view base) {
    if (type.empty() || base.empty()) return false;
    const std::multimap<std::string, std::string> aliases = Pairs("aliases");
    const std::multimap<std::string, std::string> parents = Pairs("subclasses");
    // Follows one alias step; a name that is no alias comes back unchanged.
    auto canonical = [&](const std::string& t) {
        const auto it = aliases.find(t);
        return it == aliases.end() ? t : it->second;
    };
    const std::string target = canonical(std::string(base));
    std::set<std::string> seen;
    std::vector<std::string> todo{canonical(std::string(type))};
    while (!todo.empty()) {
        const std::string t = todo.back();
        todo.pop_back();
        // A type reached by two paths is expanded once, and a cycle in the subclass data cannot
        // keep the loop running.
        if (!seen.insert(t).second) continue;
        if (rtl::SameTextAscii(t, target)) return true;
        const auto range = parents.equal_range(t);
        // Parents are made canonical too, since the tables are searched by exact name. If a's
        // parent is b and b's is c, asking whether a is c pops a, then b, then c, which matches.
        for (auto it = range.first; it != range.second; ++it) todo.push_back(canonical(it->second));
    }
    return false;
}

}  // namespace win
