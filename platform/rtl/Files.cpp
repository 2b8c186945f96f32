#include "platform/rtl/Files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Files.Internal.h"
#include "platform/rtl/Strings.h"
#include "platform/rtl/TempFiles.h"

namespace rtl {

namespace {

using namespace detail;

std::mutex GHeldLock;
std::set<std::string>& HeldFiles() {
    static std::set<std::string> held;
    return held;
}
TReplaceStepHook GReplaceHook = nullptr;

void Step(const char* step) { ReplaceStep(step); }

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

// The class library's file errors, worded as its file streams word them.
[[noreturn]] void RaiseOpen(int err, const std::string& path) {
    throw EFOpenError(err, "Cannot open file " + Quoted(path) + ". " + SysErrorMessage(err));
}

[[noreturn]] void RaiseCreate(int err, const std::string& path) {
    throw EFCreateError(err, "Cannot create file " + Quoted(path) + ". " + SysErrorMessage(err));
}

// Closes a descriptor when the scope ends.
class TFd {
public:
    explicit TFd(int fd = -1) : FFd(fd) {}
    ~TFd() { Close(); }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return FFd; }
    int CloseChecked() {
        const int rc = FFd >= 0 ? ::close(FFd) : 0;
        FFd = -1;
        return rc;
    }
    void Close() {
        if (FFd >= 0) ::close(FFd);
        FFd = -1;
    }

private:
    int FFd;
};

// Removes a temporary file when the scope ends unless it was handed over.
class TTempName {
public:
    explicit TTempName(std::string name) : FName(std::move(name)) {}
    ~TTempName() {
        if (!FName.empty()) ::unlink(FName.c_str());
    }
    TTempName(const TTempName&) = delete;
    TTempName& operator=(const TTempName&) = delete;
    void Keep() { FName.clear(); }

private:
    std::string FName;
};

// Gives fd the hidden mark of the file at path, or none when that file has none.
int CarryHiddenMark(int fd, const std::string& path) {
    char mark[8];
    if (::getxattr(path.c_str(), HiddenAttr, mark, sizeof mark) >= 0) {
        if (::fsetxattr(fd, HiddenAttr, "1", 1, 0) == 0 || errno == ENOTSUP) return 0;
        return errno;
    }
    if (::fremovexattr(fd, HiddenAttr) == 0 || errno == ENODATA || errno == ENOTSUP) return 0;
    return errno;
}

// Puts source in place of target with rename, then makes the rename durable. Across
// file systems the content is first copied into the target's folder so that the last
// step is still one rename. modeFrom, when given, is the stat whose mode and owner the
// result takes.
int RenameInto(const std::string& source, const std::string& target, const struct stat* modeFrom) {
    TFd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (in.Get() < 0) return errno;
    struct stat st{};
    if (::fstat(in.Get(), &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return EISDIR;
    const std::string targetFolder = FolderOf(target);
    const std::string sourceFolder = FolderOf(source);
    struct stat folderSt{};
    if (::stat(targetFolder.c_str(), &folderSt) != 0) return errno;
    if (folderSt.st_dev == st.st_dev) {
        if (modeFrom) {
            if (const int rc = TakeModeAndOwner(in.Get(), *modeFrom)) return rc;
            if (const int rc = CarryHiddenMark(in.Get(), target)) return rc;
        }
        if (::fsync(in.Get()) != 0) return errno;
        Step("written");
        if (::rename(source.c_str(), target.c_str()) != 0) return errno;
        Step("renamed");
        if (const int rc = SyncFolder(targetFolder)) return rc;
        if (sourceFolder != targetFolder) SyncFolder(sourceFolder);
        return 0;
    }
    try {
        TTempFile out(target);
        if (const int rc = CopyContent(in.Get(), out.Handle())) return rc;
        // A move keeps the moved file's mode and owner; a replace takes the replaced one's.
        TPlaceOptions options;
        if (!modeFrom) {
            if (const int rc = TakeModeAndOwner(out.Handle(), st)) return rc;
            options.PrivateMode = true;
        }
        if (const int rc = out.TryCommit(options)) return rc;
    } catch (const EOSError& e) {
        return e.Code();
    }
    ::unlink(source.c_str());
    SyncFolder(sourceFolder);
    return 0;
}

int ReplaceFileCode(const std::string& original, const std::string& replacement) {
    if (FileHeldForTests(original) || FileHeldForTests(replacement)) return EBUSY;
    const std::string target = RealFileName(original);
    struct stat st{};
    if (::stat(target.c_str(), &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return EISDIR;
    if (IsReadOnlyMode(st.st_mode)) return EACCES;
    struct stat rs{};
    if (::lstat(replacement.c_str(), &rs) != 0) return errno;
    if (!S_ISREG(rs.st_mode)) return EINVAL;
    if (rs.st_dev == st.st_dev && rs.st_ino == st.st_ino) return EINVAL;
    return RenameInto(replacement, target, &st);
}

// Checks a file about to be replaced by a move or copy: 0 when it may be replaced or
// does not exist (exists tells which).
int CheckReplaceable(const std::string& target, const struct stat& source, bool& exists) {
    exists = false;
    if (FileHeldForTests(target)) return EBUSY;
    struct stat ts{};
    if (::stat(target.c_str(), &ts) != 0) return errno == ENOENT ? 0 : errno;
    exists = true;
    if (!S_ISREG(ts.st_mode)) return EISDIR;
    if (ts.st_dev == source.st_dev && ts.st_ino == source.st_ino) return EINVAL;
    if (IsReadOnlyMode(ts.st_mode)) return EACCES;
    return 0;
}

int MoveFileCode(const std::string& source, const std::string& target) {
    if (FileHeldForTests(source) || FileHeldForTests(target)) return EBUSY;
    struct stat ss{};
    if (::lstat(source.c_str(), &ss) != 0) return errno;
    if (!S_ISREG(ss.st_mode)) return EISDIR;
    const std::string real = RealFileName(target);
    bool exists = false;
    if (const int rc = CheckReplaceable(real, ss, exists)) return rc;
    return RenameInto(source, real, nullptr);
}

int CopyFileCode(const std::string& source, const std::string& target, bool failIfExists) {
    if (FileHeldForTests(source) || FileHeldForTests(target)) return EBUSY;
    TFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.Get() < 0) return errno;
    struct stat ss{};
    if (::fstat(in.Get(), &ss) != 0) return errno;
    if (!S_ISREG(ss.st_mode)) return EISDIR;
    if (failIfExists) {
        struct stat ts{};
        if (::lstat(target.c_str(), &ts) == 0) return EEXIST;
        if (errno != ENOENT) return errno;
    } else {
        bool exists = false;
        if (const int rc = CheckReplaceable(RealFileName(target), ss, exists)) return rc;
    }
    try {
        TTempFile out(target);
        if (const int rc = CopyContent(in.Get(), out.Handle())) return rc;
        // The copy has the source's mode, also over a replaced file.
        if (::fchmod(out.Handle(), ss.st_mode & 0777) != 0) return errno;
        TPlaceOptions options;
        options.Place = failIfExists ? TPlace::CreateOnly : TPlace::Replace;
        options.PrivateMode = true;
        return out.TryCommit(options);
    } catch (const EOSError& e) {
        return e.Code();
    }
}

int DeleteFileCode(const std::string& path) {
    if (FileHeldForTests(path)) return EBUSY;
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (S_ISREG(st.st_mode) && IsReadOnlyMode(st.st_mode)) return EACCES;
    return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

std::optional<std::int64_t> MTimeMs(const std::string& path) {
    struct stat st{};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
    // Rounded to the nearest millisecond, as the times are compared.
    const std::int64_t ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 +
                            (static_cast<std::int64_t>(st.st_mtim.tv_nsec) + 500000) / 1000000;
    return ms;
}

// Case folding of a name for matching and sorting.
std::u32string Folded(std::string_view s) {
    std::u32string cps = Utf8ToCodePoints(s);
    for (char32_t& c : cps) c = FoldCaseCp(c);
    return cps;
}

bool MatchFolded(const std::u32string& name, const std::u32string& mask) {
    // Iterative '*' matching with one backtrack point: linear in practice, never
    // exponential on patterns like "*a*a*a*b".
    std::size_t n = 0, m = 0, starM = std::u32string::npos, starN = 0;
    while (n < name.size()) {
        if (m < mask.size() && (mask[m] == U'?' || mask[m] == name[n])) {
            ++n;
            ++m;
        } else if (m < mask.size() && mask[m] == U'*') {
            starM = m++;
            starN = n;
        } else if (starM != std::u32string::npos) {
            m = starM + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == U'*') ++m;
    return m == mask.size();
}

// Deletes everything inside the open folder dirFd, never following links.
int DeleteContents(int dirFd) {
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        const int err = errno;
        ::close(dirFd);
        return err;
    }
    int result = 0;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    const int fd = ::dirfd(dir);
    for (const std::string& name : names) {
        struct stat st{};
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT && !result) result = errno;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            const int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) {
                if (!result) result = errno;
                continue;
            }
            if (const int rc = DeleteContents(sub); rc && !result) result = rc;
            if (::unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && !result) result = errno;
        } else if (::unlinkat(fd, name.c_str(), 0) != 0 && errno != ENOENT && !result) {
            result = errno;
        }
    }
    ::closedir(dir);
    return result;
}

std::string HeldKey(const std::string& path) { return ExpandFileName(path); }

// Runs an operation that raises, reporting its failure as false and its message.
template <class F>
bool Reported(F&& operation, std::string* error) noexcept {
    try {
        operation();
        return true;
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
}

}  // namespace

namespace detail {

void ReplaceStep(const char* step) {
    if (GReplaceHook) GReplaceHook(step);
}

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

int CopyContent(int fdIn, int fdOut) {
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fdIn, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return 0;
        if (!WriteAll(fdOut, std::string_view(buf, static_cast<std::size_t>(n)))) return errno;
    }
}

std::string FolderOf(const std::string& path) {
    const auto pos = path.rfind('/');
    if (pos == std::string::npos) return ".";
    if (pos == 0) return "/";
    return path.substr(0, pos);
}

std::string BaseOf(const std::string& path) {
    const auto pos = path.rfind('/');
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

int SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int rc = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return rc;
}

bool IsReadOnlyMode(mode_t mode) { return (mode & 0222) == 0; }

std::string RealFileName(const std::string& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return path;
    std::string result(real);
    std::free(real);
    return result;
}

// A file of another user is not silently taken over: when its owner cannot be kept,
// this fails.
int TakeModeAndOwner(int fd, const struct stat& st) {
    struct stat own{};
    if (::fstat(fd, &own) != 0) return errno;
    if ((own.st_uid != st.st_uid || own.st_gid != st.st_gid) &&
        ::fchown(fd, st.st_uid, st.st_gid) != 0 && own.st_uid != st.st_uid)
        return errno;  // same owner, a group not ours to give: our group stays
    if (::fchmod(fd, st.st_mode & 07777) != 0) return errno;
    return 0;
}

}  // namespace detail

// ---- whole files -------------------------------------------------------------------

bool FileExists(const std::string& path) {
    struct stat st{};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
    struct stat st{};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::int64_t FileSize(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) RaiseOpen(errno, path);
    if (!S_ISREG(st.st_mode)) RaiseOpen(EISDIR, path);
    return static_cast<std::int64_t>(st.st_size);
}

std::string ReadFileBytes(const std::string& path) {
    TFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0) RaiseOpen(errno, path);
    struct stat st{};
    if (::fstat(fd.Get(), &st) != 0) RaiseOpen(errno, path);
    if (!S_ISREG(st.st_mode)) RaiseOpen(EISDIR, path);
    std::string data;
    data.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) RaiseOpen(errno, path);
        if (n == 0) break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    return data;
}

