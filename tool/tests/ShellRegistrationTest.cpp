/*
 * Tests how the tool hooks itself into the user's shell registry, undoes those hooks and switches
 * the stamps on network drives. Most tests seed keys with Put, call RegisterShell,
 * ToggleNetworkStamps, RefreshIconHooks or UnregisterAllUsers, then read single values back
 * through Get or compare whole registry dumps taken before and after. The fixture supplies an
 * empty program file and shell library, and the presence of that library decides whether icons and
 * thumbnails are hooked. Fault handlers, the program path and the root keys are shared by the
 * whole process, so they have to be put back. AllUsersTest builds on the same fixture with a list
 * of profiles and their hive files.
 */
#include "tool/ShellRegistration.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/rtl/Files.h"
#include "platform/rtl/Guid.h"
#include "platform/rtl/Strings.h"
#include "platform/vcl/Dialogs.h"
#include "platform/win/CallRecorder.h"
#include "platform/win/ModuleInfo.h"
#include "platform/win/ProcessIdentity.h"
#include "platform/win/Registry.h"
#include "shell/ShellClassIds.h"
#include "testkit/ModuleKit.h"
#include "testkit/ShellStandIn.h"

namespace {

using win::HKEY_CURRENT_USER;
using win::HKEY_LOCAL_MACHINE;

// Keys passed with these roots are relative to Software\Classes. Registry faults and dumps show
// the path from the top of the hive instead, so ".docx" here is "Software\Classes\.docx" there.
const win::HKEY UserClasses{win::HKEY::TView::Hive, "HKCU", "Software\\Classes"};
const win::HKEY MachineClasses{win::HKEY::TView::Hive, "HKLM", "Software\\Classes"};

const std::string IconClsid = rtl::GuidToString(sorvane::CLSID_SorvaneIconHandler);
const std::string ThumbClsid = rtl::GuidToString(sorvane::CLSID_SorvaneThumbnailProvider);
const std::string LegacyClsid = rtl::GuidToString(sorvane::CLSID_SorvaneLegacyThumbnail);
// Starts with a backslash because it is appended to an extension or a ProgID: ".docx" + ThumbEntry
// is the thumbnail entry of .docx.
const std::string ThumbEntry = std::string("\\ShellEx\\") + sorvane::IID_IThumbnailProviderText;
const std::string ExtractEntry = std::string("\\ShellEx\\") + sorvane::IID_IExtractImageText;
// A handler that belongs to the user and not to the tool. It differs from IconClsid, so a test can
// tell a restored handler from one that is still hooked.
const std::string OwnHandler = "{11111111-2222-3333-4444-555555555555}";
const std::string Icons = sorvane::ShellIconsKey;
const std::string Backup = sorvane::ShellIconBackupKey;
const std::string Thumbnails = sorvane::ShellThumbnailsKey;
// Ends with a backslash so that a sub-command's key name can follow directly. The number in names
// such as "1Classify" is part of the key.
const std::string Verbs = "*\\shell\\Sorvane\\shell\\";

using TData = std::variant<std::string, std::int32_t>;

// Creates the key when it is missing, and an empty name writes its default value. The type held by
// data decides between a string and an integer value. A failed ASSERT leaves only this function,
// so the calling test goes on with its next line.
void Put(const win::HKEY& root, const std::string& key, const std::string& name,
         const TData& data) {
    win::TRegistry reg;
    reg.SetRootKey(root);
    ASSERT_TRUE(reg.OpenKey(key, true)) << key;
    if (const auto* text = std::get_if<std::string>(&data))
        reg.WriteString(name, *text);
    else
        reg.WriteInteger(name, std::get<std::int32_t>(data));
}

// A value as text: strings as they are, integers as "#n"; "<no key>", "<no value>".
std::string Get(const win::HKEY& root, const std::string& key, const std::string& name) {
    win::TRegistry reg(win::KEY_READ);
    reg.SetRootKey(root);
    // The three misses are kept apart on purpose: a missing key, a key without the value and an
    // existing empty string give "<no key>", "<no value>" and "". Several tests depend on which
    // one remains after unregistering.
    if (!reg.OpenKeyReadOnly(key)) return "<no key>";
    if (!reg.ValueExists(name)) return "<no value>";
    // The "#" keeps types visible in a comparison: an integer 1 reads "#1", while the string "1"
    // reads "1".
    if (reg.GetDataType(name) == win::rdInteger) return "#" + std::to_string(reg.ReadInteger(name));
    return reg.ReadString(name);
}

bool Exists(const win::HKEY& root, const std::string& key) {
    win::TRegistry reg(win::KEY_READ);
    reg.SetRootKey(root);
    return reg.KeyExists(key);
}

void Delete(const win::HKEY& root, const std::string& key) {
    win::TRegistry reg;
    reg.SetRootKey(root);
    reg.DeleteKey(key);
}

std::string UserDump() {
    return win::RegistryDump(HKEY_CURRENT_USER);
}

// Works on its own copy of root, so constants such as UserClasses stay as they are.
// Below(UserClasses, "*\\shell\\Sorvane") has the path "Software\Classes\*\shell\Sorvane".
win::HKEY Below(win::HKEY root, const std::string& path) {
    root.Path = root.Path.empty() ? path : root.Path + "\\" + path;
    return root;
}

// Unregistering may leave the parents of what it deleted, empty ("CLSID", ".tdf",
// "Software\Sorvane" ...). They go here, so that the rest can be compared with the
// state before; one that is not empty stays and shows in the comparison.
void DropEmptyLeftovers(const win::HKEY& hive = HKEY_CURRENT_USER) {
    const win::HKEY classes = Below(hive, "Software\\Classes");
    // Children stand before their parents: "*\shell" has to go before "*" can count as empty, and
    // "Installed Components" before "Active Setup".
    const std::pair<win::HKEY, const char*> leftovers[] = {
        {classes, ".tdf"},
        {classes, "CLSID"},
        {classes, "*\\shell"},
        {classes, "*"},
        {classes, "AppUserModelId"},
        {hive, "Software\\Sorvane"},
        {hive, "Software\\Microsoft\\Active Setup\\Installed Components"},
        {hive, "Software\\Microsoft\\Active Setup"},
    };
    for (const auto& [root, key] : leftovers) {
        win::TRegistry reg(win::KEY_READ);
        reg.SetRootKey(root);
        // A key is kept when it holds a value or a subkey. After AwkwardPreState "*\shell" still
        // contains the user's "Other" verb, so both it and "*" survive.
        if (!reg.OpenKeyReadOnly(key) || !reg.GetValueNames().empty() || reg.HasSubKeys()) continue;
        reg.CloseKey();
        Delete(root, key);
    }
}

// The state unregistering gives back after AwkwardPreState: all of it but the per-user
// "%1", which cannot be told from an earlier hook of ours.
std::string Restored(std::string dump) {
    // Removes only the value line and leaves the key's header, because unregistering keeps the
    // DefaultIcon key that was there before. A dump without this exact pair of lines comes back
    // unchanged, so the function can be applied to any state.
    const std::string key = "[Software\\Classes\\Excel.Sheet.12\\DefaultIcon]\n";
    const std::string::size_type at = dump.find(key + "  @ = REG_SZ \"%1\"\n");
    if (at != std::string::npos)
        dump.erase(at + key.size(), std::string("  @ = REG_SZ \"%1\"\n").size());
    return dump;
}

// Each test gets a fresh fixture object. Whether the shell library is present is part of the
// setup, and tests that need it gone unlink it themselves.
class ShellRegistrationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        rtl::ForceDirectories(Kit.ScratchPath("bin"));
        Program = Kit.ScratchPath("bin/SorvaneTool");
        Library = Kit.ScratchPath("bin/libSorvaneShell.so");
        // Empty files are enough, since the tests depend on the library's presence and on the two
        // paths, not on contents. Both lie in the same directory, and the registered
        // InprocServer32 path is expected to equal Library.
        rtl::WriteFileAtomic(Program, "");
        rtl::WriteFileAtomic(Library, "");
        win::SetProgramPathForTests(Program);
        // The program path as it appears at the start of the registered commands and icon values,
        // for example Quoted + " open \"%1\"".
        Quoted = "\"" + Program + "\"";
    }
    void TearDown() override {
        // A fault handler may capture a test's locals by reference, so it must not outlive the
        // test. This also covers a test that an ASSERT ended before it removed its handler.
        win::SetRegistryFault(nullptr);
        win::SetProgramPathForTests("");
    }

    // The shapes a real desktop has that a registration must not trip over.
    static void AwkwardPreState() {
        // A ProgID known only to the machine, shared by two types.
        Put(MachineClasses, ".docx", "", std::string("Word.Document.12"));
        // .docm has no icon of its own and reaches one only through the ProgID it shares with
        // .docx. Both types therefore have to record "C:\Office\word.exe,1" from a single key.
        Put(MachineClasses, ".docm", "", std::string("Word.Document.12"));
        Put(MachineClasses, "Word.Document.12\\DefaultIcon", "",
            std::string("C:\\Office\\word.exe,1"));
        // A per-user "DefaultIcon" of "%1" with an icon handler of the user's own, and an
        // older image extractor only the machine knows.
        Put(MachineClasses, ".xlsx", "", std::string("Excel.Sheet.12"));
        Put(MachineClasses, "Excel.Sheet.12\\DefaultIcon", "", std::string("excel.exe,0"));
        // The machine's entry must stay untouched. Registration is expected to cover it with an
        // empty per-user value, which goes away again on unregistering.
        Put(MachineClasses, ".xlsx" + ExtractEntry, "",
            std::string("{0B0B0B0B-0000-0000-0000-000000000001}"));
        Put(UserClasses, "Excel.Sheet.12", "", std::string("My sheets"));
        Put(UserClasses, "Excel.Sheet.12\\DefaultIcon", "", std::string("%1"));
        Put(UserClasses, "Excel.Sheet.12\\shellex\\IconHandler", "", OwnHandler);
        // The user's choice of program beside the merged classes' default.
        Put(MachineClasses, ".pdf", "", std::string("Machine.Pdf"));
        Put(MachineClasses, "Machine.Pdf\\DefaultIcon", "", std::string("machine-pdf.ico"));
        // This choice has to win over Machine.Pdf, so the icon recorded for .pdf is "acro.exe,2"
        // and not "machine-pdf.ico".
        Put(HKEY_CURRENT_USER,
            "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\.pdf\\UserChoice",
            "ProgId", std::string("Acro.Document"));
        Put(UserClasses, "Acro.Document\\DefaultIcon", "", std::string("acro.exe,2"));
        // A ProgID without an icon anywhere.
        Put(MachineClasses, ".pptx", "", std::string("PowerPoint.Show.12"));
        // "ShellEx" without the entry, and an entry without a default value.
        Put(UserClasses, ".docx\\ShellEx\\{8895B1C6-B41F-4C1C-A562-0D564250836F}", "",
            std::string("{0C0C0C0C-0000-0000-0000-000000000002}"));
        // The key exists but has no default value, only "Note". Unregistering has to take back its
        // own default value without deleting the key or the note.
        Put(UserClasses, ".dotx" + ThumbEntry, "Note", std::string("the user's"));
        // A verb of the user's own beside the cascade.
        Put(UserClasses, "*\\shell\\Other\\command", "", std::string("other \"%1\""));
    }

    // Counts from the start of the test and is not reset by a fresh registry. Tests therefore
    // expect running totals or compare with a count taken earlier.
    std::size_t AssocChanges() const {
        std::size_t n = 0;
        for (const win::TRecordedCall& c : Calls.Calls())
            n += c.Name == "SHChangeNotify" && c.Args == std::vector<std::string>{"134217728", "0"};
        return n;
    }

    testkit::TModuleKit Kit;
    // Constructed after Kit and so destroyed before it. It collects the system calls that
    // AssocChanges and the privilege check look through.
    win::TCallRecorder Calls;
    std::string Program;
    std::string Library;
    std::string Quoted;
};

