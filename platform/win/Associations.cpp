/*
 * Answers two questions about a file extension: which program the desktop opens it with, and
 * whether opening it can run code. The first goes through a chain of look-ups, from MIME type to
 * desktop entry to a name or a program on PATH, where a step that finds nothing gives '' and so
 * ends the search. The second compares the extension with a fixed list and then its MIME type with
 * a list of kinds. No result is kept here between calls.
 */
#include "platform/win/Associations.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/rtl/Files.h"
#include "platform/rtl/Strings.h"
#include "platform/win/MimeTypes.h"
#include "platform/win/Processes.h"

namespace win {

namespace {

// Extensions that run code, with the platform's list of the other system.
const char* const DangerousExtensions[] = {
    // programs, libraries and installers
    ".exe",
    ".com",
    ".scr",
    ".pif",
    ".cpl",
    ".dll",
    ".sys",
    ".msi",
    ".msp",
    ".mst",
    ".msu",
    ".appx",
    ".msix",
    ".application",
    ".appref-ms",
    ".gadget",
    ".xbap",
    ".xll",
    ".jar",
    ".jnlp",
    ".deb",
    ".rpm",
    ".run",
    ".bin",
    ".appimage",
    ".snap",
    ".flatpak",
    ".flatpakref",
    ".so",
    // scripts
    ".bat",
    ".cmd",
    ".vbs",
    ".vbe",
    ".vb",
    ".js",
    ".jse",
    ".ws",
    ".wsf",
    ".wsc",
    ".wsh",
    ".ps1",
    ".ps1xml",
    ".ps2",
    ".ps2xml",
    ".psc1",
    ".psc2",
    ".psd1",
    ".psm1",
    ".msh",
    ".msh1",
    ".msh2",
    ".mshxml",
    ".msh1xml",
    ".msh2xml",
    ".hta",
    ".sct",
    ".shb",
    ".shs",
    ".inf",
    ".ins",
    ".isp",
    ".reg",
    ".scf",
    ".chm",
    ".hlp",
    ".mde",
    ".mda",
    ".mdb",
    ".ade",
    ".adp",
    ".msc",
    ".sh",
    ".bash",
    ".zsh",
    ".csh",
    ".ksh",
    ".fish",
    ".py",
    ".pyc",
    ".pyo",
    ".pyw",
    ".pyz",
    ".pyzw",
    ".pl",
    ".rb",
    ".php",
    ".lua",
    ".tcl",
    ".awk",
    ".command",
    // shortcuts and desktop entries
    ".lnk",
    ".url",
    ".website",
    ".desktop",
    ".library-ms",
    ".settingcontent-ms",
};

// MIME types whose kinds run code.
const char* const DangerousMimeKinds[] = {
    "application/x-executable",
    "application/x-shellscript",
    "application/x-desktop",
    "application/x-ms-dos-executable",
    "application/x-msdownload",
    "application/x-msi",
    "application/x-ms-shortcut",
    "application/x-java-archive",
    "application/vnd.debian.binary-package",
    "application/x-rpm",
    "application/vnd.appimage",
    "application/x-sharedlib",
};

// Takes "txt" and ".txt" alike: the first gains the dot, the second is unchanged, and an empty
// extension stays empty instead of becoming a lone dot.
std::string Dotted(std::string_view extension) {
    std::string ext(extension);
    if (!ext.empty() && ext.front() != '.') ext.insert(ext.begin(), '.');
    return ext;
}

// The value of key in the [Desktop Entry] group; '' when missing.
std::string DesktopKey(const std::string& text, std::string_view key) {
    // Keys count only from the [Desktop Entry] header to the next header, so a Name in a later
    // action group is not taken for the program's.
    bool inGroup = false;
    for (std::string_view line : rtl::SplitLines(text, false)) {
        const std::string l = rtl::Trim(line);
        if (l.empty() || l.front() == '#') continue;
        if (l.front() == '[') {
            inGroup = l == "[Desktop Entry]";
            continue;
        }
        if (!inGroup) continue;
        const std::size_t eq = l.find('=');
        if (eq == std::string::npos) continue;
        // The whole trimmed key must match, so "Name[de]=Editor" is not an answer for Name. The
        // split is at the first '=', which leaves later ones in the value, and the first matching
        // line wins.
        if (rtl::Trim(std::string_view(l).substr(0, eq)) == key)
            return rtl::Trim(std::string_view(l).substr(eq + 1));
    }
    return {};
}

// The program of an Exec line: its first word, which may be quoted.
std::string ExecProgram(const std::string& exec) {
    if (exec.empty()) return {};
    if (exec.front() == '"') {
        std::string word;
        for (std::size_t i = 1; i < exec.size(); ++i) {
            // A backslash inside the quotes makes the next character literal, so a quote after it
            // does not end the word. Whatever follows the closing quote, such as %f, is dropped.
            if (exec[i] == '\\' && i + 1 < exec.size()) {
                word.push_back(exec[++i]);
            } else if (exec[i] == '"') {
                return word;
            } else {
                word.push_back(exec[i]);
            }
        }
        return {};  // unclosed quote
    }
    // Without a blank the search gives npos, and substr then returns the whole line.
    return exec.substr(0, exec.find_first_of(" \t"));
}

std::string ResolveOnPath(const std::string& program) {
    if (program.empty()) return {};
    auto runnable = [](const std::string& p) {
        return rtl::FileExists(p) && ::access(p.c_str(), X_OK) == 0;
    };
    // A name with a slash is not searched for on PATH: it must be absolute and runnable as it
    // stands, so "bin/app" gives ''.
    if (program.find('/') != std::string::npos)
        return program.front() == '/' && runnable(program) ? program : "";
    const char* path = std::getenv("PATH");
    for (const std::string& dir :
         rtl::SplitString(path ? path : "/usr/local/bin:/usr/bin:/bin", ':')) {
        // An empty or relative element would depend on the current directory, so it is skipped:
        // with PATH ":bin:/usr/bin" only /usr/bin is searched.
        if (dir.empty() || dir.front() != '/') continue;
        const std::string candidate = rtl::PathJoin(dir, program);
        if (runnable(candidate)) return candidate;
    }
    return {};
}

// The text of the default desktop entry of the extension's type; '' when none.
std::string DefaultDesktopEntry(std::string_view extension) {
    const std::string type = MimeTypeOfExtension(extension);
    if (type.empty()) return {};
    const TCaptured answer =
        RunCaptured({"xdg-mime", "query", "default", type}, AssocQueryBoundMs, 4096);
    // A query that did not end or that exited with an error counts as no default, even if it had
    // printed something.
    if (!answer.Ended || answer.Status != 0) return {};
    const std::string id = rtl::Trim(answer.Output.substr(0, answer.Output.find('\n')));
    // A desktop file id, never a path.
    if (id.empty() || id.front() == '.' || id.find('/') != std::string::npos ||
        !rtl::EndsText(".desktop", id))
        return {};
    // The first directory with an entry of at most 1 MiB (1 << 20 bytes) decides. A larger file,
    // or one that raises while being examined or read, is passed over and the next directory gets
    // its turn.
    for (const std::string& dir : XdgDataDirs()) {
        const std::string file = rtl::PathJoin(dir, "applications/" + id);
        try {
            if (rtl::FileExists(file) && rtl::FileSize(file) <= (1 << 20))
                return rtl::ReadFileBytes(file);
        } catch (...) {
        }
    }
    return {};
}

}  // namespace

// Each call repeats the whole look-up, so asking for both the name and the executable of one
// extension queries the desktop twice.
std::string AssocQueryString(TAssocStr what, std::string_view extension) {
    const std::string entry = DefaultDesktopEntry(Dotted(extension));
    if (entry.empty()) return {};
    switch (what) {
        case ASSOCSTR_FRIENDLYAPPNAME:
            return DesktopKey(entry, "Name");
        case ASSOCSTR_EXECUTABLE:
            return ResolveOnPath(ExecProgram(DesktopKey(entry, "Exec")));
    }
    return {};
}

bool AssocIsDangerous(std::string_view extension) {
    const std::string ext = Dotted(extension);
    // Under two characters there is only an empty extension or a lone dot, and neither names a
    // type.
    if (ext.size() < 2) return false;
    for (const char* d : DangerousExtensions)
        if (rtl::SameText(ext, d)) return true;
    // Catches extensions missing from the list whose type still counts as one of the listed kinds.
    // An extension with no known type gives false, so false means only that nothing marks it as
    // running code.
    const std::string type = MimeTypeOfExtension(ext);
    if (type.empty()) return false;
    for (const char* kind : DangerousMimeKinds)
        if (MimeTypeIsA(type, kind)) return true;
    return false;
}

}  // namespace win
