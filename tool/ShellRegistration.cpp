/*
 * Writes and removes the registry entries that give Explorer the context menu, file icons and
 * thumbnails, working in the user's own classes. RegisterShell drives it: it writes the container
 * type and the menu, then has the icon and thumbnail hooks set or taken back. A hook overwrites
 * values that may belong to other programs, so it first stores the former state under the user's
 * key, and the restoring functions work from that backup alone. The hook and menu functions reach
 * the registry through UserRootKey and ClassesRootKey, which UnregisterAllUsers points at one
 * profile after another to run the same removal for each. NetworkStampsState combines the
 * machine's and the user's choice about network drives, and the menu caption follows it.
 */
#include "tool/ShellRegistration.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

#include "core/Sorvane_IMPL.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Guid.h"
#include "platform/rtl/Strings.h"
#include "platform/vcl/Dialogs.h"
#include "platform/win/Environment.h"
#include "platform/win/ModuleInfo.h"
#include "platform/win/ShellCalls.h"
#include "shell/ShellClassIds.h"
#include "tool/ExplorerRestart.h"
#include "tool/FileCommands.h"

namespace sorvane {

// Spelled out: the registry's own constants may not be initialised yet.
win::HKEY UserRootKey{win::HKEY::TView::Hive, "HKCU", ""};
// Both roots are variables because UnregisterAllUsers redirects them to another user's hive. Code
// that RegisterShell(false) reaches must go through them; a fixed HKEY_CURRENT_USER there would
// change the wrong user's registry.
win::HKEY ClassesRootKey{win::HKEY::TView::Hive, "HKCU", "Software\\Classes"};

namespace {

// Both constants are inclusive indexes, not counts: with 15 types this one is 14 (".pdf") and the
// next is 13 (".ppsm"). Loops and AppliesToFilter therefore compare with <=.
constexpr std::size_t LastMarkableType = MarkableFileTypes.size() - 1;
constexpr std::size_t LastPackageType = MarkableFileTypes.size() - 2;  // all but ".pdf"

constexpr const char* CascadeKey = "*\\shell\\Sorvane";
// Sub-verbs lie below CascadeKey, so deleting that key takes them along. Explorer lists them by
// key name, which is why the names begin with a digit.
constexpr const char* SubVerbsKey = "*\\shell\\Sorvane\\shell\\";
constexpr const char* NetworkVerbKey = "*\\shell\\Sorvane\\shell\\7Network";
constexpr const char* UserChoiceKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\";
constexpr const char* ActiveSetupKey = "Software\\Microsoft\\Active Setup\\Installed Components\\";
// A loaded user hive holds that user's classes too (it stands for NTUSER.DAT and
// UsrClass.dat at once).
constexpr const char* ProfileHiveFile = "/.config/sorvane/registry/HKEY_CURRENT_USER.json";
// The name a hive file gets below HKEY_USERS while it is loaded. It is the same for every profile,
// so one hive has to be unloaded before the next is loaded.
constexpr const char* LoadedUserHive = "Sorvane.User";

// The positions matter: HookProgIdIcon fills its existed array in this order and RestoreProgIdIcon
// reads by index, 0 for the ProgId key, 1 for DefaultIcon, 2 for shellex and 3 for IconHandler.
const char* const IconBackupFlags[] = {"ProgIdKeyExisted", "DefaultIconKeyExisted",
                                       "ShellexKeyExisted", "IconHandlerKeyExisted"};
const char* const ThumbnailBackupFlags[] = {"ClassKeyExisted", "ShellexKeyExisted", "EntryExisted"};

std::string IconHandlerClassId() {
    return rtl::GuidToString(CLSID_SorvaneIconHandler);
}
std::string ThumbnailClassId() {
    return rtl::GuidToString(CLSID_SorvaneThumbnailProvider);
}

// The quotes keep a path with spaces together as one word when arguments are appended to it in a
// command line.
std::string QuotedProgram() {
    return "\"" + RegistrationProgramPath() + "\"";
}

std::string Key(std::string_view a, std::string_view b) {
    return std::string(a) + "\\" + std::string(b);
}

// Opens key from the accessor's root (not from the key it has open).
bool OpenAt(win::TRegistry& reg, const std::string& key, bool canCreate) {
    reg.CloseKey();
    return reg.OpenKey(key, canCreate);
}

// Opens (creating) the key and writes its string values; a key that cannot be opened is
// skipped.
void WriteStrings(win::TRegistry& reg, const std::string& key,
                  std::initializer_list<std::pair<const char*, std::string>> values) {
    if (OpenAt(reg, key, true)) {
        for (const auto& [name, value] : values) reg.WriteString(name, value);
    }
    reg.CloseKey();
}

// An empty value name addresses the key's default value.
void SetDefault(win::TRegistry& reg, const std::string& key, const std::string& value) {
    WriteStrings(reg, key, {{"", value}});
}

void DeleteKeyAt(const win::HKEY& root, const std::string& key) {
    RegistryAt(root)->DeleteKey(key);
}

// The integer flag as the backup holds it: nullopt when absent or of another type.
std::optional<bool> ReadFlag(win::TRegistry& reg, const char* name) {
    // The type is checked first so that a missing flag stays distinct from a stored 0. The
    // restoring functions treat nullopt as an incomplete backup but 0 as "the key did not exist".
    if (reg.GetDataType(name) != win::rdInteger) return std::nullopt;
    return reg.ReadInteger(name) != 0;
}

// Tells "nothing was saved" (nullopt) from a saved empty string. RestoreDefault depends on this:
// an empty string is written back, while nullopt leads to deleting the value or the key.
std::optional<std::string> ReadSaved(win::TRegistry& reg, const char* name) {
    const win::TRegDataType type = reg.GetDataType(name);
    if (type != win::rdString && type != win::rdExpandString) return std::nullopt;
    return reg.ReadString(name);
}

// Writes the flags last: a backup written part-way lacks some of them and then counts
// as missing, so it can never undo a hook that was not made.
void WriteFlags(win::TRegistry& reg, std::span<const char* const> names,
                std::span<const bool> values) {
    for (std::size_t i = 0; i < names.size(); ++i) reg.WriteInteger(names[i], values[i] ? 1 : 0);
}

// Gives a key's default value back: the saved value, else (the key existed) no default
// value, else no key.
void RestoreDefault(win::TRegistry& cls, const std::string& key,
                    const std::optional<std::string>& saved, bool keyExisted) {
    // For a DefaultIcon key: a saved "app.ico" is written back; with nothing saved but the key
    // once present, only the hook's default value goes and other values stay; with neither, the
    // hook created the key and it is deleted. The middle case opens without creating, so a key
    // removed in the meantime does not come back.
    if (saved) {
        SetDefault(cls, key, *saved);
    } else if (keyExisted) {
        if (OpenAt(cls, key, false)) cls.DeleteValue("");
        cls.CloseKey();
    } else {
        cls.CloseKey();
        cls.DeleteKey(key);
    }
}

// Registry key names ignore case, so two spellings of one ProgId must count as the same.
bool SameAsAny(const std::vector<std::string>& list, const std::string& s) {
    return std::any_of(list.begin(), list.end(),
                       [&](const std::string& e) { return rtl::SameText(e, s); });
}

// The user's "NetworkFiles" choice, when it is one.
std::optional<std::int32_t> UserNetworkChoice() {
    // RefreshIconHooks uses this to carry the choice across RegisterIconHandlers, which deletes
    // the key holding it. Only the user's own value is read here, never the machine's, so a
    // machine setting is not copied into the user's key.
    auto user = RegistryAt(UserRootKey);
    if (!user->OpenKeyReadOnly(ShellIconsKey) ||
        user->GetDataType("NetworkFiles") != win::rdInteger)
        return std::nullopt;
    return user->ReadInteger("NetworkFiles");
}

}  // namespace

std::string RegistrationProgramPath() {
    return win::GetModuleFileName(nullptr);
}

std::string RegistrationShellLibraryPath() {
    return rtl::ExtractFilePath(RegistrationProgramPath()) + "libSorvaneShell.so";
}

std::unique_ptr<win::TRegistry> RegistryAt(const win::HKEY& root) {
    auto reg = std::make_unique<win::TRegistry>(win::KEY_ALL_ACCESS);
    reg->SetRootKey(root);
    return reg;
}

// On false, value is left as it was. A caller that reuses a string for a second attempt has to
// clear it first, as RegisterIconHandlers does with its icon.
bool ReadRegString(const win::HKEY& root, const std::string& key, const std::string& name,
                   std::string& value) {
    win::TRegistry reg(win::KEY_READ);
    reg.SetRootKey(root);
    if (!reg.OpenKeyReadOnly(key) || !reg.ValueExists(name)) return false;
    value = reg.ReadString(name);
    return true;
}

// The program the user picked in Explorer wins over the registered default of the type. The second
// lookup goes through HKEY_CLASSES_ROOT, the merged view of user and machine classes. The result
// is empty when neither names a ProgId, and callers then leave the type alone.
std::string CurrentProgId(const std::string& type) {
    std::string progId;
    if (ReadRegString(win::HKEY_CURRENT_USER, UserChoiceKey + type + "\\UserChoice", "ProgId",
                      progId))
        return progId;
    if (ReadRegString(win::HKEY_CLASSES_ROOT, type, "", progId)) return progId;
    return {};
}

// Removes a key only when it has neither subkeys nor values, so entries of other programs survive.
// Callers go from the inner key outwards, because a parent counts as empty only once its child is
// gone. The accessor has no key open afterwards.
void DeleteKeyIfEmpty(win::TRegistry& registry, const std::string& key) {
    registry.CloseKey();
    if (!registry.OpenKeyReadOnly(key)) return;
    const bool empty = !registry.HasSubKeys() && registry.GetValueNames().empty();
    registry.CloseKey();
    if (empty) registry.DeleteKey(key);
}

// Builds an Explorer query; lastIndex is inclusive and capped by the span. With lastIndex 1 the
// markable types give "System.FileExtension:=.docx OR System.FileExtension:=.docm".
std::string AppliesToFilter(std::span<const std::string_view> types, std::size_t lastIndex) {
    std::string filter;
    for (std::size_t i = 0; i <= lastIndex && i < types.size(); ++i) {
        if (i > 0) filter += " OR ";
        filter += "System.FileExtension:=" + std::string(types[i]);
    }
    return filter;
}

// Explorer takes the command line from the default value of the verb's "command" subkey, while
// caption and filter are values of the verb key itself. An empty appliesTo is still written as a
// value, which WriteNetworkVerb has to delete again.
void WriteSubVerb(const std::string& name, const std::string& caption, const std::string& appliesTo,
                  const std::string& command) {
    auto cls = RegistryAt(ClassesRootKey);
    const std::string key = SubVerbsKey + name;
    WriteStrings(*cls, key, {{"MUIVerb", caption}, {"AppliesTo", appliesTo}});
    SetDefault(*cls, key + "\\command", command);
}

// The caption names what a click will do, so it is the opposite of the current state and has to be
// rewritten after each change of that state.
std::string NetworkVerbCaption() {
    bool decided = false;
    return NetworkStampsState(decided) ? "Hide stamps on network drives"
                                       : "Show stamps on network drives";
}

void WriteNetworkVerb() {
    // This call comes first because it creates the key that is opened below without creating. The
    // command has no "%1", since it switches a setting and does not act on the selected file.
    WriteSubVerb("7Network", NetworkVerbCaption(), "", QuotedProgram() + " networkstamps");
    auto cls = RegistryAt(ClassesRootKey);
    if (cls->OpenKey(NetworkVerbKey, false)) {
        cls->DeleteValue("AppliesTo");           // the entry shows for every file
        cls->WriteString("CommandFlags", "32");  // a separator before the entry
    }
}

void DeleteLegacyVerbs() {
    auto cls = RegistryAt(ClassesRootKey);
    cls->DeleteKey("*\\shell\\Sorvane.ExportSVTDF");
    // Only the old verb is deleted outright. Its "shell" key and the type's key go afterwards, in
    // that order and only when empty, since other programs may keep verbs there.
    for (std::string_view type : MarkableFileTypes) {
        const std::string assoc = "SystemFileAssociations\\" + std::string(type);
        cls->DeleteKey(assoc + "\\shell\\Sorvane.Classify");
        DeleteKeyIfEmpty(*cls, assoc + "\\shell");
        DeleteKeyIfEmpty(*cls, assoc);
    }
}

// ---- icon hooks ---------------------------------------------------------------------

void HookProgIdIcon(const std::string& progId) {
    auto user = RegistryAt(UserRootKey);
    auto cls = RegistryAt(ClassesRootKey);
    const std::string backup = ShellIconBackupKey + progId;
    const std::string defaultIcon = Key(progId, "DefaultIcon");
    const std::string iconHandler = Key(progId, "shellex\\IconHandler");

    // A backup counts only when all four flags are readable. If it does, it is left alone: the
    // current values may already be the hook's own, and saving them again would lose the real
    // former state.
    bool complete = user->OpenKeyReadOnly(backup);
    for (const char* flag : IconBackupFlags)
        complete = complete && ReadFlag(*user, flag).has_value();
    user->CloseKey();
    if (!complete) {
        // The first state seen is kept; a backup written part-way describes nothing.
        const bool existed[] = {cls->KeyExists(progId), cls->KeyExists(defaultIcon),
                                cls->KeyExists(Key(progId, "shellex")),
                                cls->KeyExists(iconHandler)};
        std::string formerIcon;
        std::string formerHandler;
        // "%1" and the own handler class are what this hook writes, so they are never saved as a
        // former state; restoring them would put the hook back. A ProgId with DefaultIcon
        // "app.ico" and no shellex key is stored as that string with the flags 1, 1, 0, 0.
        const bool hasIcon =
            ReadRegString(ClassesRootKey, defaultIcon, "", formerIcon) && formerIcon != "%1";
        const bool hasHandler = ReadRegString(ClassesRootKey, iconHandler, "", formerHandler) &&
                                !rtl::SameText(formerHandler, IconHandlerClassId());
        // Clears what a partial backup left, so that an old "DefaultIcon" or "IconHandler" value
        // cannot mix with the new flags.
        user->DeleteKey(backup);
        // Without a backup the hook could never be undone.
        if (!OpenAt(*user, backup, true)) return;
        if (hasIcon) user->WriteString("DefaultIcon", formerIcon);
        if (hasHandler) user->WriteString("IconHandler", formerHandler);
        WriteFlags(*user, IconBackupFlags, existed);
        user->CloseKey();
    }
    SetDefault(*cls, defaultIcon, "%1");  // the icon comes from the handler
    SetDefault(*cls, iconHandler, IconHandlerClassId());
}

// Puts back the state HookProgIdIcon saved, reading the whole backup before it changes anything.
// The backup itself stays; RegisterIconHandlers deletes it with the rest of the "ShellIcons" key
// once all ProgIds are restored.
void RestoreProgIdIcon(const std::string& progId) {
    auto user = RegistryAt(UserRootKey);
    if (!user->OpenKeyReadOnly(ShellIconBackupKey + progId)) return;
    bool existed[4] = {};
    for (std::size_t i = 0; i < 4; ++i) {
        const std::optional<bool> flag = ReadFlag(*user, IconBackupFlags[i]);
        if (!flag) return;  // written part-way: the hook was never made
        existed[i] = *flag;
    }
    const std::optional<std::string> formerIcon = ReadSaved(*user, "DefaultIcon");
    const std::optional<std::string> formerHandler = ReadSaved(*user, "IconHandler");
    user->CloseKey();

    auto cls = RegistryAt(ClassesRootKey);
    RestoreDefault(*cls, Key(progId, "DefaultIcon"), formerIcon, existed[1]);
    RestoreDefault(*cls, Key(progId, "shellex\\IconHandler"), formerHandler, existed[3]);
    // The container keys are handled last, when the values inside them are back. A key the hook
    // created is still kept if another program has since stored something in it.
    if (!existed[2]) DeleteKeyIfEmpty(*cls, Key(progId, "shellex"));
    if (!existed[0]) DeleteKeyIfEmpty(*cls, progId);
}

// Takes back all recorded hooks first, even when turning them on. Registering again thus starts
// from the unhooked state, and the icons read below are the programs' own rather than the "%1" of
// an earlier hook.
void RegisterIconHandlers(bool on) {
    auto user = RegistryAt(UserRootKey);
    if (user->OpenKeyReadOnly(ShellIconsKey)) {
        std::vector<std::string> restored;
        for (const std::string& name : user->GetValueNames()) {
            // The recorded ProgIds are used, not the current ones, because a type may have changed
            // its program since it was hooked. Several types can name one ProgId, which is
            // restored once.
            if (!name.starts_with("ProgId")) continue;
            const std::optional<std::string> progId = ReadSaved(*user, name.c_str());
            if (!progId || progId->empty() || SameAsAny(restored, *progId)) continue;
            restored.push_back(*progId);
            RestoreProgIdIcon(*progId);
        }
        user->CloseKey();
        // With the values and backups goes the user's "NetworkFiles" choice.
        user->DeleteKey(ShellIconsKey);
    }
    if (!on) return;

    std::vector<std::string> hooked;
    for (std::string_view extension : MarkableFileTypes) {
        const std::string type(extension);
        const std::string progId = CurrentProgId(type);
        // Containers get their icon handler directly from RegisterShell, so a markable type
        // assigned to the container's ProgId must not be hooked and later "restored".
        if (progId.empty() || rtl::SameText(progId, ContainerProgId)) continue;
        std::string icon;
        // "%1" means that a handler supplies the icon for each file, so it names no fixed icon to
        // record. The machine's classes are then asked, as the user's entry may merely hide a
        // usable one there.
        if (!ReadRegString(ClassesRootKey, Key(progId, "DefaultIcon"), "", icon) || icon == "%1") {
            icon.clear();
            ReadRegString(win::HKEY_LOCAL_MACHINE, "Software\\Classes\\" + progId + "\\DefaultIcon",
                          "", icon);
        }
        if (icon.empty() || icon == "%1") continue;  // no icon to fall back to: not hooked
        // Without its "ProgId" value a hook could never be restored.
        if (!OpenAt(*user, ShellIconsKey, true)) continue;
        // The values are written per type, the hook is made per ProgId. If ".docx" and ".docm"
        // share one ProgId, both get their "ProgId" and "Icon" values, but HookProgIdIcon runs
        // only for the first.
        user->WriteString("ProgId" + type, progId);
        user->WriteString("Icon" + type, icon);
        user->CloseKey();
        if (SameAsAny(hooked, progId)) continue;
        hooked.push_back(progId);
        HookProgIdIcon(progId);
    }
}

// ---- thumbnail hooks ----------------------------------------------------------------

void HookShellExEntry(const std::string& type, const std::string& interfaceId,
                      const std::string& data) {
    auto user = RegistryAt(UserRootKey);
    auto cls = RegistryAt(ClassesRootKey);
    const std::string shellEx = Key(type, "ShellEx");
    const std::string entry = Key(shellEx, interfaceId);
    // Existence has to be recorded before the SetDefault at the end, which creates all three keys.
    // Unlike the icon hook, this one replaces any earlier backup: RegisterThumbnailProviders has
    // already taken old hooks back, so the state seen here is the former one.
    const bool existed[] = {cls->KeyExists(type), cls->KeyExists(shellEx), cls->KeyExists(entry)};
    std::string former;
    const bool hasFormer = ReadRegString(ClassesRootKey, entry, "", former);

    const std::string backup = std::string(ShellThumbnailsKey) + "\\" + type + "\\" + interfaceId;
    user->DeleteKey(backup);
    if (!OpenAt(*user, backup, true)) return;
    if (hasFormer) user->WriteString("Entry", former);
    WriteFlags(*user, ThumbnailBackupFlags, existed);
    user->CloseKey();
    SetDefault(*cls, entry, data);
}

void BlankExtractImageEntry(const std::string& type) {
    std::string extractor;
    // The lookup uses the merged view, so an extractor registered for the whole machine is found
    // too, while the blank entry goes into the user's classes. Types without an extractor get no
    // entry.
    if (ReadRegString(win::HKEY_CLASSES_ROOT, Key(Key(type, "ShellEx"), IID_IExtractImageText), "",
                      extractor) &&
        !extractor.empty()) {
        // An empty per-user entry hides the older image extractor.
        HookShellExEntry(type, IID_IExtractImageText, "");
    }
}

void RemoveLegacyThumbnailEntry(const std::string& type) {
    const std::string shellEx = Key(type, "ShellEx");
    const std::string entry = Key(shellEx, IID_IThumbnailProviderText);
    std::string provider;
    // The entry is removed only if it still names the old provider class; one that another program
    // has since written stays.
    if (!ReadRegString(ClassesRootKey, entry, "", provider) ||
        !rtl::SameText(provider, rtl::GuidToString(CLSID_SorvaneLegacyThumbnail)))
        return;
    auto cls = RegistryAt(ClassesRootKey);
    cls->DeleteKey(entry);
    DeleteKeyIfEmpty(*cls, shellEx);
    DeleteKeyIfEmpty(*cls, type);
}

namespace {

// Gives a type's hooked entries back. Each entry's backup saw the type as the hooks
// before it had left it (blanking the image extractor creates the type's keys before the
// thumbnail entry is hooked), so the type's own keys existed only when every backup says
// so; they are checked once all entries are back.
void RestoreShellExEntries(win::TRegistry& cls, const std::string& type) {
    const std::string backups = std::string(ShellThumbnailsKey) + "\\" + type;
    auto list = RegistryAt(UserRootKey);
    if (!list->OpenKeyReadOnly(backups)) return;
    const std::string shellEx = Key(type, "ShellEx");
    // Example: the user's classes have no ".docx" key. The backup made while blanking the
    // extractor holds 0, 0, 0, and the thumbnail backup made after it holds 1, 1, 0. Combined with
    // "and", both parent keys count as created by the hooks and go once they are empty.
    bool classExisted = true;
    bool shellExExisted = true;
    bool restored = false;
    for (const std::string& interfaceId : list->GetKeyNames()) {
        auto backup = RegistryAt(UserRootKey);
        if (!backup->OpenKeyReadOnly(Key(backups, interfaceId))) continue;
        bool existed[3] = {};
        bool complete = true;
        for (std::size_t i = 0; i < 3 && complete; ++i) {
            const std::optional<bool> flag = ReadFlag(*backup, ThumbnailBackupFlags[i]);
            complete = flag.has_value();
            existed[i] = flag.value_or(false);
        }
        if (!complete) continue;  // written part-way: the entry was never hooked
        const std::optional<std::string> former = ReadSaved(*backup, "Entry");
        backup->CloseKey();
        // An entry that existed without a default value gets none again, rather than
        // keeping the hooked one.
        RestoreDefault(cls, Key(shellEx, interfaceId), former, existed[2]);
        classExisted = classExisted && existed[0];
        shellExExisted = shellExExisted && existed[1];
        restored = true;
    }
    if (!restored) return;
    if (!shellExExisted) DeleteKeyIfEmpty(cls, shellEx);
    if (!classExisted) DeleteKeyIfEmpty(cls, type);
}

}  // namespace

void RegisterThumbnailProviders(bool on) {
    auto user = RegistryAt(UserRootKey);
    auto cls = RegistryAt(ClassesRootKey);
    if (user->OpenKeyReadOnly(ShellThumbnailsKey)) {
        for (const std::string& type : user->GetKeyNames()) RestoreShellExEntries(*cls, type);
        user->CloseKey();
        user->DeleteKey(ShellThumbnailsKey);
    }

    // Runs after the restore, since a restored entry may itself name the old provider and would
    // otherwise stay behind.
    for (std::string_view type : MarkableFileTypes) RemoveLegacyThumbnailEntry(std::string(type));
    RemoveLegacyThumbnailEntry(ContainerProgId);
    cls->DeleteKey("CLSID\\" + rtl::GuidToString(CLSID_SorvaneLegacyThumbnail));
    if (!on) return;

    // Stops before ".pdf": only the package types get the thumbnail provider. The extractor is
    // blanked before the provider is hooked, the order RestoreShellExEntries allows for.
    for (std::size_t i = 0; i <= LastPackageType; ++i) {
        const std::string type(MarkableFileTypes[i]);
        BlankExtractImageEntry(type);
        HookShellExEntry(type, IID_IThumbnailProviderText, ThumbnailClassId());
    }
}

// ---- the whole registration ---------------------------------------------------------

void RegisterShell(bool reg) {
    auto cls = RegistryAt(ClassesRootKey);
    if (!reg) {
        // Hooks are taken back before the handler classes are deleted, so that no file type is
        // left pointing at a class that is no longer registered.
        RegisterThumbnailProviders(false);
        RegisterIconHandlers(false);
        cls->DeleteKey(CascadeKey);
        DeleteLegacyVerbs();
        cls->DeleteKey(ContainerProgId);
        cls->DeleteKey("CLSID\\" + IconHandlerClassId());
        cls->DeleteKey("CLSID\\" + ThumbnailClassId());
        cls->DeleteKey(std::string("AppUserModelId\\") + NotificationAppId);
        // A ".tdf" another program has taken over stays as it is.
        if (OpenAt(*cls, ".tdf", false) &&
            ReadSaved(*cls, "") == std::optional<std::string>(ContainerProgId))
            cls->DeleteValue("");
        cls->CloseKey();
        win::SHChangeNotify(win::SHCNE_ASSOCCHANGED, win::SHCNF_IDLIST);
        return;
    }

    const std::string program = QuotedProgram();
    const std::string library = RegistrationShellLibraryPath();
    // Without the library beside the program, no handler class is registered and containers show
    // the program's first icon (",0") instead of one chosen per file.
    const bool hasLibrary = rtl::FileExists(library);
    SetDefault(*cls, ".tdf", ContainerProgId);
    SetDefault(*cls, ContainerProgId, "Sorvane SV-TDF container");
    if (hasLibrary) {
        const std::string icon = "CLSID\\" + IconHandlerClassId();
        const std::string thumbnail = "CLSID\\" + ThumbnailClassId();
        SetDefault(*cls, icon, "Sorvane SV-TDF icon handler");
        WriteStrings(*cls, icon + "\\InprocServer32",
                     {{"", library}, {"ThreadingModel", "Apartment"}});
        SetDefault(*cls, thumbnail, "Sorvane classification thumbnail provider");
        WriteStrings(*cls, thumbnail + "\\InprocServer32",
                     {{"", library}, {"ThreadingModel", "Apartment"}});
        SetDefault(*cls, Key(ContainerProgId, "shellex\\IconHandler"), IconHandlerClassId());
        SetDefault(*cls, Key(ContainerProgId, "DefaultIcon"), "%1");
    } else {
        SetDefault(*cls, Key(ContainerProgId, "DefaultIcon"), program + ",0");
    }
    SetDefault(*cls, Key(ContainerProgId, "shell\\open\\command"), program + " open \"%1\"");
    DeleteLegacyVerbs();
    // The empty "SubCommands" value makes Explorer build the submenu from the "shell" key below
    // this one, where WriteSubVerb puts the entries.
    WriteStrings(*cls, CascadeKey,
                 {{"MUIVerb", "Sorvane"}, {"Icon", program + ",0"}, {"SubCommands", ""}});

    const std::string all = AppliesToFilter(MarkableFileTypes, LastMarkableType);
    const std::string withContainers = all + " OR System.FileExtension:=.tdf";
    // Explorer replaces "%1" with the selected file's path; the quotes keep a path with spaces one
    // argument. The word before it selects the tool's command.
    auto command = [&](const char* word) { return program + " " + word + " \"%1\""; };
    WriteSubVerb("1Classify", "Classify File...", all, command("classify"));
    WriteSubVerb("2Export", "Export to TDF...", "NOT System.FileExtension:=.tdf",
                 command("export"));
    WriteSubVerb("3Show", "Show Classification", withContainers, command("show"));
    WriteSubVerb("4Extract", "Export Original File", "System.FileExtension:=.tdf",
                 command("extract"));
    WriteSubVerb("5Assertions", "Show Assertions...", withContainers, command("assertions"));
    WriteSubVerb("5bSign", "Sign Classification (STANAG 4778)",
                 AppliesToFilter(MarkableFileTypes, LastPackageType), command("sign"));
    WriteSubVerb("6Clear", "Clear Classification...", all, command("clear"));

    if (hasLibrary) {
        RegisterIconHandlers(true);
        RegisterThumbnailProviders(true);
        // After the hooks, which take the user's "NetworkFiles" choice with them, so the
        // caption tells the state they leave.
        WriteNetworkVerb();
    } else {
        // Hooks of an earlier registration would point at a handler that is gone.
        RegisterThumbnailProviders(false);
        RegisterIconHandlers(false);
    }
    win::SHChangeNotify(win::SHCNE_ASSOCCHANGED, win::SHCNF_IDLIST);
}

void RefreshIconHooks() {
    auto user = RegistryAt(UserRootKey);
    if (!user->OpenKeyReadOnly(ShellIconsKey)) return;
    for (std::string_view extension : MarkableFileTypes) {
        const std::string type(extension);
        const std::optional<std::string> hooked = ReadSaved(*user, ("ProgId" + type).c_str());
        // A type without a recorded ProgId was not hooked and cannot trigger a refresh. A type
        // that has lost its program does, because an empty ProgId also differs from the recorded
        // one.
        if (!hooked || rtl::SameText(*hooked, CurrentProgId(type))) continue;
        user->CloseKey();
        // Re-hooking recreates the whole "ShellIcons" key; the user's network choice is
        // not part of the hooks and stays.
        const std::optional<std::int32_t> networkChoice = UserNetworkChoice();
        // Redoes the hooks of all types, so the first difference found is enough and the function
        // returns afterwards. The network choice is written back before the menu entry, whose
        // caption is derived from it.
        RegisterIconHandlers(true);
        if (networkChoice && OpenAt(*user, ShellIconsKey, true))
            user->WriteInteger("NetworkFiles", *networkChoice);
        user->CloseKey();
        if (RegistryAt(ClassesRootKey)->KeyExists(NetworkVerbKey)) WriteNetworkVerb();
        win::SHChangeNotify(win::SHCNE_ASSOCCHANGED, win::SHCNF_IDLIST);
        return;
    }
}

// ---- stamps on network drives -------------------------------------------------------

bool NetworkStampsState(bool& decidedByMachine) {
    decidedByMachine = false;
    // The machine's value is asked first and wins; the user's counts only when the machine has no
    // usable one, and without either the stamps are shown. With nothing for the machine and 0 for
    // the user, the result is false and decidedByMachine is false.
    for (const win::HKEY& root : {win::HKEY_LOCAL_MACHINE, win::HKEY_CURRENT_USER}) {
        win::TRegistry reg(win::KEY_READ);
        reg.SetRootKey(root);
        if (!reg.OpenKeyReadOnly(ShellIconsKey) || !reg.ValueExists("NetworkFiles")) continue;
        decidedByMachine = root == win::HKEY_LOCAL_MACHINE;
        if (reg.GetDataType("NetworkFiles") == win::rdInteger) {
            try {
                return reg.ReadInteger("NetworkFiles") != 0;
            } catch (const win::ERegistryException&) {
                // Unreadable: the next root decides.
            }
        }
        // Reached only when the value found was no readable integer; such a value decides nothing,
        // so the claim made above is withdrawn.
        decidedByMachine = false;
    }
    return true;
}

void ToggleNetworkStamps() {
    bool decidedByMachine = false;
    const bool shown = NetworkStampsState(decidedByMachine);
    if (decidedByMachine) {
        vcl::MessageDlg(std::string("Stamps on network drives are ") +
                            (shown ? "shown" : "hidden") + " by your administrator " +
                            "for this computer - this cannot be changed here.",
                        vcl::mtInformation, {vcl::mbOK});
        return;
    }
    const bool nowShown = !shown;
    win::TRegistry reg(win::KEY_WRITE);
    reg.SetRootKey(win::HKEY_CURRENT_USER);
    // The command is this one write: a key that cannot be made must not end in a notice
    // that the switch happened.
    if (!reg.OpenKey(ShellIconsKey, true))
        throw win::ERegistryException(std::string("Failed to create key ") + ShellIconsKey);
    // The new state must be stored before WriteNetworkVerb, which reads it back for the caption.
    // With stamps shown, 0 is written and the entry then offers to show them.
    reg.WriteInteger("NetworkFiles", nowShown ? 1 : 0);
    reg.CloseKey();
    // The entry is rewritten only where the menu is registered; otherwise the switch would create
    // a menu holding this single entry.
    if (RegistryAt(ClassesRootKey)->KeyExists(CascadeKey)) WriteNetworkVerb();
    win::SHChangeNotify(win::SHCNE_ASSOCCHANGED, win::SHCNF_IDLIST);
    RefreshFolderWindows();
    Notify(
        0, "Sorvane",
        nowShown ? "Stamps on network drives are shown." : "Stamps on network drives are hidden.");
}

// ---- all users ----------------------------------------------------------------------

namespace {

// Another user's hive is opened only with full access: without the rights to change it
// (a user who is not root) it is skipped, as it could not be cleaned.
bool CanChange(const std::string& hiveFile) {
    // Also fails for a file that does not exist, so a profile without a hive file is passed over
    // in the same way.
    return ::access(hiveFile.c_str(), R_OK | W_OK) == 0;
}

// One profile's hives while its integration is removed; puts the roots back and
// unloads what it loaded, however the removal ends.
class TProfileHives {
  public:
    explicit TProfileHives(const win::HKEY& classesRoot) : FClassesRoot(classesRoot) {
        FUsers.SetRootKey(win::HKEY_USERS);
    }
    ~TProfileHives() {
        // The roots go back first, so nothing keeps referring to the hive about to be unloaded.
        // The key is closed before UnLoadKey because a hive with open keys cannot be unloaded.
        UserRootKey = win::HKEY_CURRENT_USER;
        ClassesRootKey = FClassesRoot;
        FUsers.CloseKey();
        if (FLoaded) FUsers.UnLoadKey(LoadedUserHive);
    }
    TProfileHives(const TProfileHives&) = delete;
    TProfileHives& operator=(const TProfileHives&) = delete;