TEST_F(ShellRegistrationTest,
       RegisteringTwiceIsRegisteringOnceAndUnregisteringGivesEverythingBack) {
    AwkwardPreState();
    // Taken after the awkward state is in place and before any registration, so this is the state
    // that unregistering has to give back. The machine's dump is compared as well, since per-user
    // registration must leave HKLM alone.
    const std::string before = UserDump();
    const std::string machine = win::RegistryDump(HKEY_LOCAL_MACHINE);

    sorvane::RegisterShell(true);
    const std::string once = UserDump();
    EXPECT_EQ(AssocChanges(), 1u);

    // What the extension reads, and the backups of the first state.
    EXPECT_EQ(Get(HKEY_CURRENT_USER, Icons, "ProgId.docx"), "Word.Document.12");
    EXPECT_EQ(Get(HKEY_CURRENT_USER, Icons, "Icon.docm"), "C:\\Office\\word.exe,1");
    EXPECT_EQ(Get(HKEY_CURRENT_USER, Icons, "Icon.xlsx"),
              "excel.exe,0");  // the machine's, past "%1"
    EXPECT_EQ(Get(HKEY_CURRENT_USER, Icons, "ProgId.pdf"), "Acro.Document");
    EXPECT_EQ(Get(HKEY_CURRENT_USER, Icons, "Icon.pdf"), "acro.exe,2");
    // PowerPoint.Show.12 has no icon anywhere, so nothing is recorded for .pptx. The key itself
    // exists because other types were hooked, hence "<no value>" and not "<no key>".
    EXPECT_EQ(Get(HKEY_CURRENT_USER, Icons, "ProgId.pptx"), "<no value>");
    EXPECT_EQ(Get(HKEY_CURRENT_USER, Backup + "Excel.Sheet.12", "IconHandler"), OwnHandler);
    // The user's own "%1" is not saved as an icon. The same key also backs up the user's icon
    // handler, which is a real value and must return.
    EXPECT_EQ(Get(HKEY_CURRENT_USER, Backup + "Excel.Sheet.12", "DefaultIcon"), "<no value>");
    EXPECT_EQ(Get(HKEY_CURRENT_USER, Backup + "Acro.Document", "DefaultIcon"), "acro.exe,2");
    // Acro.Document had a DefaultIcon but no shellex key, so the backup notes 0 and unregistering
    // may remove shellex altogether. A 1 tells it to leave the key standing.
    EXPECT_EQ(Get(HKEY_CURRENT_USER, Backup + "Acro.Document", "ShellexKeyExisted"), "#0");
    // Word.Document.12 was known only to the machine. Its per-user key exists because of the hook,
    // and the 0 lets unregistering delete it whole.
    EXPECT_EQ(Get(HKEY_CURRENT_USER, Backup + "Word.Document.12", "ProgIdKeyExisted"), "#0");
    EXPECT_EQ(Get(UserClasses, "Word.Document.12\\DefaultIcon", ""), "%1");
    EXPECT_EQ(Get(UserClasses, "Excel.Sheet.12\\shellex\\IconHandler", ""), IconClsid);
    EXPECT_EQ(Get(UserClasses, ".xlsx" + ExtractEntry, ""), "");  // hides the older extractor
    EXPECT_EQ(Get(UserClasses, ".docx" + ThumbEntry, ""), ThumbClsid);
    // .pdf gets the icon hook but no thumbnail entry.
    EXPECT_EQ(Get(UserClasses, ".pdf" + ThumbEntry, ""), "<no key>");
    // The user already had another extension under .docx\ShellEx, so that key is marked 1, while
    // the thumbnail entry in it was new and is marked 0. Undoing therefore removes the entry and
    // keeps the user's other one.
    EXPECT_EQ(Get(HKEY_CURRENT_USER, Thumbnails + "\\.docx\\" + sorvane::IID_IThumbnailProviderText,
                  "ShellexKeyExisted"),
              "#1");
    EXPECT_EQ(Get(HKEY_CURRENT_USER, Thumbnails + "\\.docx\\" + sorvane::IID_IThumbnailProviderText,
                  "EntryExisted"),
              "#0");

    sorvane::RegisterShell(true);
    // The second run finds its own hooks in place. If it backed them up as the user's state, "%1"
    // would replace "acro.exe,2" in the backup and this comparison would fail.
    EXPECT_EQ(UserDump(), once);
    EXPECT_EQ(win::RegistryDump(HKEY_LOCAL_MACHINE), machine);

    sorvane::RegisterShell(false);
    // Two registrations and one unregistration send one notification each.
    EXPECT_EQ(AssocChanges(), 3u);
    EXPECT_EQ(Get(UserClasses, ".dotx" + ThumbEntry, ""), "<no value>");
    // The key was the user's and stays, but "%1" is gone, which is the one difference that
    // Restored takes out of the dump.
    EXPECT_EQ(Get(UserClasses, "Excel.Sheet.12\\DefaultIcon", ""), "<no value>");
    DropEmptyLeftovers();
    EXPECT_EQ(UserDump(), Restored(before));
    EXPECT_EQ(win::RegistryDump(HKEY_LOCAL_MACHINE), machine);
}