void WriteFileAtomic(const std::string& path, std::string_view data, mode_t newMode) {
    TPlaceOptions options;
    options.NewMode = newMode;
    WriteFileAtomic(path, data, options);
}

void WriteFileAtomic(const std::string& path, std::string_view data, const TPlaceOptions& options) {
    if (path.empty()) RaiseCreate(ENOENT, path);
    const std::string target = RealFileName(path);
    if (FileHeldForTests(path) || FileHeldForTests(target)) RaiseCreate(EBUSY, path);
    // Refusals before anything is written.
    struct stat st{};
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) RaiseCreate(errno, path);
    if (exists && !S_ISREG(st.st_mode)) RaiseCreate(EISDIR, path);
    if (exists && IsReadOnlyMode(st.st_mode)) RaiseCreate(EACCES, path);
    TTempFile temp(path);
    if (!WriteAll(temp.Handle(), data)) RaiseCreate(errno, path);
    temp.Commit(options);
}

void WriteNewPrivateFile(const std::string& path, std::string_view data) {
    TFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.Get() < 0) RaiseCreate(errno, path);
    TTempName written(path);  // removed again unless it is complete
    if (!WriteAll(fd.Get(), data) || ::fsync(fd.Get()) != 0 || fd.CloseChecked() != 0) RaiseCreate(errno, path);
    written.Keep();
}

