#include "platform/win/PathQueries.h"

#include <sys/vfs.h>

#include <cerrno>
#include <mutex>
#include <string_view>

#include "platform/rtl/Files.h"
#include "platform/rtl/Strings.h"
#include "platform/win/ProcessIdentity.h"

namespace win {

namespace {

// Magic numbers of network file systems (statfs f_type).
constexpr unsigned long NetworkFileSystems[] = {
    0x6969,      // NFS
    0x517B,      // SMB (old kernel client)
    0xFF534D42,  // CIFS
    0xFE534D42,  // SMB2/3
    0x5346414F,  // OpenAFS
    0x6B414653,  // kernel AFS
    0x00C36400,  // Ceph
    0x01021997,  // 9P
};

std::mutex& OverridesMutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<std::string, DWORD>& Overrides() {
    static std::map<std::string, DWORD> table;
    return table;
}

std::mutex& FileSystemQueryMutex() {
    static std::mutex mutex;
    return mutex;
}

std::function<std::optional<unsigned long>(const std::string&)>& FileSystemQuery() {
    static std::function<std::optional<unsigned long>(const std::string&)> query;
    return query;
}

// The f_type of the file system holding an existing path; nullopt with errno set.
std::optional<unsigned long> FileSystemType(const std::string& path) {
    {
        std::lock_guard<std::mutex> lock(FileSystemQueryMutex());
        if (FileSystemQuery()) {
            std::optional<unsigned long> type = FileSystemQuery()(path);
            if (!type) errno = ENOENT;
            return type;
        }
    }
    struct statfs info {};
    if (::statfs(path.c_str(), &info) != 0) return std::nullopt;
    return static_cast<unsigned long>(info.f_type);
}

bool IsSeparator(char16_t c) {
    return c == u'\\' || c == u'/';
}

bool OnNetworkFileSystem(std::string path) {
    // A name that does not exist yet lives where its nearest existing folder lives; the
    // root and the current folder always exist, so the walk ends.
    for (;;) {
        if (const std::optional<unsigned long> type = FileSystemType(path)) {
            for (unsigned long magic : NetworkFileSystems)
                if (*type == magic) return true;
            return false;
        }
        if ((errno != ENOENT && errno != ENOTDIR) || path == "/" || path == ".") return false;
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        const std::size_t slash = path.find_last_of('/');
        std::string parent =
            slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
        path.swap(parent);
    }
}

}  // namespace

BOOL PathIsNetworkPathW(const char16_t* path) {
    if (!path || !*path) return 0;
    const std::u16string_view text(path);
    if (text.size() >= 2 && IsSeparator(text[0]) && IsSeparator(text[1])) return 1;
    if (text.size() >= 2 && text[1] == u':') {
        const std::string drive = rtl::Utf16ToUtf8(text.substr(0, 2));
        return GetDriveType(drive) == DRIVE_REMOTE ? 1 : 0;
    }
    return OnNetworkFileSystem(rtl::Utf16ToUtf8(text)) ? 1 : 0;
}

DWORD GetFileAttributesW(const char16_t* path) {
    if (!path || !*path) return INVALID_FILE_ATTRIBUTES;
    const std::string name = rtl::Utf16ToUtf8(path);
    DWORD attributes = rtl::FileGetAttr(name);
    if (attributes == INVALID_FILE_ATTRIBUTES) return attributes;
    std::lock_guard<std::mutex> lock(OverridesMutex());
    auto it = Overrides().find(name);
    if (it != Overrides().end() && it->second != 0) {
        attributes |= it->second;
        // Normal means no other bit.
        if (attributes != FILE_ATTRIBUTE_NORMAL) attributes &= ~FILE_ATTRIBUTE_NORMAL;
    }
    return attributes;
}

void SetFileSystemTypeForTests(std::function<std::optional<unsigned long>(const std::string& path)> query) {
    std::lock_guard<std::mutex> lock(FileSystemQueryMutex());
    FileSystemQuery() = std::move(query);
}

void SetFileAttributeOverrides(const std::map<std::string, DWORD>& extraBits) {
    std::lock_guard<std::mutex> lock(OverridesMutex());
    Overrides() = extraBits;
}

}  // namespace win
