/*
 * Checks how an add-in registers itself with COM and Office, from two sides. The first fixture
 * builds a factory in the test process over an in-memory registry, calls UpdateRegistry directly
 * or through ComServer(), and compares the keys that are left. The second loads the test add-in as
 * a library, calls its entry points, and lets a simulated Office host find, load, connect and
 * unload it. That library meets the test only in the hive files named by an environment variable,
 * which is set before the library is loaded. The key lists and small helpers at the top serve both
 * fixtures.
 */
#include "core/NativeAddInBase.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/com/Automation.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Guid.h"
#include "platform/rtl/Strings.h"
#include "platform/win/DebugOutput.h"
#include "platform/win/ModuleInfo.h"
#include "testkit/office_host/OfficeTestHost.h"
#include "testkit/ZipBuilder.h"
#include "testkit/test_addin/TestAddIn.h"

namespace {

using namespace com;
using sorvane::TSorvaneNativeAddInFactory;
using win::HKEY_CURRENT_USER;
using win::HKEY_LOCAL_MACHINE;

// The in-process factory registers under this id. The tests below also spell it out as text, so a
// change here needs the same change there. The test library does not offer this class, which the
// last test uses as its unknown id.
constexpr CLSID WordClassId{0x5C0E41A2, 0x8B17, 0x4F3D, {0x9E, 0x62, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F}};
// Relative to a root key, and ending in a backslash so that a ProgID can be appended directly.
const std::string AddIns = "Software\\Microsoft\\Office\\Word\\Addins\\";
// LegacyKeys below is built from this string, so it must stay defined first: objects at namespace
// scope in one file are initialised in the order of their definitions.
const std::string LegacyClsidKey = "Software\\Classes\\CLSID\\" + rtl::GuidToString(sorvane::LegacySorvaneClassId);

// Adds nothing to its base. The factory only needs a class it can create, and the tests ask its
// objects for nothing beyond IUnknown.
class TStubAddIn : public TDispatchObject<IDispatch> {};

// Creates the key if it is missing and gives it a default value, so that ValuesOnly does not drop
// it as an empty parent. A failed ASSERT here leaves only this helper; the calling test records
// the failure and goes on.
void PutKey(const win::HKEY& root, const std::string& key) {
    win::TRegistry reg;
    reg.SetRootKey(root);
    ASSERT_TRUE(reg.OpenKey(key, true)) << key;
    reg.WriteString("", "old");
}

bool HasKey(const win::HKEY& root, const std::string& key) {
    win::TRegistry reg(win::KEY_READ);
    reg.SetRootKey(root);
    return reg.KeyExists(key);
}

// Keys older builds left behind, in both roots, and keys of others that must stay.
const std::vector<std::string> LegacyKeys = {AddIns + "Sorvane.Sorvane_class",
                                             AddIns + "Sorvane.Sorvane_class\\Sub",
                                             "Software\\Classes\\Sorvane.Sorvane_class", LegacyClsidKey,
                                             LegacyClsidKey + "\\InprocServer32"};
// Here the ProgID starts with Sorvane64 or Sorvane32 where the current one starts with Sorvane.
// Each prefix has an Addins key and a Classes key, and the clean-up treats these two as a pair.
const std::vector<std::string> DllNamedKeys = {AddIns + "Sorvane64.WordAddIn", AddIns + "Sorvane32.WordAddIn",
                                               "Software\\Classes\\Sorvane64.WordAddIn",
                                               "Software\\Classes\\Sorvane32.WordAddIn"};
// Near misses for the clean-up: a different ProgID under Word, a known prefix with a different
// class name, and a full match under Excel instead of Word. They survive only if prefix, class
// name and application are matched together.
const std::vector<std::string> OthersKeys = {AddIns + "Other.AddIn", "Software\\Classes\\Sorvane64.ExcelAddIn",
                                             "Software\\Microsoft\\Office\\Excel\\Addins\\Sorvane64.WordAddIn"};

// Fills both roots whatever the per-user switch says, so the tests can tell whether the clean-up
// also reaches the root that registration does not write to.
void SeedOldKeys(const std::vector<std::string>& keys) {
    for (const win::HKEY& root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        for (const std::string& key : keys) PutKey(root, key);
    }
}

// Which of the keys exist in the root.
std::vector<std::string> Present(const win::HKEY& root, const std::vector<std::string>& keys) {
    // Keeps the order of the input, so a caller can compare the result with the list itself when
    // nothing was removed, or with an empty vector when everything was.
    std::vector<std::string> found;
    for (const std::string& key : keys) {
        if (HasKey(root, key)) found.push_back(key);
    }
    return found;
}

// A root without keys dumps to the same text in either hive, so the argument is not used.
std::string EmptyDump(const win::HKEY&) {
    return "[]\n";
}

// A registry dump without the keys that hold no values (parents that stay behind).
std::string ValuesOnly(const std::string& dump) {
    const std::vector<std::string> lines = rtl::SplitString(dump, '\n');
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const bool isKey = !lines[i].empty() && lines[i][0] == '[';
        // A key counts as having values when the next line is neither blank nor another key. Of
        // the lines [A], [A\B], x=1 the first is dropped, because a key line follows it, and the
        // other two stay.
        const bool hasValues = i + 1 < lines.size() && !lines[i + 1].empty() && lines[i + 1][0] != '[';
        // Lines that are not keys pass as they are, blank ones included, so compare the result
        // only with another result of this function.
        if (!isKey || hasValues) out += lines[i] + "\n";
    }
    return out;
}