// The situations the registration must get right, each from a fresh registry: what
// happens to register them, and what unregistering leaves.
struct TEdgeCase {
    const char* What;
    std::function<void()> Before;
    std::function<void()> AfterRegister;
    std::function<void()> AfterUnregister = [] {};
};

TEST_F(ShellRegistrationTest, EdgeCases) {
    // The filter is compared as exact text, so the order of the extensions and the single spaces
    // around OR matter. The two pieces below begin with " OR " so that they can be appended.
    const std::string all =
        "System.FileExtension:=.docx OR System.FileExtension:=.docm OR System.FileExtension:=.dotx "
        "OR "
        "System.FileExtension:=.dotm OR System.FileExtension:=.xlsx OR System.FileExtension:=.xlsm "
        "OR "
        "System.FileExtension:=.xltx OR System.FileExtension:=.xltm OR System.FileExtension:=.pptx "
        "OR "
        "System.FileExtension:=.pptm OR System.FileExtension:=.potx OR System.FileExtension:=.potm "
        "OR "
        "System.FileExtension:=.ppsx OR System.FileExtension:=.ppsm";
    const std::string pdf = " OR System.FileExtension:=.pdf";
    const std::string tdf = " OR System.FileExtension:=.tdf";
    // Declared outside the cases because one lambda counts into it and another reads it after
    // registering. Both capture it by reference.
    std::size_t backupWrites = 0;

    const std::vector<TEdgeCase> cases{
        {.What = "a per-user DefaultIcon of %1 is no backup value, and stays without one",
         .Before =
             [] {
                 Put(MachineClasses, ".xlsx", "", std::string("Excel.Sheet.12"));
                 Put(MachineClasses, "Excel.Sheet.12\\DefaultIcon", "", std::string("excel.exe,0"));
                 Put(UserClasses, "Excel.Sheet.12\\DefaultIcon", "", std::string("%1"));
             },
         .AfterRegister =
             [] {
                 // The key existed, so it has to outlive unregistering, yet there is no value to
                 // put back. That is why the case ends with "<no value>" and not "<no key>".
                 EXPECT_EQ(
                     Get(HKEY_CURRENT_USER, Backup + "Excel.Sheet.12", "DefaultIconKeyExisted"),
                     "#1");
                 EXPECT_EQ(Get(HKEY_CURRENT_USER, Backup + "Excel.Sheet.12", "DefaultIcon"),
                           "<no value>");
             },
         .AfterUnregister =
             [] { EXPECT_EQ(Get(UserClasses, "Excel.Sheet.12\\DefaultIcon", ""), "<no value>"); }},
        {.What = "a ProgID with no icon anywhere is not hooked",
         .Before =
             [] {
                 Put(MachineClasses, ".pptx", "", std::string("PowerPoint.Show.12"));
                 // .pptm gets its ProgID from the user's choice alone and .pptx from the machine's
                 // classes. Neither ProgID has an icon, so both ways of finding one are covered.
                 Put(HKEY_CURRENT_USER,
                     "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\."
                     "pptm\\UserChoice",
                     "ProgId", std::string("Chosen.Show"));
             },
         .AfterRegister =
             [] {
                 // No type in this case has an icon to hook, so even the key that would hold the
                 // records is not created.
                 EXPECT_EQ(Get(HKEY_CURRENT_USER, Icons, "ProgId.pptx"), "<no key>");
                 EXPECT_FALSE(Exists(UserClasses, "PowerPoint.Show.12"));
                 EXPECT_FALSE(Exists(UserClasses, "Chosen.Show"));
             }},
        {.What = ".docx and .docm sharing a ProgID hook it once",
         .Before =
             [&] {
                 Put(MachineClasses, ".docx", "", std::string("Word.Document.12"));
                 // The same ProgID in another spelling. Key names ignore case, so treating it as a
                 // second ProgID would hook and back up one key twice.
                 Put(MachineClasses, ".docm", "", std::string("WORD.document.12"));
                 Put(MachineClasses, "Word.Document.12\\DefaultIcon", "",
                     std::string("word.exe,1"));
                 // The handler serves as a counter here: it returns false for each operation, so
                 // nothing fails. ProgIdKeyExisted is written once per backed-up ProgID, so two
                 // writes would mean that the shared key was backed up twice.
                 win::SetRegistryFault([&](const win::TRegistryOperation& op) {
                     backupWrites += op.Kind == win::TRegistryOperation::TKind::Write &&
                                     op.ValueName == "ProgIdKeyExisted";
                     return false;
                 });
             },
         .AfterRegister =
             [&] {
                 win::SetRegistryFault(nullptr);
                 EXPECT_EQ(backupWrites, 1u);
                 // Each extension keeps its ProgID as it was spelled, but both record the real
                 // icon "word.exe,1" and not the "%1" that the hook puts into the shared key.
                 EXPECT_EQ(Get(HKEY_CURRENT_USER, Icons, "ProgId.docx"), "Word.Document.12");
                 EXPECT_EQ(Get(HKEY_CURRENT_USER, Icons, "ProgId.docm"), "WORD.document.12");
                 EXPECT_EQ(Get(HKEY_CURRENT_USER, Icons, "Icon.docx"), "word.exe,1");
                 EXPECT_EQ(Get(HKEY_CURRENT_USER, Icons, "Icon.docm"), "word.exe,1");
             },
         .AfterUnregister = [] { EXPECT_FALSE(Exists(UserClasses, "Word.Document.12")); }},
        {.What = "a .tdf taken over by another program stays as it is",
         .Before = [] {},
         .AfterRegister =
             [] {
                 EXPECT_EQ(Get(UserClasses, ".tdf", ""), "Sorvane.SVTDF");
                 // Another program claims .tdf while the tool is registered. Unregistering may
                 // remove the value only while it still names Sorvane.SVTDF, so this one has to
                 // survive.
                 Put(UserClasses, ".tdf", "", std::string("Other.Container"));
             },
         .AfterUnregister = [] { EXPECT_EQ(Get(UserClasses, ".tdf", ""), "Other.Container"); }},
        {.What = "the filters of the sub-commands",
         .Before = [] {},
         .AfterRegister =
             [&] {
                 EXPECT_EQ(Get(UserClasses, Verbs + "1Classify", "AppliesTo"), all + pdf);
                 EXPECT_EQ(Get(UserClasses, Verbs + "2Export", "AppliesTo"),
                           "NOT System.FileExtension:=.tdf");
                 EXPECT_EQ(Get(UserClasses, Verbs + "3Show", "AppliesTo"), all + pdf + tdf);
                 EXPECT_EQ(Get(UserClasses, Verbs + "4Extract", "AppliesTo"),
                           "System.FileExtension:=.tdf");
                 EXPECT_EQ(Get(UserClasses, Verbs + "5Assertions", "AppliesTo"), all + pdf + tdf);
                 // Signing is offered for the Office types alone, without .pdf and .tdf, unlike
                 // the neighbouring sub-commands.
                 EXPECT_EQ(Get(UserClasses, Verbs + "5bSign", "AppliesTo"), all);
                 EXPECT_EQ(Get(UserClasses, Verbs + "5bSign", "MUIVerb"),
                           "Sign Classification (STANAG 4778)");
                 EXPECT_EQ(Get(UserClasses, Verbs + "6Clear", "AppliesTo"), all + pdf);
                 // This sub-command is about a setting and not about a file, so it has no filter,
                 // and its command line carries no "%1".
                 EXPECT_EQ(Get(UserClasses, Verbs + "7Network", "AppliesTo"), "<no value>");
                 // "32" without "#" means that the flags are not stored as an integer value.
                 EXPECT_EQ(Get(UserClasses, Verbs + "7Network", "CommandFlags"), "32");
                 EXPECT_EQ(Get(UserClasses, Verbs + "7Network\\command", ""),
                           Quoted + " networkstamps");
                 EXPECT_EQ(Get(UserClasses, Verbs + "4Extract\\command", ""),
                           Quoted + " extract \"%1\"");
                 EXPECT_EQ(Get(UserClasses, "*\\shell\\Sorvane", "Icon"), Quoted + ",0");
                 // The value has to exist and be empty. A missing one would read "<no value>" and
                 // fail here.
                 EXPECT_EQ(Get(UserClasses, "*\\shell\\Sorvane", "SubCommands"), "");
                 EXPECT_EQ(Get(UserClasses, "Sorvane.SVTDF\\shell\\open\\command", ""),
                           Quoted + " open \"%1\"");
                 EXPECT_EQ(Get(UserClasses, "CLSID\\" + IconClsid + "\\InprocServer32", ""),
                           Library);
                 EXPECT_EQ(Get(UserClasses, "CLSID\\" + ThumbClsid + "\\InprocServer32",
                               "ThreadingModel"),
                           "Apartment");
             },
         .AfterUnregister =
             [] {
                 EXPECT_FALSE(Exists(UserClasses, "*\\shell\\Sorvane"));
                 EXPECT_FALSE(Exists(UserClasses, "CLSID\\" + IconClsid));
                 EXPECT_FALSE(Exists(UserClasses, "Sorvane.SVTDF"));
                 EXPECT_FALSE(Exists(UserClasses, "AppUserModelId\\pellomar.Sorvane"));
                 EXPECT_FALSE(Exists(HKEY_CURRENT_USER, Icons));
                 EXPECT_FALSE(Exists(HKEY_CURRENT_USER, Thumbnails));
             }},
        {.What = "after registering, the user's NetworkFiles choice is gone",
         .Before = [] { Put(HKEY_CURRENT_USER, Icons, "NetworkFiles", std::int32_t{0}); },
         .AfterRegister =
             [] {
                 EXPECT_EQ(Get(HKEY_CURRENT_USER, Icons, "NetworkFiles"), "<no key>");
                 EXPECT_EQ(Get(UserClasses, Verbs + "7Network", "MUIVerb"),
                           "Hide stamps on network drives");
             }},
        {.What = "what earlier releases registered goes, and does not come back",
         .Before =
             [] {
                 // Written in lower case so that the earlier class has to be recognised whatever
                 // its spelling. GUID text can differ in case and still name the same class.
                 Put(UserClasses, ".pptm" + ThumbEntry, "", rtl::LowerCase(LegacyClsid));
                 Put(UserClasses, "Sorvane.SVTDF" + ThumbEntry, "", LegacyClsid);
                 Put(UserClasses, "CLSID\\" + LegacyClsid + "\\InprocServer32", "",
                     std::string("old.dll"));
                 Put(UserClasses, "*\\shell\\Sorvane.ExportSVTDF\\command", "", std::string("old"));
                 // The old verb is the only thing under .docx, so the emptied key has to go up to
                 // the extension. Under .xlsx a foreign "Edit" verb sits in the same place and
                 // must stay.
                 Put(UserClasses, "SystemFileAssociations\\.docx\\shell\\Sorvane.Classify\\command",
                     "", std::string("old"));
                 Put(UserClasses, "SystemFileAssociations\\.xlsx\\shell\\Edit\\command", "",
                     std::string("edit"));
             },
         .AfterRegister =
             [] {
                 EXPECT_EQ(Get(UserClasses, ".pptm" + ThumbEntry, ""), ThumbClsid);
                 EXPECT_FALSE(Exists(UserClasses, "Sorvane.SVTDF" + ThumbEntry));
                 EXPECT_FALSE(Exists(UserClasses, "CLSID\\" + LegacyClsid));
                 EXPECT_FALSE(Exists(UserClasses, "*\\shell\\Sorvane.ExportSVTDF"));
                 EXPECT_FALSE(Exists(UserClasses, "SystemFileAssociations\\.docx"));
                 EXPECT_EQ(
                     Get(UserClasses, "SystemFileAssociations\\.xlsx\\shell\\Edit\\command", ""),
                     "edit");
             },
         .AfterUnregister = [] { EXPECT_FALSE(Exists(UserClasses, ".pptm")); }},
    };
    for (const TEdgeCase& c : cases) {
        SCOPED_TRACE(c.What);
        // Cases must not see each other's keys, and some expect a key to be missing altogether.
        // The new registry has to be in place before Before fills it.
        win::UseInMemoryRegistry();
        c.Before();
        sorvane::RegisterShell(true);
        c.AfterRegister();
        sorvane::RegisterShell(false);
        c.AfterUnregister();
    }
}

