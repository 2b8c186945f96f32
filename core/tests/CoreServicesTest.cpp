// The names the integrations, the tool and the shell share with the core: the files and
// registry keys each one names are the places the core really reads and writes, and a
// host can stand as the Sender of the module's handlers.

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "core/DebugTrace.h"
#include "core/Sorvane_IMPL.h"
#include "dialogs/WordProperties.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Files.h"
#include "platform/win/KnownFolders.h"
#include "platform/win/Registry.h"
#include "testkit/ModuleKit.h"

namespace {

using namespace sorvane;

bool UserKeyExists(const std::string& path) {
    win::TRegistry reg(win::KEY_READ);
    reg.SetRootKey(win::HKEY_CURRENT_USER);
    return reg.KeyExists(path);
}

std::string UserValue(const std::string& path, const std::string& name) {
    win::TRegistry reg(win::KEY_READ);
    reg.SetRootKey(win::HKEY_CURRENT_USER);
    return reg.OpenKeyReadOnly(path) && reg.ValueExists(name) ? reg.ReadString(name) : "(none)";
}

void PointPrimarySourceAt(const std::string& path) {
    win::TRegistry reg;
    reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\SOR_VANE", true));
    reg.WriteString("ConfigFile", path);
}

// Each name against the literal place the user's files and keys have, and the core
// writing exactly there: the start-up load stores the copy, attach makes the user-data
// file, a fallback load tells the user once a day and registers the sender of toasts.
TEST(CoreServices, SharedNamesAreThePlacesTheCoreReadsAndWrites) {
    testkit::TModuleKit kit;
    TAddInModule& module = kit.Attach(ohaWord);
    kit.FinishStartup();

    EXPECT_EQ(LocalConfigFile(), kit.AppData() + "/Sorvane.json");
    EXPECT_EQ(rtl::ReadFileBytes(LocalConfigFile()), rtl::ReadFileBytes(kit.ConfigurationSource()));
    EXPECT_EQ(UserDataFileName(), kit.AppData() + "/SorvaneUserData.json");
    EXPECT_TRUE(rtl::FileExists(UserDataFileName()));
    EXPECT_EQ(std::string(UserSettingsKey), "Software\\Sorvane");
    EXPECT_EQ(std::string(NotificationIdentityKey),
              std::string("AppUserModelId\\") + NotificationAppId);
    EXPECT_EQ(std::string(NotificationAppId), "pellomar.Sorvane");

    // The source is gone: the copy the shell reads is what the load falls back on.
    PointPrimarySourceAt(kit.ScratchPath("gone.json"));
    MarkingPropertyName = "changed meanwhile";
    module.LoadConfiguration(nullptr);
    EXPECT_EQ(MarkingPropertyName, "SorvaneMarking");
    ASSERT_FALSE(kit.Toasts().empty());
    EXPECT_NE(kit.Toasts().back().Content.find("Configuration not loaded"), std::string::npos);
    EXPECT_EQ(UserValue("Software\\Sorvane", "ConfigNotice"), rtl::DateToStr(rtl::Now()));
    EXPECT_TRUE(UserKeyExists("Software\\Classes\\AppUserModelId\\pellomar.Sorvane"));

    // Without a roaming folder there is no copy to name, and the load refuses to guess
    // one instead of working in the current folder.
    win::SetKnownFolderFailureForTests(true);
    EXPECT_EQ(LocalConfigFile(), "");
    EXPECT_THROW(module.LoadConfiguration(nullptr), rtl::EOSError);
    win::SetKnownFolderFailureForTests(false);
    EXPECT_EQ(MarkingPropertyName, "SorvaneMarking");
}

// Outlook's reload command hands its host to the module as the Sender.
TEST(CoreServices, ReloadWithTheHostAsSenderReadsTheConfigurationAgain) {
    static_assert(std::is_base_of_v<vcl::TObject, TSorvaneHost>);
    testkit::TModuleKit kit;
    TAddInModule& module = kit.Attach(ohaOutlook);
    kit.FinishStartup();
    ASSERT_EQ(MarkingPropertyName, "SorvaneMarking");

    std::string changed = testkit::SampleConfiguration();
    const std::string from = "\"propertyKeyName\": \"SorvaneMarking\"";
    ASSERT_NE(changed.find(from), std::string::npos);
    changed.replace(changed.find(from), from.size(), "\"propertyKeyName\": \"ReloadedMarking\"");
    kit.InstallConfiguration(changed);

    vcl::TObject* sender = kit.Host();
    module.LoadConfiguration(sender);
    EXPECT_EQ(MarkingPropertyName, "ReloadedMarking");
    EXPECT_EQ(rtl::ReadFileBytes(LocalConfigFile()), rtl::ReadFileBytes(kit.ConfigurationSource()));
    // The host hears of the start-up load only.
    EXPECT_EQ(kit.Host()->ConfigLoadedCalls, 1);
    EXPECT_TRUE(kit.LogTexts().empty());
}

// The record the Outlook host fills: designated initialisers compile only in the order
// of the fields, and a new record is all false and empty.
TEST(CoreServices, KelvaroMenuStateStartsFalseAndEmpty) {
    const TKelvaroMenuState ordered{.GenericPressed = false,
                                    .GenericEnabled = false,
                                    .GenericScreenTip = "",
                                    .GenericSuperTip = "",
                                    .PinPressed = false,
                                    .PinEnabled = false,
                                    .PinCaption = "",
                                    .CertificatePressed = false,
                                    .CertificateEnabled = false,
                                    .KelvaroPressed = false,
                                    .KelvaroImage = "",
                                    .KelvaroScreenTip = "",
                                    .KelvaroSuperTip = ""};
    EXPECT_EQ(TKelvaroMenuState{}, ordered);
}

}  // namespace
