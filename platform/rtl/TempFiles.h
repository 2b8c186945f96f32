#pragma once
// Private temporary files and folders. Everything here is created for the current
// user only: folders 0700, files 0600, never following a planted symbolic link.

#include <sys/types.h>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace rtl {

// The user's private temporary folder: $XDG_RUNTIME_DIR/sorvane, else
// /tmp/sorvane-<uid>. Created 0700 when missing; an existing folder must be a real
// folder owned by the user with no group or other access, otherwise EOSError.
std::string PrivateTempFolder();

// ---- folders of one piece of work in the private temporary folder ------------------

// Makes folder 0700. Returns 0 when this call made it, else mkdir's errno value (EEXIST
// for a name that exists already; IsPrivateFolder tells whether it may be used).
int MakePrivateFolder(const std::string& folder) noexcept;

// True when folder is a real folder (not a link) owned by the user with no group or
// other access.
bool IsPrivateFolder(const std::string& folder) noexcept;

// Removes everything directly in folder except its subfolders (links are removed, never
// followed), then the folder itself. What cannot be removed stays.
void RemoveFolderFiles(const std::string& folder) noexcept;

// Creates a new empty file 0600 in folder, named prefix + six random characters +
// suffix (mkstemps), and returns its full name. Raises EFCreateError.
std::string CreatePrivateTempFile(const std::string& folder, std::string_view prefix = {},
                                  std::string_view suffix = {});

// Creates the file path, which must not exist yet (O_EXCL|O_NOFOLLOW, 0600), and writes
// data into it. On failure nothing is left behind; raises EFCreateError.
void WriteNewPrivateFile(const std::string& path, std::string_view data);

// "<decimal process id>", the name part that keeps several processes' files apart.
std::string ProcessIdText();

// A new GUID in its braced upper-case text form, for temporary names.
std::string NewGuidText();

// ---- files that get their name only when complete ----------------------------------

// How a finished file takes its place.
enum class TPlace {
    Replace,     // replaces an existing file (a symbolic link stays; the file it names is replaced)
    CreateOnly,  // the name must not exist; it is never overwritten (EEXIST)
};

struct TPlaceOptions {
    TPlace Place = TPlace::Replace;
    // The mode when there is no file to replace; unset keeps the file's own (0600 as
    // made here, or what its writer gave it).
    std::optional<mode_t> NewMode;
    // NewMode even over a replaced file's more open mode: private content.
    bool PrivateMode = false;
    // The hidden mark the placed file carries; unset keeps the replaced file's.
    std::optional<bool> Hidden;
};

// The start of the names of temporary files that have to carry one: the name goes on
// ".<host>.<process id>.<process start>.<random>", so that a later writer can tell
// that the process which made it is gone.
constexpr std::string_view TempFilePrefix = ".sorvane-tmp.";

// A file being written that becomes target when committed, or a scratch file that is
// only ever discarded. Where the file system allows, it is made with O_TMPFILE in the
// target's folder and has no name until Commit links it in, so a crash leaves nothing
// behind. Elsewhere it is named TempFilePrefix... in that folder 0600; every new one
// first removes the files of that prefix in the folder whose process is gone (made on
// this host, by a process id that is not running or runs a later process).
//
// Mode, owner and hidden mark go on the file before it is placed, so the target never
// shows without them. Replacing with a file that has no name takes two steps (link
// under a temporary name, rename over the target); a crash between them leaves a
// complete file under that name, which the next writer in the folder removes.
//
// A target that is itself an unfinished file of this process (the Path() of another
// TTempFile) is written in place: it holds nothing worth keeping and its owner
// discards it when the work fails.
class TTempFile {
  public:
    // A file that will become target, made in target's folder. Raises EFCreateError.
    explicit TTempFile(const std::string& target);
    // A scratch file in folder: it is never placed and goes when this object goes.
    static TTempFile Scratch(const std::string& folder);
    // Discards the file unless it was placed.
    ~TTempFile();
    TTempFile(TTempFile&& other) noexcept;
    TTempFile& operator=(TTempFile&&) = delete;
    TTempFile(const TTempFile&) = delete;
    TTempFile& operator=(const TTempFile&) = delete;

    // A name that opens the file (for O_TMPFILE one under /proc/self/fd).
    const std::string& Path() const { return FPath; }
    // The descriptor this object holds open (read and write).
    int Handle() const { return FFd; }
    // True when the file has no name in its folder.
    bool Unnamed() const { return FUnnamed; }

    // Flushes the file to disk, gives it its attributes and puts it at the target. The
    // replaced file's mode and owner are kept unless options say otherwise; a read-only
    // target refuses (EACCES), a folder (EISDIR), a file held in use (EBUSY). Returns 0
    // or the errno value; on failure the target is unchanged and this file stays
    // unplaced (it is discarded with this object).
    int TryCommit(const TPlaceOptions& options = {}) noexcept;
    // The same, raising EFCreateError ("Cannot create file \"<target>\". <text>").
    void Commit(const TPlaceOptions& options = {});

  private:
    TTempFile() = default;
    void Create(const std::string& folder);
    int Place(const std::string& dest, bool createOnly, bool exists) noexcept;
    void Discard() noexcept;

    std::string FTarget;
    std::string FPath;
    std::string FTempName;  // the temporary name, for a named file
    int FFd = -1;
    bool FUnnamed = false;
    bool FInPlace = false;  // the target is an unfinished file, written directly
    bool FScratch = false;
    bool FPlaced = false;
};

// Removes the temporary files of TempFilePrefix in folder whose process is gone.
// Failures are ignored: the next writer tries again.
void RemoveStaleTempFiles(const std::string& folder) noexcept;

// For tests: makes every TTempFile take a temporary name as on a file system without
// O_TMPFILE. The production state is false.
void SetNamedTempFilesForTests(bool named);

}  // namespace rtl