TEST_F(ShellRegistrationTest, WithoutTheShellLibraryTheVerbsAreTheSameAndNothingIsHooked) {
    const win::HKEY cascade = Below(UserClasses, "*\\shell\\Sorvane");
    sorvane::RegisterShell(true);
    // The reference comes from a registration with the library present. The network sub-command is
    // expected only in that setup, so it is taken out before the cascade is dumped for comparison.
    Delete(UserClasses, Verbs + "7Network");
    const std::string verbs = win::RegistryDump(cascade);

    win::UseInMemoryRegistry();
    // Has to follow the reference registration above, which needs the library. From here on
    // RegisterShell finds only the program.
    ASSERT_EQ(::unlink(Library.c_str()), 0);
    AwkwardPreState();
    const std::string before = UserDump();
    sorvane::RegisterShell(true);
    EXPECT_EQ(win::RegistryDump(cascade), verbs);
    // Without an icon handler the container type shows the program's own icon. With the library
    // the same value is "%1".
    EXPECT_EQ(Get(UserClasses, "Sorvane.SVTDF\\DefaultIcon", ""), Quoted + ",0");
    EXPECT_FALSE(Exists(UserClasses, "Sorvane.SVTDF\\shellex"));
    EXPECT_FALSE(Exists(UserClasses, "CLSID"));
    EXPECT_FALSE(Exists(UserClasses, Verbs + "7Network"));
    EXPECT_FALSE(Exists(HKEY_CURRENT_USER, "Software\\Sorvane"));
    EXPECT_EQ(Get(UserClasses, "Word.Document.12\\DefaultIcon", ""), "<no key>");
    EXPECT_EQ(Get(UserClasses, ".docx" + ThumbEntry, ""), "<no key>");
    // One from the reference registration and one from this one, since the fresh registry did not
    // reset the recorded calls.
    EXPECT_EQ(AssocChanges(), 2u);

    sorvane::RegisterShell(false);
    DropEmptyLeftovers();
    // Compared without Restored: no ProgID was hooked, so even the user's "%1" was left in place.
    EXPECT_EQ(UserDump(), before);
}