// ---- the factory in this process --------------------------------------------------

class AddInFactoryTest : public ::testing::Test {
protected:
    // The in-memory registry comes first, so that the factory and the tests work on it from the
    // start.
    void SetUp() override {
        win::UseInMemoryRegistry();
        FFactory = std::make_unique<TSorvaneNativeAddInFactory>(ComServer(), ComClassOf<TStubAddIn>(), WordClassId,
                                                                "WordAddIn", "Word",
                                                                "Sorvane classification and marking for Word");
        // ComServer() is shared by the tests of this process and some of them switch to
        // per-machine registration, so each test sets the per-user state again.
        ComServer().SetPerUserRegistration(true);
    }
    // New for each test. ComServer().RegisterServer() reaches this factory too, which lets the
    // failure tests see the same error once as an exception and once as an HRESULT.
    std::unique_ptr<TSorvaneNativeAddInFactory> FFactory;
};

TEST_F(AddInFactoryTest, NamesAndObjects) {
    EXPECT_EQ(FFactory->GetProgID(), "Sorvane.WordAddIn");
    EXPECT_EQ(FFactory->Description(), "Sorvane Word add-in");
    EXPECT_EQ(FFactory->OfficeApp(), "Word");
    EXPECT_EQ(FFactory->Instancing(), ciMultiInstance);
    EXPECT_EQ(FFactory->ThreadingModel(), tmApartment);
    EXPECT_EQ(FFactory->RegistryRoot(), HKEY_CURRENT_USER);
    // The root follows the server's switch at the time of the call; it is not fixed when the
    // factory is built.
    ComServer().SetPerUserRegistration(false);
    EXPECT_EQ(FFactory->RegistryRoot(), HKEY_LOCAL_MACHINE);

    // Both objects are held while their addresses are compared, so the second cannot merely reuse
    // the memory of a released first one.
    TComPtr<IUnknown> a, b;
    ASSERT_EQ(FFactory->CreateInstance(nullptr, IUnknown::InterfaceId, a.put_void()), S_OK);
    ASSERT_EQ(FFactory->CreateInstance(nullptr, IUnknown::InterfaceId, b.put_void()), S_OK);
    EXPECT_NE(a.get(), b.get());
}

