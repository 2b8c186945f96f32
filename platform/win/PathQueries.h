#pragma once
// The shell's network-path test and the file attributes as the platform reports them.
//
// A path is a network path when it is a UNC name ("\\server\share", also written with
// forward slashes), a drive whose drive-table entry is a network drive, or, the Linux
// meaning, a path on a network file system (NFS, SMB/CIFS, AFS, Ceph, 9P). FUSE file
// systems count as local: they are as often local as remote, and cannot be told apart.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace win {

using BOOL = std::int32_t;
using DWORD = std::uint32_t;

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x00000001;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x00000002;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x00000010;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;
constexpr DWORD FILE_ATTRIBUTE_OFFLINE = 0x00001000;
constexpr DWORD FILE_ATTRIBUTE_RECALL_ON_OPEN = 0x00040000;
constexpr DWORD FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS = 0x00400000;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

// Non-zero for a network path (see above); 0 for nullptr, an empty or a local path. A
// path that does not exist is judged by its nearest existing parent folder.
BOOL PathIsNetworkPathW(const char16_t* path);

// Tests: answers in place of statfs which file system (its f_type magic number) holds an
// existing path; nullopt as statfs's ENOENT. An empty function goes back to statfs.
void SetFileSystemTypeForTests(std::function<std::optional<unsigned long>(const std::string& path)> query);

// The attributes of a file or folder (read-only, hidden, directory, else normal);
// INVALID_FILE_ATTRIBUTES when they cannot be read (a missing file). No Linux file system
// has offline or recall-on-access files: those bits come only from the test table.
DWORD GetFileAttributesW(const char16_t* path);

// Tests: bits added to the attributes of these paths (as given to GetFileAttributesW,
// UTF-8); an empty table adds nothing.
void SetFileAttributeOverrides(const std::map<std::string, DWORD>& extraBits);

}  // namespace win