TEST_F(ShellRegistrationTest, EarlierHooksGoBackWhenTheShellLibraryIsGone) {
    AwkwardPreState();
    const std::string before = UserDump();
    sorvane::RegisterShell(true);
    ASSERT_EQ(::unlink(Library.c_str()), 0);
    // Registering again without the library has to undo the hooks of the first run from its
    // backups. Left in place, they would point the shell at a file that is gone.
    sorvane::RegisterShell(true);
    EXPECT_EQ(Get(UserClasses, "Word.Document.12\\DefaultIcon", ""), "<no key>");
    // The user's handler returns from the backup, while Word.Document.12, which had no per-user
    // key before, disappears.
    EXPECT_EQ(Get(UserClasses, "Excel.Sheet.12\\shellex\\IconHandler", ""), OwnHandler);
    EXPECT_FALSE(Exists(HKEY_CURRENT_USER, Icons));
    EXPECT_FALSE(Exists(HKEY_CURRENT_USER, Thumbnails));
    EXPECT_EQ(Get(UserClasses, ".docx" + ThumbEntry, ""), "<no key>");
}

// The networkstamps command under each combination of the machine's and the user's value.
struct TNetworkCase {
    const char* What;
    std::optional<TData> Machine;
    std::optional<TData> User;
    std::string Message;  // the administrator's message, '' for none
    std::string Written;  // the user's value afterwards
    std::string Caption;  // the sub-command's caption afterwards
    std::string Notice;   // the notification, '' for none
};