// ---- replacing, moving, copying, deleting ------------------------------------------

void ReplaceFile(const std::string& original, const std::string& replacement) {
    if (const int err = ReplaceFileCode(original, replacement))
        RaiseOSError(err, "Cannot replace " + Quoted(original));
}

bool TryReplaceFile(const std::string& original, const std::string& replacement,
                    std::string* error) noexcept {
    return Reported([&] { ReplaceFile(original, replacement); }, error);
}

void MoveFileReplacing(const std::string& source, const std::string& target) {
    if (const int err = MoveFileCode(source, target))
        RaiseOSError(err, "Cannot move " + Quoted(source) + " to " + Quoted(target));
}

bool TryMoveFileReplacing(const std::string& source, const std::string& target,
                          std::string* error) noexcept {
    return Reported([&] { MoveFileReplacing(source, target); }, error);
}

void CopyFile(const std::string& source, const std::string& target, bool failIfExists) {
    if (const int err = CopyFileCode(source, target, failIfExists))
        RaiseOSError(err, "Cannot copy " + Quoted(source) + " to " + Quoted(target));
}

void DeleteFile(const std::string& path) {
    if (const int err = DeleteFileCode(path)) RaiseOSError(err, "Cannot delete " + Quoted(path));
}

bool TryDeleteFile(const std::string& path, std::string* error) noexcept {
    return Reported([&] { DeleteFile(path); }, error);
}

