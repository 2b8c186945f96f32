#pragma once
// The per-user Explorer registration: the ".tdf" container type and its ProgID, the two
// COM classes of SorvaneShell, the "Sorvane" cascade in every file's context menu, and
// the hooks that put the stamp icon handler and thumbnail provider in front of the file
// types the tool marks. Everything it replaces is backed up first, so that unregistering
// gives the user's former state back, including keys that did not exist before.
//
// The registration is the registry state itself; nothing is kept between commands.
// SorvaneShell reads the values under ShellIconsKey and never writes anything.
//
// Failures: a key that cannot be opened is skipped (with the step that needs it); a value
// that cannot be written raises win::ERegistryException with the registry's text, which
// ends the command.
//
// On Linux the program is the process's own file and SorvaneShell is
// "libSorvaneShell.so" beside it; only our stand-ins read the keys written here.

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/win/Registry.h"
#include "shell/ShellIconHandler.h"

namespace sorvane {

// The two roots every routine here works under. UserRootKey is HKEY_CURRENT_USER, or
// during UnregisterAllUsers another user's hive; ClassesRootKey is the user's own
// classes (HKEY_CURRENT_USER\Software\Classes, not the merged view), or during
// UnregisterAllUsers another user's classes.
extern win::HKEY UserRootKey;
extern win::HKEY ClassesRootKey;

// Below UserRootKey, ShellIconsKey (the key SorvaneShell reads, shell/ShellIconHandler.h)
// holds "ProgId" + type (the ProgID hooked for the type), "Icon" + type (that ProgID's
// icon location before the hook) and "NetworkFiles" (the user's choice of stamps on
// network drives, 1 shown, 0 hidden; HKEY_LOCAL_MACHINE's value wins).
// + ProgID: which of the ProgID's per-user keys existed before the hook, and their
// former default values.
inline constexpr const char* ShellIconBackupKey = "Software\\Sorvane\\ShellIcons\\Backup\\";
// + "\" + type + "\" + interface id: the same for a type's "ShellEx" entry.
inline constexpr const char* ShellThumbnailsKey = "Software\\Sorvane\\ShellThumbnails";

inline constexpr const char* ContainerProgId = "Sorvane.SVTDF";
inline constexpr const char* ProfileListKey =
    "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";

// The platform's interface ids, as "ShellEx" entry names.
inline constexpr const char* IID_IThumbnailProviderText = "{E357FCCD-A995-4576-B01F-234630154E96}";
inline constexpr const char* IID_IExtractImageText = "{BB2E617C-0920-11D1-9A0B-00C04FC2D6C1}";

// Writes (true) or removes (false) the whole per-user integration under the two roots.
// Registering again first restores every earlier hook, so the backups always describe
// the state before the first registration. Without SorvaneShell beside the program the
// container gets the program's icon and no COM class, network sub-command or hook is
// written (earlier hooks are restored). Removing does not need SorvaneShell.
void RegisterShell(bool reg);

// Removes the integration from every profile of the machine's profile list whose hives
// open with full access (a signed-in user's) or load from the profile folder; the others
// are skipped without a word. The roots are the current user's again afterwards, also
// when a profile raised (the exception then passes on).
void UnregisterAllUsers();

// Before a file command: when the ProgID of a hooked type changed since it was hooked,
// hooks the types again (the user's "NetworkFiles" choice and the network sub-command's
// caption are kept) and tells the shell.
void RefreshIconHooks();

// The "networkstamps" command: switches the user's "NetworkFiles" choice, or says that
// the administrator's machine value decides.
void ToggleNetworkStamps();

// Whether stamps on network drives are shown: the first of HKEY_LOCAL_MACHINE and
// HKEY_CURRENT_USER whose "NetworkFiles" reads as an integer decides, else shown.
bool NetworkStampsState(bool& decidedByMachine);

// Restore every earlier hook from its backup, then (on) hook the current ProgIDs again.
void RegisterIconHandlers(bool on);
void RegisterThumbnailProviders(bool on);

// ---- supporting routines ----

// A registry accessor with that root and full access.
std::unique_ptr<win::TRegistry> RegistryAt(const win::HKEY& root);
// Opens the key read-only; true when the value exists (and is read into value). A value
// that is no string raises.
bool ReadRegString(const win::HKEY& root, const std::string& key, const std::string& name,
                   std::string& value);
// The user's choice of program for the type, else the merged classes' default of the
// type; '' when neither exists.
std::string CurrentProgId(const std::string& type);
void HookProgIdIcon(const std::string& progId);
void RestoreProgIdIcon(const std::string& progId);
void HookShellExEntry(const std::string& type, const std::string& interfaceId,
                      const std::string& data);
void BlankExtractImageEntry(const std::string& type);
void RemoveLegacyThumbnailEntry(const std::string& type);
// Deletes the key under the accessor's root when it has no subkeys and no values.
void DeleteKeyIfEmpty(win::TRegistry& registry, const std::string& key);
void DeleteLegacyVerbs();
// "System.FileExtension:=" + type for types[0..lastIndex], joined by " OR ".
std::string AppliesToFilter(std::span<const std::string_view> types, std::size_t lastIndex);
void WriteSubVerb(const std::string& name, const std::string& caption, const std::string& appliesTo,
                  const std::string& command);
std::string NetworkVerbCaption();
void WriteNetworkVerb();

// The program (the process's own file) and SorvaneShell beside it.
std::string RegistrationProgramPath();
std::string RegistrationShellLibraryPath();

}  // namespace sorvane