TEST_F(ShellRegistrationTest, NetworkStampsCommand) {
    testkit::TShellStandIn shell;
    const std::string folder = shell.MakeFolder("Share");
    const pid_t explorer = shell.StartExplorer();
    shell.OpenFolder(folder);
    auto refreshes = [&] {
        std::size_t n = 0;
        for (const std::string& e : shell.EventsOf(explorer)) n += e == "refresh " + folder;
        return n;
    };

    const std::string admin =
        " by your administrator for this computer - this cannot be changed here.";
    // When an integer machine value exists, the user's value stays as it was and the caption
    // follows the machine: machine 0 and user 1 leave "#1" with the caption "Show". Otherwise the
    // user's value flips, so 0 becomes "#1". With no usable value the stamps count as shown, and
    // the first call writes "#0".
    const std::vector<TNetworkCase> cases{
        {.What = "the machine hides them",
         .Machine = std::int32_t{0},
         .User = std::int32_t{1},
         .Message = "Stamps on network drives are hidden" + admin,
         .Written = "#1",
         .Caption = "Show stamps on network drives"},
        {.What = "the machine shows them",
         .Machine = std::int32_t{1},
         .User = std::int32_t{0},
         .Message = "Stamps on network drives are shown" + admin,
         .Written = "#0",
         .Caption = "Hide stamps on network drives"},
        {.What = "a machine value that is no integer leaves it to the user",
         .Machine = std::string("0"),
         .User = std::int32_t{0},
         .Written = "#1",
         .Caption = "Hide stamps on network drives",
         .Notice = "Stamps on network drives are shown."},
        {.What = "the user had hidden them",
         .User = std::int32_t{0},
         .Written = "#1",
         .Caption = "Hide stamps on network drives",
         .Notice = "Stamps on network drives are shown."},
        {.What = "nobody chose",
         .Written = "#0",
         .Caption = "Show stamps on network drives",
         .Notice = "Stamps on network drives are hidden."},
        {.What = "a user value that is no integer counts as none",
         .User = std::string("yes"),
         .Written = "#0",
         .Caption = "Show stamps on network drives",
         .Notice = "Stamps on network drives are hidden."},
    };
    for (const TNetworkCase& c : cases) {
        SCOPED_TRACE(c.What);
        win::UseInMemoryRegistry();
        // The machine's value is there before registering, the user's is written after it, because
        // registering drops the user's NetworkFiles and the case would otherwise start without
        // one.
        if (c.Machine) Put(HKEY_LOCAL_MACHINE, Icons, "NetworkFiles", *c.Machine);
        sorvane::RegisterShell(true);
        if (c.User) Put(HKEY_CURRENT_USER, Icons, "NetworkFiles", *c.User);
        const std::size_t toasts = Kit.Toasts().size();
        const std::size_t refreshed = refreshes();
        const std::size_t changes = AssocChanges();
        // The answer has to be queued before the command runs, since the command itself opens the
        // message. Pending being 0 afterwards shows that the message really came.
        if (!c.Message.empty())
            Kit.Dialogs().ExpectMessage(vcl::mtInformation, c.Message, vcl::mrOk);

        sorvane::ToggleNetworkStamps();

        EXPECT_EQ(Kit.Dialogs().Pending(), 0u);
        EXPECT_EQ(Get(HKEY_CURRENT_USER, Icons, "NetworkFiles"), c.Written);
        EXPECT_EQ(Get(UserClasses, Verbs + "7Network", "MUIVerb"), c.Caption);
        if (c.Notice.empty()) {
            // A blocked switch must have no visible effect beyond its message: no notice, no
            // refresh and no notification to the shell.
            EXPECT_EQ(Kit.Toasts().size(), toasts);
            EXPECT_EQ(refreshes(), refreshed);
            EXPECT_EQ(AssocChanges(), changes);
        } else {
            // An ASSERT because back() in the next check needs at least one toast.
            ASSERT_EQ(Kit.Toasts().size(), toasts + 1);
            EXPECT_EQ(
                Kit.Toasts().back().Content,
                "<toast><visual><binding template=\"ToastGeneric\"><text>Sorvane</text><text>" +
                    c.Notice + "</text></binding></visual></toast>");
            EXPECT_TRUE(
                testkit::TShellStandIn::WaitUntil([&] { return refreshes() == refreshed + 1; }));
            EXPECT_EQ(AssocChanges(), changes + 1);
        }
    }
}

TEST_F(ShellRegistrationTest, TheNetworkSwitchWorksUnregisteredToo) {
    sorvane::ToggleNetworkStamps();
    EXPECT_EQ(Get(HKEY_CURRENT_USER, Icons, "NetworkFiles"), "#0");
    // The switch stores the user's choice but must not create the cascade just to set a caption.
    EXPECT_FALSE(Exists(UserClasses, "*\\shell\\Sorvane"));

    // The switch is the whole command: a key that cannot be made is an error, not a notice.
    win::SetRegistryWriteDenied(HKEY_CURRENT_USER, true);
    const std::size_t toasts = Kit.Toasts().size();
    // The error has to reach the caller, and the toast count shows that no notice claims a change
    // that was not stored.
    EXPECT_EQ(testkit::ErrorOf([] { sorvane::ToggleNetworkStamps(); }),
              "Failed to create key Software\\Sorvane\\ShellIcons");
    EXPECT_EQ(Kit.Toasts().size(), toasts);
}