// ---- times and attributes ----------------------------------------------------------

std::optional<TDateTime> FileLastWriteUtc(const std::string& path) {
    const auto ms = MTimeMs(path);
    if (!ms) return std::nullopt;
    return UnixMsToDateTime(*ms);
}

std::optional<TDateTime> FileLastWriteLocal(const std::string& path) {
    const auto utc = FileLastWriteUtc(path);
    if (!utc) return std::nullopt;
    return RoundToMs(UtcToLocal(*utc));
}

std::uint32_t FileGetAttr(const std::string& path) {
    struct stat st{};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return faInvalid;
    std::uint32_t attrs = 0;
    if (S_ISDIR(st.st_mode)) attrs |= faDirectory;
    if (IsReadOnlyMode(st.st_mode)) attrs |= faReadOnly;
    char value[8];
    if (::getxattr(path.c_str(), HiddenAttr, value, sizeof value) >= 0) attrs |= faHidden;
    return attrs ? attrs : faNormal;
}

void FileSetAttr(const std::string& path, std::uint32_t attributes) {
    const std::string context = "Cannot set the attributes of " + Quoted(path);
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) RaiseLastOSError(context);
    mode_t mode = st.st_mode & 07777;
    if (attributes & faReadOnly) mode &= static_cast<mode_t>(~0222);
    else if (IsReadOnlyMode(mode)) mode |= 0200;
    if (mode != (st.st_mode & 07777) && ::chmod(path.c_str(), mode) != 0) RaiseLastOSError(context);
    if (attributes & faHidden) {
        if (::setxattr(path.c_str(), HiddenAttr, "1", 1, 0) != 0) RaiseLastOSError(context);
    } else if (::removexattr(path.c_str(), HiddenAttr) != 0 && errno != ENODATA && errno != ENOTSUP) {
        RaiseLastOSError(context);
    }
}

// ---- folders -----------------------------------------------------------------------

bool MatchesMask(std::string_view name, std::string_view pattern) {
    if (pattern == "*.*") pattern = "*";
    return MatchFolded(Folded(name), Folded(pattern));
}

std::vector<std::string> ListFiles(const std::string& folder, std::string_view pattern) {
    const std::string context = "Cannot list the folder " + Quoted(folder);
    if (folder.empty()) RaiseOSError(ENOENT, context);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) RaiseLastOSError(context);
    const std::u32string mask = Folded(pattern == "*.*" ? std::string_view("*") : pattern);
    std::vector<std::string> names;
    const int fd = ::dirfd(dir);
    int err = 0;
    for (;;) {
        errno = 0;  // readdir reports its errors only through errno
        const dirent* e = ::readdir(dir);
        if (!e) {
            err = errno;
            break;
        }
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        if (!MatchFolded(Folded(name), mask)) continue;
        struct stat st{};
        if (::fstatat(fd, name.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
        names.push_back(name);
    }
    ::closedir(dir);
    if (err) RaiseOSError(err, context);
    // Ties of the folded names fall back to the bytes, so the order never depends on
    // the order the folder happens to return.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const int c = CompareText(a, b);
        return c != 0 ? c < 0 : a < b;
    });
    return names;
}

