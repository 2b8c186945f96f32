/*
 * Seals data for the current user and opens it again, with an installed cipher and a root key kept
 * in a private file. ProtectData and UnprotectData take a copy of the cipher, have RootKey check
 * the folder and read or create the key, and then call the cipher. The key is read from disk each
 * time, so a change to the file's owner or mode counts from the next call. SetDataProtectionCipher
 * must have supplied all three functions before anything can be sealed or opened.
 */
#include "platform/win/DataProtection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/TempFiles.h"
#include "platform/win/KnownFolders.h"

namespace win {

namespace {

constexpr std::string_view BlobMagic{"SVDP\x01", 5};
constexpr std::size_t KeyBytes = 32;
constexpr std::size_t IvBytes = 12;
constexpr std::size_t TagBytes = 16;

std::mutex CipherLock;
TDataProtectionCipher Cipher;

// Returns a copy, so the cipher runs outside the lock and a concurrent replacement does not affect
// a call under way.
TDataProtectionCipher CurrentCipher() {
    std::lock_guard<std::mutex> hold(CipherLock);
    if (!Cipher.Random || !Cipher.Seal || !Cipher.Open)
        throw rtl::Exception("Data protection is not available: no cipher is installed.");
    return Cipher;
}

[[noreturn]] void RaiseNotPrivate(const std::string& path) {
    throw rtl::EOSError(EACCES, "The data protection key \"" + path +
                                    "\" is not private to this user; it is not used.");
}

// The folder exists (made 0700 when missing) and only the user can reach into it.
void CheckKeyFolder(const std::string& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw rtl::EOSError(errno,
                            "Cannot create the folder \"" + folder + "\". " + std::strerror(errno));
    struct stat st {};
    // lstat does not follow links, so a symbolic link in the folder's place fails the directory
    // test wherever it points.
    if (::lstat(folder.c_str(), &st) != 0)
        throw rtl::EOSError(errno,
                            "Cannot read the folder \"" + folder + "\". " + std::strerror(errno));
    // 077 selects the group and other bits: mode 0700 passes, while 0750 leaves 050 and is
    // refused.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        RaiseNotPrivate(folder);
}

// Reads the key; false when the file does not exist.
bool ReadKey(const std::string& path, rtl::SecretBytes& key) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return false;
        if (errno == ELOOP) RaiseNotPrivate(path);
        throw rtl::EOSError(errno, "Cannot open \"" + path + "\". " + std::strerror(errno));
    }
    struct stat st {};
    // Checks the open descriptor, not the path, so the file judged is the one read below even if
    // the path is replaced meanwhile.
    const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                    (st.st_mode & 077) == 0 && st.st_size == static_cast<off_t>(KeyBytes);
    if (!ok) {
        ::close(fd);
        RaiseNotPrivate(path);
    }
    key.resize(KeyBytes);
    std::size_t got = 0;
    // read may deliver fewer bytes than asked for; only end of file or a real error stops the loop
    // early, and the partial key is then cleared.
    while (got < KeyBytes) {
        const ssize_t n = ::read(fd, key.data() + got, KeyBytes - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (got != KeyBytes) {
        key.clear();
        throw rtl::EOSError(EIO, "Cannot read \"" + path + "\".");
    }
    return true;
}

rtl::SecretBytes RootKey(const TDataProtectionCipher& cipher) {
    const std::string path = DataProtectionKeyFile();
    if (path.empty())
        throw rtl::EOSError(ENOENT, "The roaming application-data folder is unknown.");
    CheckKeyFolder(rtl::ExtractFileDir(path));
    rtl::SecretBytes key;
    if (ReadKey(path, key)) return key;
    // First use: a new key, written only where no file exists; a process that made one
    // at the same time wins and its key is read.
    rtl::SecretBytes fresh(KeyBytes);
    cipher.Random(fresh.data(), fresh.size());
    try {
        rtl::WriteNewPrivateFile(
            path, std::string_view(reinterpret_cast<const char*>(fresh.data()), fresh.size()));
    } catch (const rtl::Exception&) {
        if (!ReadKey(path, key)) throw;
        return key;
    }
    // The new key is read back from the file, so it passes the same owner, mode and size checks as
    // an old one.
    if (!ReadKey(path, key)) throw rtl::EOSError(ENOENT, "Cannot read \"" + path + "\".");
    return key;
}

}  // namespace

void SetDataProtectionCipher(TDataProtectionCipher cipher) {
    std::lock_guard<std::mutex> hold(CipherLock);
    Cipher = std::move(cipher);
}

std::string DataProtectionKeyFile() {
    const std::string roaming = KnownFolderPath(CSIDL_APPDATA);
    if (roaming.empty()) return {};
    return rtl::PathJoin(rtl::PathJoin(roaming, "Protect"), "user.key");
}

std::string ProtectData(std::string_view data) {
    const TDataProtectionCipher cipher = CurrentCipher();
    const rtl::SecretBytes key = RootKey(cipher);
    // Each blob needs a fresh IV, since GCM must not use one twice under the same key.
    std::string iv(IvBytes, '\0');
    cipher.Random(reinterpret_cast<std::uint8_t*>(iv.data()), iv.size());
    return std::string(BlobMagic) + iv + cipher.Seal(key, iv, BlobMagic, data);
}

bool UnprotectData(std::string_view blob, rtl::SecretString& data) {
    data.Clear();
    // The shortest blob, that of empty data, has 5 + 12 + 16 = 33 bytes. Anything shorter or with
    // another header is turned down before a cipher or key is needed.
    if (blob.size() < BlobMagic.size() + IvBytes + TagBytes || !blob.starts_with(BlobMagic))
        return false;
    const TDataProtectionCipher cipher = CurrentCipher();
    const rtl::SecretBytes key = RootKey(cipher);
    const std::string_view iv = blob.substr(BlobMagic.size(), IvBytes);
    return cipher.Open(key, iv, BlobMagic, blob.substr(BlobMagic.size() + IvBytes), data);
}

}  // namespace win