TEST_F(AddInFactoryTest, RegistrationWritesTheOfficeEntryUnderTheChosenRoot) {
    for (bool perUser : {true, false}) {
        SCOPED_TRACE(perUser);
        // Starts the second pass from an empty registry; otherwise keys from the first pass could
        // show up in the root that must stay empty.
        win::UseInMemoryRegistry();
        ComServer().SetPerUserRegistration(perUser);
        const win::HKEY used = perUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
        const win::HKEY other = perUser ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
        FFactory->UpdateRegistry(true);

        win::TRegistry reg(win::KEY_READ);
        reg.SetRootKey(used);
        ASSERT_TRUE(reg.OpenKeyReadOnly(AddIns + "Sorvane.WordAddIn"));
        // The vectors are compared in order, so this also fixes the order in which the value names
        // are listed.
        EXPECT_EQ(reg.GetValueNames(), (std::vector<std::string>{"FriendlyName", "Description", "LoadBehavior"}));
        EXPECT_EQ(reg.ReadString("FriendlyName"), "Sorvane");
        EXPECT_EQ(reg.ReadString("Description"), "Sorvane classification and marking for Word");
        EXPECT_EQ(reg.GetDataType("LoadBehavior"), win::rdInteger);
        // For Office, 3 means that the add-in is connected and is loaded at start-up.
        EXPECT_EQ(reg.ReadInteger("LoadBehavior"), 3);
        // The leading backslash makes the path start at the root key. Without it the path would be
        // taken as relative to the Addins key opened above.
        ASSERT_TRUE(reg.OpenKeyReadOnly("\\Software\\Classes\\Sorvane.WordAddIn\\CLSID"));
        EXPECT_EQ(reg.ReadString(""), "{5C0E41A2-8B17-4F3D-9E62-1A2B3C4D5E6F}");
        ASSERT_TRUE(reg.OpenKeyReadOnly("\\Software\\Classes\\CLSID\\{5C0E41A2-8B17-4F3D-9E62-1A2B3C4D5E6F}\\InprocServer32"));
        // A null module means the running executable. The factory lives in the test program here,
        // so the test program itself is entered as the server.
        EXPECT_EQ(reg.ReadString(""), win::GetModuleFileName(nullptr));
        EXPECT_EQ(reg.ReadString("ThreadingModel"), "Apartment");
        // The clean-up of old keys visits this root as well, but must not leave a new key behind
        // there.
        EXPECT_EQ(win::RegistryDump(other), EmptyDump(other));

        // Registering again over an existing registration must give the same dump, with no value
        // added, lost or changed.
        const std::string once = win::RegistryDump(used);
        FFactory->UpdateRegistry(true);
        EXPECT_EQ(win::RegistryDump(used), once);
        FFactory->UpdateRegistry(false);
        EXPECT_FALSE(HasKey(used, AddIns + "Sorvane.WordAddIn"));
        EXPECT_FALSE(HasKey(used, "Software\\Classes\\Sorvane.WordAddIn"));
        EXPECT_FALSE(HasKey(used, "Software\\Classes\\CLSID\\{5C0E41A2-8B17-4F3D-9E62-1A2B3C4D5E6F}"));
    }
}

// Registering removes both groups of old keys, while unregistering removes the library-named ones
// and leaves the legacy ones. Both work on the two roots, although the current entry is written
// per user.
TEST_F(AddInFactoryTest, RegisteringCleansOldRegistrationsAndUnregisteringOnlyTheLibraryNamedOnes) {
    SeedOldKeys(LegacyKeys);
    SeedOldKeys(DllNamedKeys);
    SeedOldKeys(OthersKeys);
    FFactory->UpdateRegistry(true);
    for (const win::HKEY& root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        SCOPED_TRACE(RootKeyName(root));
        EXPECT_EQ(Present(root, LegacyKeys), std::vector<std::string>{});
        EXPECT_EQ(Present(root, DllNamedKeys), std::vector<std::string>{});
        // These keys are seeded once and checked after both steps, since neither step may touch
        // them.
        EXPECT_EQ(Present(root, OthersKeys), OthersKeys);
    }

    // Registering has just removed both groups, so they are put back before unregistering is tried
    // on them.
    SeedOldKeys(LegacyKeys);
    SeedOldKeys(DllNamedKeys);
    FFactory->UpdateRegistry(false);
    for (const win::HKEY& root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        SCOPED_TRACE(RootKeyName(root));
        // The legacy keys are all still there: unregistering does not look for them.
        EXPECT_EQ(Present(root, LegacyKeys), LegacyKeys);
        EXPECT_EQ(Present(root, DllNamedKeys), std::vector<std::string>{});
        EXPECT_EQ(Present(root, OthersKeys), OthersKeys);
    }
    EXPECT_FALSE(HasKey(HKEY_CURRENT_USER, AddIns + "Sorvane.WordAddIn"));
}

TEST_F(AddInFactoryTest, PerUserRegistrationSucceedsWithoutAccessToTheMachineKeys) {
    SeedOldKeys(LegacyKeys);
    SeedOldKeys(DllNamedKeys);
    // Taken after seeding, so the equality below shows that the old machine keys are still in
    // place and not just that nothing was added.
    const std::string machine = win::RegistryDump(HKEY_LOCAL_MACHINE);
    win::SetRegistryWriteDenied(HKEY_LOCAL_MACHINE, true);
    // The clean-up cannot delete the old keys of the machine root, yet the result is S_OK: what
    // decides is the root that registration writes to.
    EXPECT_EQ(ComServer().RegisterServer(), S_OK);
    EXPECT_EQ(win::RegistryDump(HKEY_LOCAL_MACHINE), machine);
    EXPECT_EQ(Present(HKEY_CURRENT_USER, LegacyKeys), std::vector<std::string>{});
    EXPECT_EQ(Present(HKEY_CURRENT_USER, DllNamedKeys), std::vector<std::string>{});
    EXPECT_TRUE(HasKey(HKEY_CURRENT_USER, AddIns + "Sorvane.WordAddIn"));
}

