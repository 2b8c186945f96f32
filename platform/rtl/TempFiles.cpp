#include "platform/rtl/TempFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Files.Internal.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Guid.h"

namespace rtl {

std::string PrivateTempFolder() {
    std::string folder;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/')
        folder = std::string(runtime) + "/sorvane";
    else
        folder = "/tmp/sorvane-" + std::to_string(::geteuid());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        RaiseLastOSError("Cannot create the folder \"" + folder + "\"");
    // A folder someone else made (or a link planted in /tmp) must not be used.
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0)
        RaiseLastOSError("Cannot open the folder \"" + folder + "\"");
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        RaiseOSError(EPERM, "The folder \"" + folder + "\" is not private");
    return folder;
}

int MakePrivateFolder(const std::string& folder) noexcept {
    return ::mkdir(folder.c_str(), 0700) == 0 ? 0 : errno;
}

bool IsPrivateFolder(const std::string& folder) noexcept {
    struct stat st {};
    return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

void RemoveFolderFiles(const std::string& folder) noexcept {
    if (DIR* dir = ::opendir(folder.c_str())) {
        std::vector<std::string> names;
        while (const dirent* e = ::readdir(dir)) {
            const std::string_view n = e->d_name;
            if (n != "." && n != "..") names.emplace_back(n);
        }
        ::closedir(dir);
        for (const std::string& n : names) {
            const std::string path = folder + "/" + n;
            struct stat st {};
            if (::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(path.c_str());
        }
    }
    ::rmdir(folder.c_str());
}

std::string CreatePrivateTempFile(const std::string& folder, std::string_view prefix,
                                  std::string_view suffix) {
    std::string name = folder;
    if (name.empty() || name.back() != '/') name += '/';
    name.append(prefix);
    name += "XXXXXX";
    name.append(suffix);
    // mkstemps creates 0600 with O_EXCL, so an existing name or link is never opened.
    const int fd = ::mkostemps(name.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        throw EFCreateError(
            err, "Cannot create a temporary file in \"" + folder + "\". " + SysErrorMessage(err));
    }
    ::close(fd);
    return name;
}

std::string ProcessIdText() {
    return std::to_string(::getpid());
}

std::string NewGuidText() {
    return GuidToString(NewGuid());
}

}  // namespace rtl

// ---- files that get their name only when complete ----------------------------------

namespace rtl {

namespace {

using namespace detail;

bool GNamedForTests = false;

constexpr std::string_view ProcFdPrefix = "/proc/self/fd/";

[[noreturn]] void RaiseTempCreate(int err, const std::string& folder) {
    throw EFCreateError(
        err, "Cannot create a temporary file in \"" + folder + "\". " + SysErrorMessage(err));
}

// O_TMPFILE files are linked in through /proc/self/fd; without it they could not be.
bool ProcFdUsable() {
    static const bool usable = ::access("/proc/self/fd", X_OK) == 0;
    return usable;
}

// Eight hex digits of this host's name, so that a folder shared between hosts never
// has one host judge the other's processes.
const std::string& HostTag() {
    static const std::string tag = [] {
        char host[256] = {};
        ::gethostname(host, sizeof host - 1);
        std::uint32_t h = 2166136261u;
        for (const char* p = host; *p; ++p) h = (h ^ static_cast<unsigned char>(*p)) * 16777619u;
        char text[9];
        std::snprintf(text, sizeof text, "%08x", h);
        return std::string(text);
    }();
    return tag;
}

// The start time of a process in clock ticks since boot (field 22 of its stat), 0 when
// it cannot be read. Together with the process id it names one process, even after
// the id was given to a later one.
std::uint64_t ProcessStart(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buf[1024];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return 0;
    const std::string_view text(buf, static_cast<std::size_t>(n));
    // The command name in parentheses may hold blanks; the fields follow the last ')'.
    std::size_t pos = text.rfind(')');
    if (pos == std::string_view::npos) return 0;
    ++pos;
    for (int field = 3; field <= 22; ++field) {
        while (pos < text.size() && text[pos] == ' ') ++pos;
        const std::size_t end = std::min(text.find(' ', pos), text.size());
        if (field == 22) {
            std::uint64_t value = 0;
            const auto [p, ec] = std::from_chars(text.data() + pos, text.data() + end, value);
            return ec == std::errc() && p == text.data() + end ? value : 0;
        }
        pos = end;
    }
    return 0;
}

// "<prefix><host>.<pid>.<start>." for the calling process (a forked child has its own).
std::string OwnStem() {
    static std::mutex lock;
    static pid_t cachedPid = 0;
    static std::uint64_t cachedStart = 0;
    const pid_t pid = ::getpid();
    std::uint64_t start = 0;
    {
        const std::lock_guard<std::mutex> guard(lock);
        if (cachedPid != pid) {
            cachedStart = ProcessStart(pid);
            cachedPid = pid;
        }
        start = cachedStart;
    }
    return std::string(TempFilePrefix) + HostTag() + "." + std::to_string(pid) + "." +
           std::to_string(start) + ".";
}

std::string RandomSuffix() {
    static constexpr char Chars[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        const auto t =
            static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        for (std::size_t i = 0; i < sizeof bytes; ++i)
            bytes[i] = static_cast<unsigned char>(t >> (8 * i));
    }
    std::string s;
    for (const unsigned char b : bytes) s += Chars[b % (sizeof Chars - 1)];
    return s;
}

bool ParseNumber(std::string_view text, std::uint64_t& value) {
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && ec == std::errc() && p == text.data() + text.size();
}

// True when name is a temporary file of this host whose process is gone.
bool IsStaleTempName(std::string_view name) {
    if (name.substr(0, TempFilePrefix.size()) != TempFilePrefix) return false;
    name.remove_prefix(TempFilePrefix.size());
    // <host>.<pid>.<start>.<random>
    std::string_view fields[4];
    for (int i = 0; i < 3; ++i) {
        const std::size_t dot = name.find('.');
        if (dot == std::string_view::npos) return false;
        fields[i] = name.substr(0, dot);
        name.remove_prefix(dot + 1);
    }
    fields[3] = name;
    if (fields[0] != HostTag() || fields[3].empty()) return false;
    std::uint64_t pid = 0, start = 0;
    if (!ParseNumber(fields[1], pid) || !ParseNumber(fields[2], start) || pid == 0 ||
        pid > INT32_MAX)
        return false;
    const auto id = static_cast<pid_t>(pid);
    if (::kill(id, 0) != 0 && errno == ESRCH) return true;
    // The id runs a process: the owner only when it started at the same moment.
    const std::uint64_t now = ProcessStart(id);
    return now != 0 && start != 0 && now != start;
}

// True for a file this process is still writing: one without a name (reached through
// /proc/self/fd) or one under this process's temporary names.
bool IsUnfinishedFile(const std::string& path) {
    if (path.compare(0, ProcFdPrefix.size(), ProcFdPrefix) == 0) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 0;
    }
    const std::string base = BaseOf(path);
    const std::string stem = OwnStem();
    struct stat st{};
    return base.size() > stem.size() && base.compare(0, stem.size(), stem) == 0 &&
           ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int LinkUnnamed(int fd, const std::string& procPath, const std::string& name) {
    if (::linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return 0;
    const int err = errno;
    if (err == EEXIST) return err;
    // Where /proc does not link, the descriptor itself may (needs the privilege).
    if (::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
    return err;
}

// Links the unnamed file under a new temporary name in folder.
int LinkUnderTempName(int fd, const std::string& procPath, const std::string& folder,
                      std::string& name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = folder + "/" + OwnStem() + RandomSuffix();
        const int rc = LinkUnnamed(fd, procPath, name);
        if (rc != EEXIST) return rc;
    }
    return EEXIST;
}

// Sets or removes the hidden mark on fd; a file system without the attributes keeps
// none, which is no failure.
int SetHiddenMark(int fd, bool hidden) {
    if (hidden) {
        if (::fsetxattr(fd, HiddenAttr, "1", 1, 0) == 0 || errno == ENOTSUP) return 0;
        return errno;
    }
    if (::fremovexattr(fd, HiddenAttr) == 0 || errno == ENODATA || errno == ENOTSUP) return 0;
    return errno;
}

}  // namespace

void RemoveStaleTempFiles(const std::string& folder) noexcept {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    std::vector<std::string> stale;
    try {
        while (const dirent* e = ::readdir(dir)) {
            if (IsStaleTempName(e->d_name)) stale.emplace_back(e->d_name);
        }
    } catch (...) {
    }
    for (const std::string& name : stale) {
        // Only plain files of this user; never what a link points to.
        struct stat st {};
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        ::unlinkat(fd, name.c_str(), 0);
    }
    ::closedir(dir);
}

void SetNamedTempFilesForTests(bool named) {
    GNamedForTests = named;
}

TTempFile::TTempFile(const std::string& target) : FTarget(target) {
    if (target.empty()) RaiseTempCreate(ENOENT, target);
    if (IsUnfinishedFile(target)) {
        FFd = ::open(target.c_str(), O_RDWR | O_CLOEXEC);
        if (FFd < 0 || ::ftruncate(FFd, 0) != 0) {
            const int err = errno;
            Discard();
            throw EFCreateError(err,
                                "Cannot create file \"" + target + "\". " + SysErrorMessage(err));
        }
        FPath = target;
        FInPlace = true;
        return;
    }
    // Beside the file the name stands for, so that the last step is one rename.
    Create(FolderOf(RealFileName(target)));
}

TTempFile TTempFile::Scratch(const std::string& folder) {
    TTempFile file;
    file.FScratch = true;
    file.Create(folder.empty() ? std::string(".") : ExcludeTrailingPathDelimiter(folder));
    return file;
}

void TTempFile::Create(const std::string& folder) {
    RemoveStaleTempFiles(folder);
    if (!GNamedForTests && ProcFdUsable()) {
        FFd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (FFd >= 0) {
            FUnnamed = true;
            FPath = std::string(ProcFdPrefix) + std::to_string(FFd);
            return;
        }
        // File systems without O_TMPFILE say so in one of these ways.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            RaiseTempCreate(errno, folder);
    }
    std::string name = folder + "/" + OwnStem() + "XXXXXX";
    FFd = ::mkostemp(name.data(), O_CLOEXEC);  // 0600, O_EXCL: never an existing name or link
    if (FFd < 0) RaiseTempCreate(errno, folder);
    FTempName = name;
    FPath = std::move(name);
}

TTempFile::TTempFile(TTempFile&& other) noexcept
    : FTarget(std::move(other.FTarget)),
      FPath(std::move(other.FPath)),
      FTempName(std::move(other.FTempName)),
      FFd(other.FFd),
      FUnnamed(other.FUnnamed),
      FInPlace(other.FInPlace),
      FScratch(other.FScratch),
      FPlaced(other.FPlaced) {
    other.FFd = -1;
    other.FTempName.clear();
    other.FPlaced = true;
}

TTempFile::~TTempFile() {
    Discard();
}

void TTempFile::Discard() noexcept {
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
    // An in-place file belongs to its owner, who discards it.
    if (!FPlaced && !FInPlace && !FTempName.empty()) ::unlink(FTempName.c_str());
    FTempName.clear();
}

int TTempFile::Place(const std::string& dest, bool createOnly, bool exists) noexcept {
    const std::string folder = FolderOf(dest);
    if (FUnnamed) {
        // A name that does not exist yet is linked directly: there is nothing to replace.
        if (!exists || createOnly) {
            const int rc = LinkUnnamed(FFd, FPath, dest);
            if (rc != EEXIST || createOnly) return rc;
        }
        // link cannot replace a name: link under a temporary name, then rename over it.
        std::string temp;
        if (const int rc = LinkUnderTempName(FFd, FPath, folder, temp)) return rc;
        if (::rename(temp.c_str(), dest.c_str()) != 0) {
            const int err = errno;
            ::unlink(temp.c_str());
            return err;
        }
        return 0;
    }
    // A named file: it must still be the one written through the descriptor.
    struct stat own {
    }, named{};
    if (::fstat(FFd, &own) != 0) return errno;
    if (::lstat(FTempName.c_str(), &named) != 0) return errno;
    if (own.st_dev != named.st_dev || own.st_ino != named.st_ino) return ESTALE;
    if (!createOnly) return ::rename(FTempName.c_str(), dest.c_str()) == 0 ? 0 : errno;
    if (::renameat2(AT_FDCWD, FTempName.c_str(), AT_FDCWD, dest.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // File systems without RENAME_NOREPLACE: link refuses an existing name as well.
    if (::link(FTempName.c_str(), dest.c_str()) != 0) return errno;
    ::unlink(FTempName.c_str());
    return 0;
}

int TTempFile::TryCommit(const TPlaceOptions& options) noexcept {
    if (FFd < 0 || FPlaced || FScratch) return EINVAL;
    try {
        if (FInPlace) {
            if (::fsync(FFd) != 0) return errno;
            FPlaced = true;
            return 0;
        }
        const bool createOnly = options.Place == TPlace::CreateOnly;
        // A new name is made as given (a link there counts as existing); a replaced
        // file behind a link is replaced and the link stays.
        const std::string dest = createOnly ? FTarget : RealFileName(FTarget);
        if (FileHeldForTests(FTarget) || FileHeldForTests(dest)) return EBUSY;
        struct stat st {};
        const bool exists =
            (createOnly ? ::lstat(dest.c_str(), &st) : ::stat(dest.c_str(), &st)) == 0;
        if (!exists && errno != ENOENT) return errno;
        if (exists) {
            if (createOnly) return EEXIST;
            if (!S_ISREG(st.st_mode)) return EISDIR;
            if (IsReadOnlyMode(st.st_mode)) return EACCES;
        }
        // Everything the placed file carries goes on before it is placed.
        if (exists && !options.PrivateMode) {
            if (const int rc = TakeModeAndOwner(FFd, st)) return rc;
        } else if (options.NewMode && ::fchmod(FFd, *options.NewMode & 07777) != 0) {
            return errno;
        }
        char mark[8];
        const bool hidden =
            options.Hidden ? *options.Hidden
                           : exists && ::getxattr(dest.c_str(), HiddenAttr, mark, sizeof mark) >= 0;
        if (const int rc = SetHiddenMark(FFd, hidden)) return rc;
        if (::fsync(FFd) != 0) return errno;
        ReplaceStep("written");
        if (const int rc = Place(dest, createOnly, exists)) return rc;
        FPlaced = true;
        FTempName.clear();
        ReplaceStep("renamed");
        return SyncFolder(FolderOf(dest));
    } catch (...) {
        return ENOMEM;
    }
}

void TTempFile::Commit(const TPlaceOptions& options) {
    if (const int err = TryCommit(options))
        throw EFCreateError(err, "Cannot create file \"" + FTarget + "\". " + SysErrorMessage(err));
}

}  // namespace rtl