TEST_F(ShellRegistrationTest, ANewProgramForATypeMovesItsHookAndKeepsTheNetworkChoice) {
    const std::string choice =
        "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\.pdf\\UserChoice";
    // .pdf has a machine default and a user choice, and both programs the user picks in turn have
    // an icon of their own. A wrong pick would therefore show in the recorded ProgID and icon.
    Put(MachineClasses, ".pdf", "", std::string("Machine.Pdf"));
    Put(HKEY_CURRENT_USER, choice, "ProgId", std::string("Acro.Document"));
    Put(UserClasses, "Acro.Document\\DefaultIcon", "", std::string("acro.exe,2"));
    Put(UserClasses, "Other.Pdf\\DefaultIcon", "", std::string("other.exe,0"));
    sorvane::RegisterShell(true);
    // Must come after RegisterShell, which would drop the choice. No value is stored yet, so the
    // first toggle writes 0.
    sorvane::ToggleNetworkStamps();  // hidden
    ASSERT_EQ(Get(HKEY_CURRENT_USER, Icons, "NetworkFiles"), "#0");
    ASSERT_EQ(Get(UserClasses, Verbs + "7Network", "MUIVerb"), "Show stamps on network drives");

    // Nothing changed: nothing happens.
    const std::string unchanged = UserDump();
    const std::size_t changes = AssocChanges();
    sorvane::RefreshIconHooks();
    EXPECT_EQ(UserDump(), unchanged);
    EXPECT_EQ(AssocChanges(), changes);

    // Only the user's choice changes. The hook still sits on Acro.Document until RefreshIconHooks
    // compares it with the current state.
    Put(HKEY_CURRENT_USER, choice, "ProgId", std::string("Other.Pdf"));
    sorvane::RefreshIconHooks();
    EXPECT_EQ(AssocChanges(), changes + 1);
    EXPECT_EQ(Get(HKEY_CURRENT_USER, Icons, "ProgId.pdf"), "Other.Pdf");
    EXPECT_EQ(Get(HKEY_CURRENT_USER, Icons, "Icon.pdf"), "other.exe,0");
    EXPECT_EQ(Get(UserClasses, "Other.Pdf\\DefaultIcon", ""), "%1");
    EXPECT_EQ(Get(UserClasses, "Other.Pdf\\shellex\\IconHandler", ""), IconClsid);
    EXPECT_EQ(Get(HKEY_CURRENT_USER, Backup + "Other.Pdf", "DefaultIcon"), "other.exe,0");
    // The program that lost the type gets its icon back, loses the shellex key that the hook had
    // added, and its backup is removed because it has been used.
    EXPECT_EQ(Get(UserClasses, "Acro.Document\\DefaultIcon", ""), "acro.exe,2");
    EXPECT_FALSE(Exists(UserClasses, "Acro.Document\\shellex"));
    EXPECT_FALSE(Exists(HKEY_CURRENT_USER, Backup + "Acro.Document"));
    // Refreshing keeps the user's network choice and the caption that goes with it, whereas a full
    // registration resets both.
    EXPECT_EQ(Get(HKEY_CURRENT_USER, Icons, "NetworkFiles"), "#0");
    EXPECT_EQ(Get(UserClasses, Verbs + "7Network", "MUIVerb"), "Show stamps on network drives");
}

TEST_F(ShellRegistrationTest, AValueThatCannotBeWrittenRaisesAndAKeyThatCannotBeOpenedIsSkipped) {
    // The path is given from the top of the hive, so exactly one value of one sub-command fails.
    // Its write error has to end the registration with an exception.
    win::SetRegistryFault([](const win::TRegistryOperation& op) {
        return op.Kind == win::TRegistryOperation::TKind::Write && op.ValueName == "MUIVerb" &&
               op.Path == "Software\\Classes\\*\\shell\\Sorvane\\shell\\3Show";
    });
    EXPECT_EQ(testkit::ErrorOf([] { sorvane::RegisterShell(true); }),
              "Failed to set data for 'MUIVerb'");

    // The failed run left part of its keys behind, so the second half starts from an empty
    // registry.
    win::UseInMemoryRegistry();
    // Refuses to open the shell key of the container type and what lies below it. Unlike a failed
    // write, this skips that branch, and the icon and the cascade are still registered.
    win::SetRegistryFault([](const win::TRegistryOperation& op) {
        return op.Kind == win::TRegistryOperation::TKind::Open &&
               rtl::StartsText("Software\\Classes\\Sorvane.SVTDF\\shell", op.Path);
    });
    sorvane::RegisterShell(true);
    EXPECT_FALSE(Exists(UserClasses, "Sorvane.SVTDF\\shell"));
    EXPECT_EQ(Get(UserClasses, "Sorvane.SVTDF\\DefaultIcon", ""), "%1");
    EXPECT_EQ(Get(UserClasses, Verbs + "6Clear\\command", ""), Quoted + " clear \"%1\"");
    // The total covers both halves: the run that raised sent no notification, and the one that
    // skipped a key sent one.
    EXPECT_EQ(AssocChanges(), 1u);
}

TEST_F(ShellRegistrationTest, ABackupWrittenPartWayNeverUndoesTheUsersState) {
    Put(MachineClasses, ".pdf", "", std::string("Machine.Pdf"));
    Put(UserClasses, "Machine.Pdf\\DefaultIcon", "", std::string("mine.ico"));
    Put(UserClasses, ".docx" + ThumbEntry, "",
        std::string("{0D0D0D0D-0000-0000-0000-000000000003}"));
    // The icon and the thumbnail entry are both real values of the user's, without a "%1", so the
    // dump can later be compared directly and needs no Restored.
    const std::string before = UserDump();

    // The first write of each backup, and its last: the hooked key stays as it was.
    struct TFault {
        const char* Value;
        const char* Key;
        const char* Kept;
    };
    const TFault faults[] = {
        {"DefaultIcon", "Machine.Pdf\\DefaultIcon", "mine.ico"},
        {"IconHandlerKeyExisted", "Machine.Pdf\\DefaultIcon", "mine.ico"},
        {"Entry", ".docx\\ShellEx\\{E357FCCD-A995-4576-B01F-234630154E96}",
         "{0D0D0D0D-0000-0000-0000-000000000003}"},
        {"EntryExisted", ".docx\\ShellEx\\{E357FCCD-A995-4576-B01F-234630154E96}",
         "{0D0D0D0D-0000-0000-0000-000000000003}"},
    };
    for (const TFault& f : faults) {
        SCOPED_TRACE(f.Value);
        // Limited to the tool's own branch, so only backup writes fail and a value of the same
        // name elsewhere is still written. For "DefaultIcon" the backup has nothing yet, for
        // "IconHandlerKeyExisted" all but the last value.
        win::SetRegistryFault([&](const win::TRegistryOperation& op) {
            return op.Kind == win::TRegistryOperation::TKind::Write && op.ValueName == f.Value &&
                   rtl::StartsText("Software\\Sorvane\\", op.Path);
        });
        EXPECT_EQ(testkit::ErrorOf([] { sorvane::RegisterShell(true); }),
                  std::string("Failed to set data for '") + f.Value + "'");
        win::SetRegistryFault(nullptr);
        // The backup has to be complete before the user's key is changed. Were the order reversed,
        // a failure here would leave "%1" with no record of "mine.ico".
        EXPECT_EQ(Get(UserClasses, f.Key, ""), f.Kept);

        // Unregistering meets an incomplete backup and must not take its missing values to mean
        // that the user had nothing. The rounds share one registry, so this comparison also
        // confirms a proper start for the next one.
        sorvane::RegisterShell(false);
        DropEmptyLeftovers();
        EXPECT_EQ(UserDump(), before);
    }
}

// ---- all users ----------------------------------------------------------------------

