#pragma once
// Processes: a snapshot of the running processes from /proc (id, image name and path,
// user, session), the modules a process has mapped, its elevation, ending a process
// that is still the one the snapshot saw, and starting programs without a shell.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace win {

struct TProcessEntry {
    std::uint32_t ProcessId = 0;
    std::string ImageName;  // the file name of ImagePath, else the kernel's short name
    std::string ImagePath;  // full path of the running image; '' when it cannot be read
    uid_t User = 0;         // real user id
    std::uint32_t SessionId = 0;
};

// Every process that can be seen. A process that ends while the snapshot is taken is
// left out.
std::vector<TProcessEntry> ProcessSnapshot();

// The session of a process: its audit login session when the system set one, else one
// session per user (the user id). nullopt when the process cannot be seen.
std::optional<std::uint32_t> ProcessIdToSessionId(std::uint32_t processId);

// The file names (without folder) of the files a process has mapped: its image and
// its shared libraries, each once. nullopt with errno set when the map cannot be read
// (another user's process, or one that has ended).
std::optional<std::vector<std::string>> ProcessModuleNames(std::uint32_t processId);

// True when the process runs with the administrator's rights (effective user 0);
// nullopt when the process cannot be seen.
std::optional<bool> IsProcessElevated(std::uint32_t processId);

struct TEndResult {
    int Error = 0;        // errno when the process could not be opened; 0 when it was
    bool Exited = false;  // it ended within the bound after it was asked to close
};

// Ends the process of the snapshot entry: it is opened by a process descriptor and
// signalled only while it still runs that image for that user; then it is asked to
// close (SIGTERM), waited for up to boundMs, and killed when it is still there.
// Error is ESRCH when it is gone or no longer the process the entry describes.
TEndResult EndProcess(const TProcessEntry& entry, std::int64_t boundMs);

// A program started without a shell: argv only, argv[0] searched on PATH when it has
// no "/"; standard input /dev/null, descriptors above 2 closed, its own session (a
// terminal's Ctrl+C never reaches it), default signal handling.
struct TSpawned {
    pid_t Pid = -1;
    int Error = 0;  // errno when it could not be started
};
TSpawned SpawnProgram(const std::vector<std::string>& argv, const std::string& workingFolder);

// Waits up to boundMs for a started program. The exit status (0 to 255, or 128 + the
// signal) once it has ended and is reaped; nullopt while it still runs, in which case
// it is reaped later without anyone waiting.
std::optional<int> WaitProgram(pid_t pid, std::int64_t boundMs);

struct TCaptured {
    bool Ended = false;  // false: killed at the bound
    int Status = -1;
    std::string Output;  // standard output, at most maxBytes
};
// Runs a program to its end, capturing its standard output, for at most boundMs; it
// is killed at the bound.
TCaptured RunCaptured(const std::vector<std::string>& argv, std::int64_t boundMs,
                      std::size_t maxBytes = 65536);

}  // namespace win