TEST_F(AddInFactoryTest, AFailedCleanUpStepSkipsOnlyTheRestOfItsRootOrPair) {
    SeedOldKeys(LegacyKeys);
    SeedOldKeys(DllNamedKeys);
    // Returning true makes the operation fail. One deletion is refused in each root: the third
    // legacy key for the user, and the Addins key of the Sorvane64 pair for the machine. What was
    // due before the refused key is gone, what came after it in the same group stays.
    win::SetRegistryFault([](const win::TRegistryOperation& op) {
        if (op.Kind != win::TRegistryOperation::TKind::Delete) return false;
        return (op.Hive == "HKCU" && rtl::SameText(op.Path, "Software\\Classes\\Sorvane.Sorvane_class")) ||
               (op.Hive == "HKLM" && rtl::SameText(op.Path, AddIns + "Sorvane64.WordAddIn"));
    });
    // A failed clean-up of old keys must not make the registration itself fail.
    EXPECT_NO_THROW(FFactory->UpdateRegistry(true));
    win::SetRegistryFault(nullptr);
    // The user's legacy clean-up stopped at the refused key; the machine's ran through.
    EXPECT_EQ(Present(HKEY_CURRENT_USER, LegacyKeys),
              (std::vector<std::string>{"Software\\Classes\\Sorvane.Sorvane_class", LegacyClsidKey,
                                        LegacyClsidKey + "\\InprocServer32"}));
    EXPECT_EQ(Present(HKEY_LOCAL_MACHINE, LegacyKeys), std::vector<std::string>{});
    // The machine's "Sorvane64." pair stopped; its "Sorvane32." pair and the user's ran.
    EXPECT_EQ(Present(HKEY_LOCAL_MACHINE, DllNamedKeys),
              (std::vector<std::string>{AddIns + "Sorvane64.WordAddIn", "Software\\Classes\\Sorvane64.WordAddIn"}));
    EXPECT_EQ(Present(HKEY_CURRENT_USER, DllNamedKeys), std::vector<std::string>{});
}

TEST_F(AddInFactoryTest, RegistrationFailsWhenTheOfficeEntryCannotBeWritten) {
    const std::string key = AddIns + "Sorvane.WordAddIn";
    // One refused operation on the Office key, picked by its kind and value name, with the error
    // text it must lead to.
    struct TCase {
        win::TRegistryOperation::TKind kind;
        std::string value;
        std::string message;
    };
    // A refused write without a value name gives the same message as a refused open, since it
    // strikes while the key is being opened and before a named value is written.
    const TCase cases[] = {
        {win::TRegistryOperation::TKind::Open, "",
         "Cannot open the Office add-in key HKEY_CURRENT_USER\\" + key + "."},
        {win::TRegistryOperation::TKind::Write, "",
         "Cannot open the Office add-in key HKEY_CURRENT_USER\\" + key + "."},
        {win::TRegistryOperation::TKind::Write, "Description",
         "Cannot write the value \"Description\" of the Office add-in key HKEY_CURRENT_USER\\" + key + "."},
        {win::TRegistryOperation::TKind::Write, "LoadBehavior",
         "Cannot write the value \"LoadBehavior\" of the Office add-in key HKEY_CURRENT_USER\\" + key + "."},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.message);
        win::UseInMemoryRegistry();
        // Operations on other keys go through, so the COM class keys can be written and only the
        // Office entry fails.
        win::SetRegistryFault([&](const win::TRegistryOperation& op) {
            return op.Kind == c.kind && rtl::SameText(op.Path, key) && op.ValueName == c.value;
        });
        EXPECT_EQ(testkit::ErrorOf([&] { FFactory->UpdateRegistry(true); }), c.message);
        // Created after the direct call above, so it records only what RegisterServer writes. An
        // HRESULT carries no text, so the debug output is where the message can be found.
        win::TDebugOutputRecorder debug;
        EXPECT_EQ(ComServer().RegisterServer(), E_FAIL);
        ASSERT_EQ(debug.Texts().size(), 1u);
        EXPECT_EQ(debug.Texts()[0], "DllRegisterServer failed: " + c.message);
        // The handler refers to the key and the case, which are local to this test, so it must not
        // stay installed.
        win::SetRegistryFault(nullptr);
    }
}