    // The hive and classes of a signed-in user, else of the hive file in the profile.
    bool Open(const std::string& sid, const std::string& profile) {
        if (OpenAt(FUsers, "\\" + sid, false)) {
            FUser = FUsers.CurrentKey();
        } else if (!profile.empty() && CanChange(profile + ProfileHiveFile) &&
                   FUsers.LoadKey(LoadedUserHive, profile + ProfileHiveFile)) {
            // Set as soon as the hive is loaded, before its key is opened, so that the destructor
            // unloads it even when that opening fails.
            FLoaded = true;
            if (OpenAt(FUsers, std::string("\\") + LoadedUserHive, false))
                FUser = FUsers.CurrentKey();
        }
        // A signed-in user's classes are a hive of their own, named after the SID with "_Classes"
        // added. A hive loaded from the file holds them below its own root instead, so there the
        // path is extended by "Software\Classes".
        if (OpenAt(FUsers, "\\" + sid + "_Classes", false)) {
            FClasses = FUsers.CurrentKey();
        } else if (FLoaded && FUser) {
            FClasses = *FUser;
            FClasses->Path = FClasses->Path.empty() ? "Software\\Classes"
                                                    : FClasses->Path + "\\Software\\Classes";
        }
        FUsers.CloseKey();
        // Both roots are required: the removal changes the two together, and with one missing it
        // could restore only part of a hook.
        return FUser && FClasses;
    }
    // User and Classes may be called only after Open has returned true; before that the optionals
    // can be empty.
    const win::HKEY& User() const { return *FUser; }
    const win::HKEY& Classes() const { return *FClasses; }