void ForceDirectories(const std::string& folder, bool privateFolder) {
    const std::string context = "Cannot create the folder " + Quoted(folder);
    const std::string full = ExcludeTrailingPathDelimiter(ExpandFileName(folder));
    if (full.empty()) RaiseOSError(ENOENT, context);
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        pos = full.find('/', pos + 1);
        const std::string level = full.substr(0, pos);
        if (::mkdir(level.c_str(), privateFolder ? 0700 : 0777) == 0) continue;
        const int err = errno;
        if (err == EEXIST || err == EACCES || err == EPERM || err == EROFS) {
            // Existing levels (also ones we may not write in) are fine.
            struct stat st{};
            if (::stat(level.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
            RaiseOSError(err == EEXIST ? ENOTDIR : err, context);
        }
        RaiseOSError(err, context);
    }
}

void DeleteTree(const std::string& folder) {
    const std::string context = "Cannot delete the folder " + Quoted(folder);
    if (folder.empty()) RaiseOSError(ENOENT, context);
    struct stat st{};
    if (::lstat(folder.c_str(), &st) != 0) {
        if (errno == ENOENT) return;
        RaiseLastOSError(context);
    }
    if (!S_ISDIR(st.st_mode)) RaiseOSError(ENOTDIR, context);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) RaiseLastOSError(context);
    if (const int rc = DeleteContents(fd)) RaiseOSError(rc, context);
    if (::rmdir(folder.c_str()) != 0 && errno != ENOENT) RaiseLastOSError(context);
}

// ---- paths -------------------------------------------------------------------------

std::string ExpandFileName(const std::string& name) {
    if (name.empty()) return {};
    std::string full = name;
    if (full[0] != '/') {
        char* cwd = ::getcwd(nullptr, 0);
        if (!cwd) RaiseLastOSError("Cannot expand " + Quoted(name));
        full = std::string(cwd) + "/" + name;
        std::free(cwd);
    }
    std::vector<std::string> parts;
    for (const std::string& part : SplitString(full, '/')) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string result;
    for (const std::string& part : parts) result += "/" + part;
    if (result.empty()) return "/";
    if (full.back() == '/') result += '/';
    return result;
}

std::string ExtractFileName(std::string_view path) {
    const auto pos = path.rfind('/');
    return std::string(pos == std::string_view::npos ? path : path.substr(pos + 1));
}

std::string ExtractFileExt(std::string_view path) {
    const auto dot = path.rfind('.');
    const auto slash = path.rfind('/');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
    return std::string(path.substr(dot));
}

std::string ExtractFilePath(std::string_view path) {
    const auto pos = path.rfind('/');
    return pos == std::string_view::npos ? std::string() : std::string(path.substr(0, pos + 1));
}

std::string ExtractFileDir(std::string_view path) {
    const auto pos = path.rfind('/');
    if (pos == std::string_view::npos) return {};
    return std::string(path.substr(0, pos == 0 ? 1 : pos));
}

std::string ChangeFileExt(std::string_view path, std::string_view ext) {
    const std::string old = ExtractFileExt(path);
    std::string result(path.substr(0, path.size() - old.size()));
    result.append(ext);
    return result;
}

std::string IncludeTrailingPathDelimiter(std::string_view path) {
    std::string result(path);
    if (result.empty() || result.back() != '/') result += '/';
    return result;
}

std::string ExcludeTrailingPathDelimiter(std::string_view path) {
    std::string result(path);
    while (result.size() > 1 && result.back() == '/') result.pop_back();
    return result;
}

std::string PathJoin(std::string_view folder, std::string_view name) {
    if (folder.empty())
        RaiseOSError(ENOENT, "No folder for " + Quoted(std::string(name)));
    while (!name.empty() && name.front() == '/') name.remove_prefix(1);
    return IncludeTrailingPathDelimiter(folder) + std::string(name);
}

// ---- tests -------------------------------------------------------------------------

void SetFileHeldForTests(const std::string& path, bool held) {
    const std::string key = HeldKey(path);
    std::lock_guard<std::mutex> guard(GHeldLock);
    if (held) HeldFiles().insert(key);
    else HeldFiles().erase(key);
}

bool FileHeldForTests(const std::string& path) {
    {
        std::lock_guard<std::mutex> guard(GHeldLock);
        if (HeldFiles().empty()) return false;
    }
    if (path.empty()) return false;
    std::string key;
    try {
        key = HeldKey(path);
    } catch (const Exception&) {
        return false;
    }
    std::lock_guard<std::mutex> guard(GHeldLock);
    return HeldFiles().count(key) != 0;
}

void SetReplaceStepHookForTests(TReplaceStepHook hook) { GReplaceHook = hook; }

}  // namespace rtl