TEST_F(AddInFactoryTest, PerMachineRegistrationWithoutWriteAccessFailsAndWritesNothing) {
    ComServer().SetPerUserRegistration(false);
    win::SetRegistryWriteDenied(HKEY_LOCAL_MACHINE, true);
    win::TDebugOutputRecorder debug;
    // The message names the class key, so registration starts with the COM class and stops there.
    // It does not fall back to the user root, which stays empty as well.
    EXPECT_EQ(ComServer().RegisterServer(), E_FAIL);
    ASSERT_EQ(debug.Texts().size(), 1u);
    EXPECT_EQ(debug.Texts()[0],
              "DllRegisterServer failed: Cannot create the registry key HKEY_LOCAL_MACHINE\\Software\\Classes\\CLSID\\"
              "{5C0E41A2-8B17-4F3D-9E62-1A2B3C4D5E6F}.");
    EXPECT_EQ(win::RegistryDump(HKEY_CURRENT_USER), EmptyDump(HKEY_CURRENT_USER));
    EXPECT_EQ(win::RegistryDump(HKEY_LOCAL_MACHINE), EmptyDump(HKEY_LOCAL_MACHINE));
}

TEST_F(AddInFactoryTest, UnregisteringFailsWhenTheOfficeEntryStays) {
    FFactory->UpdateRegistry(true);
    win::SetRegistryWriteDenied(HKEY_CURRENT_USER, true);
    // While this entry stays, Office would go on finding the add-in, so the failure is thrown
    // instead of being passed over like a failed clean-up of old keys.
    EXPECT_EQ(testkit::ErrorOf([&] { FFactory->UpdateRegistry(false); }),
              "Cannot remove the registry key HKEY_CURRENT_USER\\" + AddIns + "Sorvane.WordAddIn.");
    win::SetRegistryWriteDenied(HKEY_CURRENT_USER, false);
    EXPECT_TRUE(HasKey(HKEY_CURRENT_USER, AddIns + "Sorvane.WordAddIn"));
}

// ---- the test add-in library, loaded as Office and a registration tool load it ----

class AddInLibraryTest : public ::testing::Test {
protected:
    // The environment is prepared first and the library loaded after it, so that the library finds
    // its registry files and folders from the start. The last argument of setenv lets each test
    // replace the values left by the one before.
    void SetUp() override {
        // The library keeps its own registry state; both meet in the hive files.
        ASSERT_EQ(::setenv("SORVANE_REGISTRY", FDir.Dir().c_str(), 1), 0);
        // The add-in's module keeps its per-user files here.
        rtl::ForceDirectories(FDir.Path("roaming"), true);
        rtl::ForceDirectories(FDir.Path("local"), true);
        ASSERT_EQ(::setenv("APPDATA", FDir.Path("roaming").c_str(), 1), 0);
        ASSERT_EQ(::setenv("LOCALAPPDATA", FDir.Path("local").c_str(), 1), 0);
        FLibrary = std::make_unique<testkit::TComLibrary>(testkit::TestAddInLibraryPath());
        // The switches are looked up by name and arrive as untyped addresses, so the casts must
        // match the signatures the library exports.
        FSetPerUser = reinterpret_cast<testkit::TTestAddInSwitch>(FLibrary->Symbol(testkit::TestAddInSetPerUserExport));
        FDenyMachine = reinterpret_cast<testkit::TTestAddInSwitch>(FLibrary->Symbol(testkit::TestAddInDenyMachineExport));
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can call both
        // switches without checking them.
        ASSERT_TRUE(FSetPerUser && FDenyMachine);
    }
    // Runs after the test body, when the hosts and interface pointers local to the test have been
    // released. The switch pointers lead into the library and must not be called after this.
    void TearDown() override { FLibrary.reset(); }

    // Declared before the library and so destroyed after it: the folder outlives the library that
    // writes into it.
    testkit::ScratchFolder FDir;
    std::unique_ptr<testkit::TComLibrary> FLibrary;
    testkit::TTestAddInSwitch FSetPerUser = nullptr;
    testkit::TTestAddInSwitch FDenyMachine = nullptr;
};

