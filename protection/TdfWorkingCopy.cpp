#include "protection/TdfWorkingCopy.h"

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Strings.h"

namespace sorvane {

namespace {

constexpr std::string_view Bom = "\xEF\xBB\xBF";
constexpr std::string_view LineEnd = "\r\n";
constexpr std::string_view SavedKey = "saved=";
constexpr std::string_view ContainerKey = "container=";
constexpr std::string_view IntegrityKey = "integrity=";
constexpr std::string_view DiscardedLine = "discarded=1";

bool SameMs(rtl::TDateTime a, rtl::TDateTime b) { return rtl::DateTimeToUnixMs(a) == rtl::DateTimeToUnixMs(b); }

// The note a text holds (its container may be empty), or nullopt when the text is
// damaged: not UTF-8, or a time that does not parse. The notes are only ever written
// by this unit, so a time is accepted in the form it writes (UTC, "Z") and no other.
std::optional<TWorkingCopyNote> ParseNote(std::string_view text) {
    if (text.substr(0, Bom.size()) == Bom) text.remove_prefix(Bom.size());
    if (!rtl::IsValidUtf8(text)) return std::nullopt;
    // A break at the very end starts no further line.
    const std::vector<std::string_view> lines = rtl::SplitLines(text, false);
    TWorkingCopyNote note;
    if (lines.empty()) return note;
    note.container = rtl::Trim(lines.front());
    auto rest = [](std::string_view line, std::string_view key) { return line.substr(key.size()); };
    for (const std::string_view line : lines) {
        if (line.starts_with(SavedKey)) {
            const auto t = rtl::ISO8601ToDate(rest(line, SavedKey));
            if (!t) return std::nullopt;
            note.saved = *t;
        } else if (line.starts_with(ContainerKey)) {
            const auto t = rtl::ISO8601ToDate(rest(line, ContainerKey));
            if (!t) return std::nullopt;
            note.containerTime = *t;
        } else if (line.starts_with(IntegrityKey)) {
            note.integrityWarning = std::string(rest(line, IntegrityKey));
        } else if (line == DiscardedLine) {
            note.discarded = true;
        }
    }
    return note;
}

std::string NoteText(const TWorkingCopyNote& note) {
    std::string warning = note.integrityWarning;
    for (char& c : warning)
        if (c == '\r' || c == '\n') c = ' ';
    std::string text(Bom);
    text.append(note.container).append(LineEnd);
    text.append(SavedKey).append(rtl::DateToISO8601(note.saved, true)).append(LineEnd);
    text.append(ContainerKey).append(rtl::DateToISO8601(note.containerTime, true)).append(LineEnd);
    text.append(IntegrityKey).append(warning).append(LineEnd);
    if (note.discarded) text.append(DiscardedLine).append(LineEnd);
    return text;
}

[[noreturn]] void RefuseNote(const std::string& notePath, int code) {
    throw rtl::EFCreateError(code, "Cannot create file \"" + notePath + "\": " + rtl::SysErrorMessage(code));
}

// Clears read-only and hidden so that the file can be replaced or deleted; a failure
// shows in the replace or delete that follows.
void ResetAttributes(const std::string& path) noexcept {
    try {
        rtl::FileSetAttr(path, rtl::faNormal);
    } catch (...) {
    }
}

}  // namespace

std::string WorkingCopyNotePath(const std::string& docPath) { return docPath + ".svtdf"; }

rtl::TDateTime FileTimeOf(const std::string& fileName) {
    if (!rtl::FileExists(fileName)) return 0;
    return rtl::FileLastWriteUtc(fileName).value_or(0);
}

bool ReadWorkingCopyNote(const std::string& docPath, TWorkingCopyNote& note) noexcept {
    note = TWorkingCopyNote{};
    try {
        if (docPath.empty()) return false;
        const std::string notePath = WorkingCopyNotePath(docPath);
        if (!rtl::FileExists(notePath)) return false;
        std::optional<TWorkingCopyNote> read = ParseNote(rtl::ReadFileBytes(notePath));
        if (!read || read->container.empty()) return false;
        note = std::move(*read);
        return true;
    } catch (...) {
        note = TWorkingCopyNote{};
        return false;
    }
}

void WriteWorkingCopyNote(const std::string& docPath, const TWorkingCopyNote& note) {
    const std::string notePath = WorkingCopyNotePath(docPath);
    // Without a document name the note would land in the current folder.
    if (docPath.empty()) RefuseNote(notePath, ENOENT);
    const std::string text = NoteText(note);
    // A save-back replaces the container the note names, so the note must name exactly
    // this one when it is read again, never a path cut short at a line break or a blank.
    const std::optional<TWorkingCopyNote> back = ParseNote(text);
    if (!back || back->container != note.container) RefuseNote(notePath, EINVAL);

    // A read-only note must become writable to be replaced; it stays hidden meanwhile.
    const std::uint32_t old = rtl::FileGetAttr(notePath);
    const bool madeWritable = old != rtl::faInvalid && (old & rtl::faReadOnly);
    if (madeWritable) rtl::FileSetAttr(notePath, old & rtl::faHidden);
    // The new note is hidden before it takes the old one's place, so it never shows in
    // a listing, not even after a crash. A file system that cannot keep the mark does
    // not turn the write into a failure: hidden only keeps the note out of listings.
    rtl::TPlaceOptions place;
    place.NewMode = 0600;
    place.Hidden = true;
    try {
        rtl::WriteFileAtomic(notePath, text, place);
    } catch (...) {
        if (madeWritable) {
            try {
                rtl::FileSetAttr(notePath, old & (rtl::faReadOnly | rtl::faHidden));
            } catch (...) {
            }
        }
        throw;
    }
}

void CreateWorkingCopyNote(const std::string& docPath, const std::string& containerPath, rtl::TDateTime saved,
                           const std::string& integrityWarning) {
    TWorkingCopyNote note;
    note.container = containerPath;
    note.integrityWarning = integrityWarning;
    note.saved = saved;
    note.containerTime = FileTimeOf(containerPath);
    WriteWorkingCopyNote(docPath, note);
}

bool WorkingCopyModified(const std::string& docPath) noexcept {
    try {
        TWorkingCopyNote note;
        if (!ReadWorkingCopyNote(docPath, note) || SameMs(note.saved, 0) || !rtl::FileExists(docPath)) return false;
        return !SameMs(FileTimeOf(docPath), note.saved);
    } catch (...) {
        return false;
    }
}

bool ContainerChanged(const std::string& docPath) noexcept {
    try {
        TWorkingCopyNote note;
        if (!ReadWorkingCopyNote(docPath, note) || SameMs(note.containerTime, 0) || !rtl::FileExists(note.container))
            return false;
        return !SameMs(FileTimeOf(note.container), note.containerTime);
    } catch (...) {
        return false;
    }
}

void MarkWorkingCopyDiscarded(const std::string& docPath) {
    TWorkingCopyNote note;
    if (!ReadWorkingCopyNote(docPath, note)) return;
    note.saved = FileTimeOf(docPath);
    note.discarded = true;
    WriteWorkingCopyNote(docPath, note);
}

bool DeleteWorkingCopy(const std::string& docPath, bool force) noexcept {
    try {
        if (!force && WorkingCopyModified(docPath)) return false;
        if (rtl::FileExists(docPath)) {
            ResetAttributes(docPath);
            if (!rtl::TryDeleteFile(docPath)) return false;
        }
        // An empty name has no note: its name would point into the current folder.
        const std::string notePath = WorkingCopyNotePath(docPath);
        if (!docPath.empty() && rtl::FileExists(notePath)) {
            ResetAttributes(notePath);
            rtl::TryDeleteFile(notePath);
        }
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace sorvane