  private:
    win::HKEY FClassesRoot;
    win::TRegistry FUsers{win::KEY_ALL_ACCESS};
    bool FLoaded = false;
    std::optional<win::HKEY> FUser;
    std::optional<win::HKEY> FClasses;
};

}  // namespace

void UnregisterAllUsers() {
    win::EnablePrivilege("SeBackupPrivilege");
    win::EnablePrivilege("SeRestorePrivilege");
    // Copied before the loop, which overwrites the variable; each TProfileHives gets this copy to
    // put back.
    const win::HKEY classesRoot = ClassesRootKey;

    win::TRegistry list(win::KEY_READ);
    list.SetRootKey(win::HKEY_LOCAL_MACHINE);
    if (!list.OpenKeyReadOnly(ProfileListKey)) return;
    for (const std::string& sid : list.GetKeyNames()) {
        // Local and domain accounts, and the local accounts as Linux maps them.
        if (!sid.starts_with("S-1-5-21-") && !sid.starts_with("S-1-22-1-")) continue;
        win::TRegistry profileKey(win::KEY_READ);
        profileKey.SetRootKey(win::HKEY_LOCAL_MACHINE);
        // Stays empty when the list names no folder. Such a user can then be cleaned only if
        // signed in, as there is no hive file to load.
        std::string profile;
        if (profileKey.OpenKeyReadOnly(Key(ProfileListKey, sid)))
            profile = win::ExpandEnvironmentStrings(
                ReadSaved(profileKey, "ProfileImagePath").value_or(""));

        // Lives for one pass of the loop: its destructor resets the roots and frees the shared
        // hive name before the next profile, also when the removal throws.
        TProfileHives hives(classesRoot);
        if (!hives.Open(sid, profile)) continue;  // no rights, or a damaged profile
        UserRootKey = hives.User();
        ClassesRootKey = hives.Classes();
        RegisterShell(false);
        // Active Setup records here that the per-user setup has run for this user. If the record
        // stayed, a later installation of the same version would skip that setup for them.
        DeleteKeyAt(hives.User(), ActiveSetupKey + rtl::GuidToString(SorvanePerUserSetupGuid));
    }
}

}  // namespace sorvane