// Follows one add-in through its whole life as Office sees it: registration, discovery, load,
// connection, ribbon callbacks, shutdown, disconnection and unloading. The order of the calls
// matters, because later counts build on earlier clicks.
TEST_F(AddInLibraryTest, RegisteredPerUserTheHostFindsLoadsAndConnectsIt) {
    FSetPerUser(1);
    ASSERT_EQ(FLibrary->RegisterServer(), S_OK);
    EXPECT_EQ(win::RegistryDump(HKEY_LOCAL_MACHINE), EmptyDump(HKEY_LOCAL_MACHINE));

    testkit::TOfficeTestHost host("Word");
    const std::vector<testkit::TOfficeAddInEntry> entries = host.RegisteredAddIns();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Root, HKEY_CURRENT_USER);
    EXPECT_EQ(entries[0].ProgID, "Sorvane.TestAddIn");
    EXPECT_EQ(entries[0].FriendlyName, "Sorvane");
    EXPECT_EQ(entries[0].Description, testkit::TestAddInDescription);
    EXPECT_EQ(entries[0].LoadBehavior, 3);
    EXPECT_EQ(testkit::TOfficeTestHost::ClassIdOfProgId("Sorvane.TestAddIn"), testkit::TestAddInClassId);
    EXPECT_EQ(testkit::TOfficeTestHost::ServerPathOf(testkit::TestAddInClassId), testkit::TestAddInLibraryPath());
    // The entry stands below Word's own key, so a host for another application does not list it.
    EXPECT_TRUE(testkit::TOfficeTestHost("Excel").RegisteredAddIns().empty());

    host.LoadAddIn("Sorvane.TestAddIn");
    ASSERT_TRUE(host.Extensibility() && host.RibbonExtensibility() && host.Dispatch());
    // The host now holds an object made by the library, which therefore must not be unloaded.
    EXPECT_EQ(FLibrary->CanUnloadNow(), S_FALSE);
    EXPECT_EQ(host.Connect(), S_OK);
    EXPECT_EQ(host.AddInsUpdate(), S_OK);
    const std::string xml = host.CustomUI(testkit::TestAddInRibbonId);
    EXPECT_TRUE(xml.starts_with(sorvane::RibbonXmlHead() + "<tab id=\"svTest\" label=\"Word\">")) << xml;
    EXPECT_NE(xml.find(sorvane::QuickSelectMenuXml()), std::string::npos);
    EXPECT_NE(xml.find(sorvane::CertificateManagementXml("svCertificates")), std::string::npos);
    EXPECT_TRUE(xml.ends_with(sorvane::RibbonXmlTail()));
    // For a ribbon id it does not serve, the add-in answers with empty text instead of its own
    // tab.
    EXPECT_EQ(host.CustomUI("Microsoft.Outlook.Mail.Read"), "");

    // What Office sees of the callbacks: HRESULTs and values.
    TComPtr<testkit::TFakeRibbonUI> ribbon = host.LoadRibbon();
    // The callback name is given in lower case here and must still be found. Both ribbons are
    // kept, and both are refreshed below.
    TComPtr<testkit::TFakeRibbonUI> second = host.LoadRibbon("ribbononload");
    const auto control = testkit::TOfficeTestHost::Control;
    // Calls a callback for one control and returns the answer as text. An Empty variant becomes
    // "(empty)", so that it can be told apart from a callback that returned an empty string.
    const auto get = [&](const std::string& callback, const std::string& id) {
        TVariant v;
        EXPECT_EQ(host.Callback(callback, {control(id)}, &v), S_OK) << callback << " " << id;
        return v.IsEmpty() ? std::string("(empty)") : v.AsString();
    };
    EXPECT_EQ(get("getlabel", "svSorvane"), "Sor Vane");
    EXPECT_EQ(get("GetShowLabel", "svSorvane"), "True");
    EXPECT_EQ(get("GetVisible", "svQS1"), "False");  // no configuration has been loaded
    EXPECT_EQ(get("GetVisible", "svKelvaroSplit"), "False");
    EXPECT_EQ(get("GetScreentip", "svKelvaro"), "Kel Varo");
    EXPECT_EQ(get("GetImage", "svQS1"), "(empty)");
    TVariant image;
    // This callback gets the name of a picture, not a control. A known name yields an object; an
    // unknown one yields Empty and still S_OK.
    EXPECT_EQ(host.Callback("LoadImage", {TVariant("KelvaroVerifyCertificate")}, &image), S_OK);
    EXPECT_EQ(image.Type(), com::VT_UNKNOWN);
    EXPECT_EQ(host.Callback("LoadImage", {TVariant("NoSuchPicture")}, &image), S_OK);
    EXPECT_TRUE(image.IsEmpty());

    EXPECT_EQ(host.Callback("OnAction", {control("svTestRefresh")}), S_OK);
    EXPECT_EQ(ribbon->InvalidateCount(), 1);
    EXPECT_EQ(second->InvalidateCount(), 1);
    // A ribbon that fails is dropped; the module logs it, Office gets S_OK.
    ribbon->SetInvalidateResult(E_FAIL);
    // The first click asks both ribbons, bringing each count to 2; the failing one is then
    // dropped. The second click reaches only the other ribbon, so the counts end at 2 and 3.
    EXPECT_EQ(host.Callback("OnAction", {control("svTestRefresh")}), S_OK);
    EXPECT_EQ(host.Callback("OnAction", {control("svTestRefresh")}), S_OK);
    EXPECT_EQ(ribbon->InvalidateCount(), 2);
    EXPECT_EQ(second->InvalidateCount(), 3);
    // The file lies in the folder given as APPDATA in SetUp. The code 80004005 in the logged text
    // is E_FAIL, the result set on the ribbon above.
    const std::string log = rtl::ReadFileBytes(FDir.Path("roaming/Sorvane.log"));
    EXPECT_NE(log.find(" - ERROR - could not refresh the native ribbon: OLE error 80004005\r\n"), std::string::npos)
        << log;
    EXPECT_EQ(host.Callback("OnAction", {control("svQS1")}), S_OK);
    // Errors in the call itself, an unknown name or missing arguments, do reach the caller as
    // HRESULTs, unlike the failed refresh above.
    EXPECT_EQ(host.Callback("NoSuchCallback", {}), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(host.Callback("GetLabel", {}), DISP_E_BADPARAMCOUNT);

    EXPECT_EQ(host.StartupComplete(), S_OK);
    EXPECT_EQ(host.BeginShutdown(), S_OK);
    EXPECT_EQ(host.Disconnect(), S_OK);
    // The one reference left is the test's own pointer.
    EXPECT_EQ(ribbon->RefCount(), 1u);  // the add-in let its ribbons go
    EXPECT_EQ(second->RefCount(), 1u);
    // Without its module the add-in answers empty and runs nothing.
    EXPECT_EQ(get("GetLabel", "svQS1"), "");
    EXPECT_EQ(get("GetVisible", "svSorvane"), "False");
    EXPECT_EQ(host.Callback("OnAction", {control("svTestRefresh")}), S_OK);
    // Still 3 as before the shutdown: the click was answered with S_OK but reached no ribbon.
    EXPECT_EQ(second->InvalidateCount(), 3);
    EXPECT_EQ(FLibrary->CanUnloadNow(), S_FALSE);  // the host still holds the add-in
    EXPECT_EQ(host.Unload(), S_OK);
}

