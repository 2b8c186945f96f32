#pragma once
// The registry, shaped like the class library's registry class.
//
// HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE are hives kept one file each, so that every
// process of the user (the tool, the Office processes, SorvaneShell) sees one state:
// $SORVANE_REGISTRY/HKEY_CURRENT_USER.json and .../HKEY_LOCAL_MACHINE.json, else
// $XDG_CONFIG_HOME/sorvane/registry (~/.config/sorvane/registry) for the user hive and
// /etc/sorvane/registry for the machine hive. A change is written whole under an
// exclusive lock; readers see the newest file. A damaged hive file is refused (every
// use of that hive raises) and never overwritten.
//
// HKEY_CLASSES_ROOT is the merged view of HKCU\Software\Classes over
// HKLM\Software\Classes: a per-user value hides the machine's, also when it is empty.
// Changes made through it go to the per-user key when that key exists, else to the
// machine's (a new key is created there).
//
// HKEY_USERS holds the current user's hive under its SID, its classes under
// SID + "_Classes", and the hives loaded from files with LoadKey.
//
// HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows NT\CurrentVersion\ProfileList, when the
// machine hive has no such key, is answered read-only from the local accounts: the
// current user and every regular user (uid 1000 to 60000) whose home folder exists, each
// a subkey "S-1-22-1-<uid>" with "ProfileImagePath" (REG_EXPAND_SZ) the home folder. The
// answer shows at that key and below, not in listings of its parents; its keys and values
// cannot be changed, and creating the key ProfileList itself gives the machine a list of
// its own, which then replaces the answer.
//
// Key and value names are compared without regard to case and keep the spelling they
// were created with. The empty value name is the key's default value.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/rtl/Exceptions.h"

namespace win {

class ERegistryException : public rtl::Exception {
public:
    using Exception::Exception;
};

// A key: a root view and a path below it. The four roots below are the predefined keys;
// TRegistry::CurrentKey gives the key it has open, which may serve as another root.
struct HKEY {
    enum class TView : std::uint8_t { Hive, Classes, Users };
    TView View = TView::Hive;
    std::string Hive;  // the hive of a Hive view: "HKCU", "HKLM" or "HKU\" + loaded name
    std::string Path;  // below the view's root, parts separated by '\'
    bool operator==(const HKEY&) const = default;
};

extern const HKEY HKEY_CURRENT_USER;
extern const HKEY HKEY_LOCAL_MACHINE;
extern const HKEY HKEY_CLASSES_ROOT;
extern const HKEY HKEY_USERS;

// Access rights of an opened key; only the read/write distinction matters here.
constexpr std::uint32_t KEY_QUERY_VALUE = 0x0001;
constexpr std::uint32_t KEY_SET_VALUE = 0x0002;
constexpr std::uint32_t KEY_CREATE_SUB_KEY = 0x0004;
constexpr std::uint32_t KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr std::uint32_t KEY_READ = 0x20019;
constexpr std::uint32_t KEY_WRITE = 0x20006;
constexpr std::uint32_t KEY_ALL_ACCESS = 0xF003F;

enum TRegDataType { rdUnknown, rdString, rdExpandString, rdInteger, rdBinary, rdMultiString };

struct TRegValue;

class TRegistry {
public:
    explicit TRegistry(std::uint32_t access = KEY_ALL_ACCESS);
    ~TRegistry();
    TRegistry(const TRegistry&) = delete;
    TRegistry& operator=(const TRegistry&) = delete;

    // Setting the root closes the open key.
    const HKEY& RootKey() const { return FRootKey; }
    void SetRootKey(const HKEY& root);
    std::uint32_t Access() const { return FAccess; }
    void SetAccess(std::uint32_t access) { FAccess = access; }

    // Keys are relative to the open key, or to the root when none is open or the name
    // starts with '\'.
    bool OpenKey(const std::string& key, bool canCreate);  // with Access()
    bool OpenKeyReadOnly(const std::string& key);
    bool CreateKey(const std::string& key);  // raises when the key cannot be created
    bool KeyExists(const std::string& key);
    bool DeleteKey(const std::string& key);  // with all its subkeys; false when missing
    void CloseKey();

    bool HasCurrentKey() const { return FOpen; }
    HKEY CurrentKey() const;  // the open key (the root when none is open)
    const std::string& CurrentPath() const { return FCurrentPath; }

    bool ValueExists(const std::string& name);
    TRegDataType GetDataType(const std::string& name);  // rdUnknown when missing
    bool DeleteValue(const std::string& name);
    std::vector<std::string> GetValueNames();  // in the order they were created
    std::vector<std::string> GetKeyNames();    // sorted without regard to case
    bool HasSubKeys();

    // Reads raise ERegistryException for a value of another type. A missing string,
    // binary or multi-string value reads as empty; a missing integer raises.
    std::string ReadString(const std::string& name);  // REG_SZ or REG_EXPAND_SZ, unexpanded
    std::string ReadExpandString(const std::string& name);
    std::int32_t ReadInteger(const std::string& name);  // REG_DWORD
    std::vector<std::uint8_t> ReadBinaryData(const std::string& name);
    std::vector<std::string> ReadMultiString(const std::string& name);

    // Writes raise ERegistryException when the value cannot be written.
    void WriteString(const std::string& name, const std::string& value);
    void WriteExpandString(const std::string& name, const std::string& value);
    void WriteInteger(const std::string& name, std::int32_t value);
    void WriteBinaryData(const std::string& name, std::span<const std::uint8_t> value);
    void WriteMultiString(const std::string& name, const std::vector<std::string>& value);

    // Hive files. LoadKey mounts the hive of a file under HKEY_USERS (the root must be
    // HKEY_USERS) as key; it stays backed by that file until UnLoadKey. SaveKey writes
    // the key and everything below it to a new hive file.
    bool LoadKey(const std::string& key, const std::string& fileName);
    bool UnLoadKey(const std::string& key);
    bool SaveKey(const std::string& key, const std::string& fileName);

private:
    HKEY FRootKey;
    std::uint32_t FAccess;
    bool FOpen = false;
    bool FOpenWritable = false;
    HKEY FCurrentKey;
    std::string FCurrentPath;

    HKEY KeyFor(const std::string& key) const;
    std::string PathFor(const std::string& key) const;
    bool Open(const std::string& key, bool canCreate, bool writable);
    void PutValue(const TRegValue& value);
};

// Test support -----------------------------------------------------------------------

// Keeps HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE in memory from now on, starting empty
// (their files are neither read nor written). Hives loaded with LoadKey stay files.
void UseInMemoryRegistry();

// Refuses (true) or allows again every change below a root: HKEY_CURRENT_USER,
// HKEY_LOCAL_MACHINE, or a key naming a loaded hive.
void SetRegistryWriteDenied(const HKEY& root, bool denied);

// Failure injection: the hook sees each operation before it runs and makes it fail by
// returning true. It runs with the registry locked and must not use the registry.
struct TRegistryOperation {
    enum class TKind { Open, Read, Write, Delete };
    TKind Kind;
    std::string Hive;       // "HKCU", "HKLM" or "HKU\" + loaded name
    std::string Path;       // the key below the hive
    std::string ValueName;  // for value reads, writes and deletions
};
void SetRegistryFault(std::function<bool(const TRegistryOperation&)> fault);

// The file that keeps a root's hive ('' in memory).
std::string RegistryHiveFile(const HKEY& root);

// A sorted text of the key and everything below it, one key per line with its values
// indented below it.
std::string RegistryDump(const HKEY& key);

}  // namespace win
