#pragma once
// Files, folders and paths. Errors raise EOSError (or EFOpenError / EFCreateError) whose
// message carries the operating system's text. Paths use '/'.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "platform/rtl/DateTime.h"
#include "platform/rtl/TempFiles.h"

namespace rtl {

constexpr char PathDelim = '/';

// ---- whole files -------------------------------------------------------------------

// True for an existing regular file (links followed); false for folders.
bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);

// Size in bytes; raises EFOpenError.
std::int64_t FileSize(const std::string& path);

// The whole file; raises EFOpenError worded as the file streams word it.
std::string ReadFileBytes(const std::string& path);

// Writes data as the whole content of path without leaving a partial file: a TTempFile
// beside it is written and fsynced, then replaces path (keeping an existing file's
// mode, owner and hidden mark) or is linked in as path (mode newMode). Raises
// EFCreateError / EOSError; on failure the old file stays and no temporary is left.
void WriteFileAtomic(const std::string& path, std::string_view data, mode_t newMode = 0600);
// The same with the placement spelled out (a given hidden mark, a private mode).
void WriteFileAtomic(const std::string& path, std::string_view data, const TPlaceOptions& options);

// ---- replacing and moving ----------------------------------------------------------

// Replaces original by replacement: the replacement takes the original's mode, owner
// and hidden mark, is fsynced and renamed over the original, then the folder is fsynced. A
// symbolic link as original is kept; the file it names is replaced. Fails (EACCES) when
// the original is read-only, (EBUSY) when it is held in use, (ENOENT) when either file
// is missing. The replacement is gone on success and left in place on failure.
void ReplaceFile(const std::string& original, const std::string& replacement);
// The same, reporting failure as false and the system's text in *error.
bool TryReplaceFile(const std::string& original, const std::string& replacement,
                    std::string* error = nullptr) noexcept;

// Moves source to target, replacing an existing target, and returns once the move is
// on disk (MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH). Raises EOSError.
void MoveFileReplacing(const std::string& source, const std::string& target);
bool TryMoveFileReplacing(const std::string& source, const std::string& target,
                          std::string* error = nullptr) noexcept;

// Copies source to target. With failIfExists an existing target fails (EEXIST);
// otherwise it is replaced whole, never left half written. The copy gets the source's
// mode. A read-only target refuses (EACCES). Raises EOSError.
void CopyFile(const std::string& source, const std::string& target, bool failIfExists);

// Deletes a file. A read-only file refuses (EACCES), as does a file held in use
// (EBUSY) or a folder. Raises EOSError; TryDeleteFile reports false instead.
void DeleteFile(const std::string& path);
bool TryDeleteFile(const std::string& path, std::string* error = nullptr) noexcept;

// ---- times and attributes ----------------------------------------------------------

// The last-write time, rounded to whole milliseconds; nullopt when it cannot be read
// (a missing file).
std::optional<TDateTime> FileLastWriteUtc(const std::string& path);
std::optional<TDateTime> FileLastWriteLocal(const std::string& path);

// Attribute bits as the platform numbers them. Read-only means no write bit at all;
// hidden is kept in an extended attribute, since Linux has no hidden bit.
enum : std::uint32_t {
    faReadOnly = 0x01,
    faHidden = 0x02,
    faDirectory = 0x10,
    faNormal = 0x80,
};
constexpr std::uint32_t faInvalid = 0xFFFFFFFFu;

// The file's attributes, faInvalid when they cannot be read. A file with none of the
// other bits is faNormal.
std::uint32_t FileGetAttr(const std::string& path);
// Sets read-only and hidden as given (faNormal or 0 clears both). Clearing read-only
// gives the owner write access back. Raises EOSError.
void FileSetAttr(const std::string& path, std::uint32_t attributes);

// ---- folders -----------------------------------------------------------------------

// The regular files (links followed) directly in folder whose names match pattern,
// sorted without regard to case. Raises EOSError when the folder cannot be read.
std::vector<std::string> ListFiles(const std::string& folder, std::string_view pattern);

// Windows-style wildcard match without regard to case: '*' any run of characters, '?'
// exactly one character; "*.*" matches every name, also one without a dot.
bool MatchesMask(std::string_view name, std::string_view pattern);

// Creates folder and its missing parents; created levels get mode 0700 when
// privateFolder, else 0777 less the umask. An existing folder is fine. Raises EOSError.
void ForceDirectories(const std::string& folder, bool privateFolder = false);

// Deletes folder with everything in it. Links inside are removed, never followed. A
// missing folder is fine. Raises EOSError.
void DeleteTree(const std::string& folder);

// ---- paths -------------------------------------------------------------------------

// The absolute, normalised form of name ("." and ".." resolved, doubled '/' removed)
// against the current folder; the name need not exist and links are not resolved.
// Empty stays empty. Raises EOSError only when a relative name meets an unreadable
// current folder.
std::string ExpandFileName(const std::string& name);

// "/a/b.c.txt": name "b.c.txt", extension ".txt" (from the last dot after the last
// '/'; empty without one), path "/a/", dir "/a".
std::string ExtractFileName(std::string_view path);
std::string ExtractFileExt(std::string_view path);
std::string ExtractFilePath(std::string_view path);
std::string ExtractFileDir(std::string_view path);
// path with its extension replaced by ext (ext includes its dot; empty removes it).
std::string ChangeFileExt(std::string_view path, std::string_view ext);

std::string IncludeTrailingPathDelimiter(std::string_view path);
std::string ExcludeTrailingPathDelimiter(std::string_view path);

// folder + '/' + name (a leading '/' of name is dropped). An empty folder raises
// EOSError (ENOENT): a failed folder look-up must never become a path at the root.
std::string PathJoin(std::string_view folder, std::string_view name);

// ---- tests: files held in use ------------------------------------------------------

// Marks a path (compared in its expanded form) as held open by another program:
// replacing, moving over, copying over or deleting it then fails with EBUSY, and the
// in-use test reports it. For tests; the empty state is the production state.
void SetFileHeldForTests(const std::string& path, bool held);
bool FileHeldForTests(const std::string& path);

// Called by ReplaceFile between its steps ("written", "renamed") so that tests can
// stop a process at that point. Empty in production.
using TReplaceStepHook = void (*)(const char* step);
void SetReplaceStepHookForTests(TReplaceStepHook hook);

}  // namespace rtl