TEST_F(AddInLibraryTest, UnregisteringRemovesWhatRegistrationWroteAndKeepsTheLegacyRules) {
    FSetPerUser(1);
    // A key that has nothing to do with the add-in. It must come through registering and
    // unregistering unchanged.
    PutKey(HKEY_CURRENT_USER, "Software\\Classes\\.docx");
    const std::string before = win::RegistryDump(HKEY_CURRENT_USER);
    ASSERT_EQ(FLibrary->RegisterServer(), S_OK);
    // Shows that registering did change the root, so the equality after unregistering means
    // something.
    EXPECT_NE(win::RegistryDump(HKEY_CURRENT_USER), before);
    ASSERT_EQ(FLibrary->UnregisterServer(), S_OK);
    // Unregistering may leave parent keys without values, so only keys that hold values are
    // compared.
    EXPECT_EQ(ValuesOnly(win::RegistryDump(HKEY_CURRENT_USER)), ValuesOnly(before));

    const std::string addIns = "Software\\Microsoft\\Office\\Word\\Addins\\";
    const std::vector<std::string> legacy = {addIns + "Sorvane.Sorvane_class", "Software\\Classes\\Sorvane.Sorvane_class",
                                             LegacyClsidKey};
    // The clean-up builds these names from the class name of the add-in, so they end in TestAddIn
    // here and not in WordAddIn.
    const std::vector<std::string> dllNamed = {addIns + "Sorvane64.TestAddIn", addIns + "Sorvane32.TestAddIn",
                                               "Software\\Classes\\Sorvane64.TestAddIn",
                                               "Software\\Classes\\Sorvane32.TestAddIn"};
    SeedOldKeys(legacy);
    SeedOldKeys(dllNamed);
    ASSERT_EQ(FLibrary->RegisterServer(), S_OK);
    for (const win::HKEY& root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        EXPECT_EQ(Present(root, legacy), std::vector<std::string>{});
        EXPECT_EQ(Present(root, dllNamed), std::vector<std::string>{});
    }
    SeedOldKeys(legacy);
    SeedOldKeys(dllNamed);
    ASSERT_EQ(FLibrary->UnregisterServer(), S_OK);
    for (const win::HKEY& root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        EXPECT_EQ(Present(root, legacy), legacy);
        EXPECT_EQ(Present(root, dllNamed), std::vector<std::string>{});
    }
    // The list need not be empty: the legacy entry below Word's Addins key stays after
    // unregistering. Only the current ProgID must be missing.
    for (const testkit::TOfficeAddInEntry& e : testkit::TOfficeTestHost("Word").RegisteredAddIns()) {
        EXPECT_NE(e.ProgID, "Sorvane.TestAddIn");
    }
}