class AllUsersTest : public ShellRegistrationTest {
  protected:
    std::string ProfileDir(const char* name) const {
        return Kit.ScratchPath(std::string("profiles/") + name);
    }
    // The hive file inside a profile directory, which the all-users run has to find from the
    // ProfileImagePath in the profile list.
    std::string HiveOf(const char* name) const {
        return ProfileDir(name) + "/.config/sorvane/registry/HKEY_CURRENT_USER.json";
    }

    // A registered user: the awkward state, registered, with the installation's
    // per-user setup marker.
    void RegisteredUser() {
        AwkwardPreState();
        // Stored ahead of registering and of the setup marker, so the later comparison also
        // requires the marker to be gone.
        Before = UserDump();
        sorvane::RegisterShell(true);
        Put(HKEY_CURRENT_USER,
            "Software\\Microsoft\\Active Setup\\Installed Components\\" +
                rtl::GuidToString(sorvane::SorvanePerUserSetupGuid),
            "Version", std::string("1,0"));
    }

    // Registered users: the current one, one whose hive file loads, and one whose hive
    // is damaged; all in the machine's profile list.
    void Profiles() {
        ::setenv("SORVANE_TEST_PROFILES", Kit.ScratchPath("profiles").c_str(), 1);
        RegisteredUser();
        rtl::ForceDirectories(rtl::ExtractFileDir(HiveOf("anna")), true);
        win::TRegistry saver;
        // A new TRegistry starts at HKEY_CURRENT_USER, so the empty key saves the current user's
        // whole hive. Anna thus starts with the same registered state, and the same expected dump
        // fits both.
        ASSERT_TRUE(saver.SaveKey("", HiveOf("anna")));
        rtl::ForceDirectories(rtl::ExtractFileDir(HiveOf("bert")), true);
        // JSON cut off in the middle, so the file exists but cannot be loaded. That is a different
        // failure from a missing file.
        rtl::WriteFileAtomic(HiveOf("bert"), "{\"damaged\":");

        const std::string list = sorvane::ProfileListKey;
        win::TRegistry reg;
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        reg.CreateKey(list);  // the machine's own list, in place of the local accounts
        ASSERT_TRUE(reg.OpenKey(list + "\\S-1-22-1-70001", true));
        reg.WriteExpandString("ProfileImagePath", "%SORVANE_TEST_PROFILES%/anna");
        // The leading backslash makes the path count from the root. Without it the key would be
        // opened below the one that the previous OpenKey left current.
        ASSERT_TRUE(reg.OpenKey("\\" + list + "\\S-1-22-1-70002", true));
        reg.WriteExpandString("ProfileImagePath", ProfileDir("bert"));
        ASSERT_TRUE(reg.OpenKey("\\" + list + "\\S-1-5-18", true));  // the system: never a user
        reg.WriteExpandString("ProfileImagePath", ProfileDir("anna"));
        // The current user is listed too, with a directory for which no hive was made. The
        // cleaning of this user therefore cannot depend on that path.
        ASSERT_TRUE(reg.OpenKey("\\" + list + "\\" + win::GetTokenUserSid(), true));
        reg.WriteExpandString("ProfileImagePath", ProfileDir("nobody"));
    }

    // The all-users run points the two root keys at other hives while it works, so they must name
    // the current user again afterwards. The exact list of names under HKEY_USERS shows that no
    // hive is still loaded, whether the run ended normally or with an exception.
    void ExpectRootsAndHivesBack() {
        EXPECT_EQ(sorvane::UserRootKey, HKEY_CURRENT_USER);
        EXPECT_EQ(sorvane::ClassesRootKey, UserClasses);
        win::TRegistry users(win::KEY_READ);
        users.SetRootKey(win::HKEY_USERS);
        ASSERT_TRUE(users.OpenKeyReadOnly(""));
        const std::string sid = win::GetTokenUserSid();
        EXPECT_EQ(users.GetKeyNames(), (std::vector<std::string>{sid, sid + "_Classes"}));
    }

    std::string Before;
};

TEST_F(AllUsersTest, EveryProfileThatOpensIsCleanedAndTheOthersAreSkipped) {
    Profiles();
    // Kept byte for byte, to show at the end that a hive that does not load is not rewritten
    // either.
    const std::string damaged = rtl::ReadFileBytes(HiveOf("bert"));

    sorvane::UnregisterAllUsers();

    ExpectRootsAndHivesBack();
    std::vector<win::TRecordedCall> privileges;
    for (const win::TRecordedCall& c : Calls.Calls())
        if (c.Name == "EnablePrivilege") privileges.push_back(c);
    // Both privileges are requested once and in this order, however many profiles there are.
    // Loading and unloading hives needs them on Windows.
    EXPECT_EQ(privileges,
              (std::vector<win::TRecordedCall>{{"EnablePrivilege", {"SeBackupPrivilege"}},
                                               {"EnablePrivilege", {"SeRestorePrivilege"}}}));
    DropEmptyLeftovers();
    EXPECT_EQ(UserDump(), Restored(Before));  // the setup marker went too

    // The loaded hive was changed in its file: its classes live inside it.
    win::TRegistry users;
    users.SetRootKey(win::HKEY_USERS);
    // Loads the file again under a name of the test's own, so the check sees what was stored and
    // not what the run had in memory.
    ASSERT_TRUE(users.LoadKey("Check", HiveOf("anna")));
    DropEmptyLeftovers(win::HKEY{win::HKEY::TView::Hive, "HKU\\Check", ""});
    EXPECT_EQ(win::RegistryDump(win::HKEY{win::HKEY::TView::Hive, "HKU\\Check", ""}),
              Restored(Before));
    // The hive has to be unloaded again, as it would otherwise stay attached under HKEY_USERS.
    users.UnLoadKey("Check");

    EXPECT_EQ(rtl::ReadFileBytes(HiveOf("bert")), damaged);
}

TEST_F(AllUsersTest, TheRootsComeBackWhenAProfileRaises) {
    Profiles();
    // Tied to the name under which another profile's hive is loaded, so the current user's
    // cleaning is not affected. The error strikes in the middle of a profile, while the roots are
    // redirected and a hive is loaded.
    win::SetRegistryFault([](const win::TRegistryOperation& op) {
        return op.Kind == win::TRegistryOperation::TKind::Read && op.Hive == "HKU\\Sorvane.User" &&
               op.ValueName == "ProgIdKeyExisted";
    });
    EXPECT_EQ(testkit::ErrorOf([] { sorvane::UnregisterAllUsers(); }),
              "Failed to get data for 'ProgIdKeyExisted'");
    // Removed before the checks, which read the registry themselves.
    win::SetRegistryFault(nullptr);
    ExpectRootsAndHivesBack();
}

}  // namespace