TEST_F(AddInLibraryTest, PerMachineRegistrationWithoutWriteAccessFails) {
    FSetPerUser(0);
    // The denial is set through the library's own switch, because the library does not share the
    // registry state of this process.
    FDenyMachine(1);
    EXPECT_EQ(FLibrary->RegisterServer(), E_FAIL);
    EXPECT_EQ(win::RegistryDump(HKEY_LOCAL_MACHINE), EmptyDump(HKEY_LOCAL_MACHINE));
    EXPECT_EQ(win::RegistryDump(HKEY_CURRENT_USER), EmptyDump(HKEY_CURRENT_USER));
    EXPECT_TRUE(testkit::TOfficeTestHost("Word").RegisteredAddIns().empty());

    // The same loaded library succeeds once writing is allowed, so the failed attempt left nothing
    // behind that blocks the next.
    FDenyMachine(0);
    ASSERT_EQ(FLibrary->RegisterServer(), S_OK);
    const std::vector<testkit::TOfficeAddInEntry> entries = testkit::TOfficeTestHost("Word").RegisteredAddIns();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Root, HKEY_LOCAL_MACHINE);
}

// Both roots are compared, because registering also runs its clean-up in the root it does not
// write to.
TEST_F(AddInLibraryTest, RegisteringTwiceEqualsRegisteringOnce) {
    FSetPerUser(1);
    ASSERT_EQ(FLibrary->RegisterServer(), S_OK);
    const std::string user = win::RegistryDump(HKEY_CURRENT_USER);
    const std::string machine = win::RegistryDump(HKEY_LOCAL_MACHINE);
    ASSERT_EQ(FLibrary->RegisterServer(), S_OK);
    EXPECT_EQ(win::RegistryDump(HKEY_CURRENT_USER), user);
    EXPECT_EQ(win::RegistryDump(HKEY_LOCAL_MACHINE), machine);
}

TEST_F(AddInLibraryTest, ClassObjectLookupAggregationAndUnloading) {
    // A pointer that is not null, so that finding null afterwards proves that the failed call
    // cleared it.
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(FLibrary->GetClassObject(WordClassId, IClassFactory::InterfaceId, &out), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(out, nullptr);
    TComPtr<IClassFactory> factory;
    ASSERT_EQ(FLibrary->GetClassObject(testkit::TestAddInClassId, IClassFactory::InterfaceId, factory.put_void()),
              S_OK);
    // Holding the class factory alone does not keep the library loaded; live objects and server
    // locks do.
    EXPECT_EQ(FLibrary->CanUnloadNow(), S_OK);

    TComPtr<IUnknown> addIn;
    ASSERT_EQ(factory->CreateInstance(nullptr, IUnknown::InterfaceId, addIn.put_void()), S_OK);
    out = reinterpret_cast<void*>(0x1);
    // A non-null outer object asks for aggregation, which the factory refuses.
    EXPECT_EQ(factory->CreateInstance(addIn.get(), IUnknown::InterfaceId, &out), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(FLibrary->CanUnloadNow(), S_FALSE);
    addIn = nullptr;
    // One release is enough to get back to S_OK, so the refused creation above was not counted as
    // an object.
    EXPECT_EQ(FLibrary->CanUnloadNow(), S_OK);

    // A lock keeps the library loaded without an object, until it is taken back by a matching call
    // with 0.
    EXPECT_EQ(factory->LockServer(1), S_OK);
    EXPECT_EQ(FLibrary->CanUnloadNow(), S_FALSE);
    EXPECT_EQ(factory->LockServer(0), S_OK);
    EXPECT_EQ(FLibrary->CanUnloadNow(), S_OK);
}

}  // namespace
