/*
 * Gives a test one add-in module in an isolated setting and drives it. The constructor prepares
 * scratch folders, the in-memory registry and a signed configuration, so these exist before Create
 * or Attach builds the module. Time moves through Advance and FinishStartup, and what the module
 * logged is read back from its file. Module() throws while there is no module, so FinishStartup
 * and Detach need Create or Attach first.
 */
#include "testkit/ModuleKit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "core/DebugTrace.h"
#include "dialogs/WordProperties.h"
#include "platform/rtl/Cp1252.h"
#include "platform/rtl/Files.h"
#include "platform/win/Registry.h"

namespace testkit {

std::string HostAppName(sorvane::TOfficeHostApp host) {
    switch (host) {
        case sorvane::ohaExcel: return "Excel";
        case sorvane::ohaWord: return "Word";
        case sorvane::ohaOutlook: return "Outlook";
        case sorvane::ohaPowerPoint: return "PowerPoint";
        case sorvane::ohaNone: break;
    }
    return {};
}

// Call it after the kit is constructed, since the kit's constructor is what switches the registry
// to memory.
void InstallEventSource() {
    win::TRegistry reg;
    reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
    if (!reg.OpenKey("\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Sorvane", true))
        throw std::runtime_error("no event log key");
    reg.WriteString("CustomSD", "O:BAG:SYD:(A;;0x3;;;AU)");
    if (!reg.OpenKey("Sorvane", true)) throw std::runtime_error("no event source key");
    reg.WriteExpandString("EventMessageFile", "libSorvane64.so");
}

// FScratch is declared before both folder strings, so it is already constructed when they ask it
// for paths.
TModuleKit::TModuleKit() : FAppData(FScratch.Path("roaming")), FLocalAppData(FScratch.Path("local")) {
    rtl::ForceDirectories(FAppData, true);
    rtl::ForceDirectories(FLocalAppData, true);
    ::setenv("APPDATA", FAppData.c_str(), 1);
    ::setenv("LOCALAPPDATA", FLocalAppData.c_str(), 1);
    // Must come before InstallConfiguration, which writes to the machine key.
    win::UseInMemoryRegistry();
    // The signer must exist before the next line, because InstallConfiguration signs by default.
    FSigner = std::make_unique<TConfigSigner>();
    InstallConfiguration(SampleConfiguration());
}

TModuleKit::~TModuleKit() {
    // The test keeps Module() from throwing inside the destructor.
    if (FModule) Detach();
}

sorvane::TAddInModule& TModuleKit::Create() {
    // EXPECT_FALSE records a failure but does not return, so a second call still replaces the
    // module and references to the earlier one dangle.
    EXPECT_FALSE(FModule) << "one module per kit";
    FModule = std::make_unique<sorvane::TAddInModule>(nullptr);
    return *FModule;
}

sorvane::TAddInModule& TModuleKit::Attach(sorvane::TOfficeHostApp host) {
    sorvane::TAddInModule& module = Create();
    switch (host) {
        case sorvane::ohaExcel: module.AttachNativeExcel(nullptr); break;
        case sorvane::ohaWord: module.AttachNativeWord(nullptr); break;
        case sorvane::ohaPowerPoint: module.AttachNativePowerPoint(nullptr); break;
        case sorvane::ohaOutlook: module.AttachNativeOutlook(); break;
        case sorvane::ohaNone: module.AttachStandalone(); break;
    }
    if (host != sorvane::ohaNone) module.SetHost(std::make_unique<TFakeHost>(&module, HostAppName(host)));
    return module;
}

sorvane::TAddInModule& TModuleKit::Module() {
    if (!FModule) throw std::logic_error("no module: call Attach or Create first");
    return *FModule;
}

TFakeHost* TModuleKit::Host() { return FModule ? dynamic_cast<TFakeHost*>(FModule->Host()) : nullptr; }

void TModuleKit::Detach() {
    Module().DetachNativeHost();
    FModule.reset();
}

void TModuleKit::Advance(std::int64_t ms) { FLoop.Advance(ms); }

// Takes up to ten steps of 100 ms and stops at the first one that leaves the configuration ready:
// a 500 ms timer needs five. A module that is ready already takes none.
void TModuleKit::FinishStartup() {
    // The start-up load is a one-shot timer of 500 ms from attach.
    for (int i = 0; i < 10 && !Module().ConfigurationReady(); ++i) Advance(100);
    EXPECT_TRUE(Module().ConfigurationReady());
}

// The product's own names: the kit reads and writes where every part of the system does.
std::string TModuleKit::UserDataFile() const { return sorvane::UserDataFileName(); }

void TModuleKit::WriteUserData(const std::string& json) { rtl::WriteFileAtomic(UserDataFile(), json); }

void TModuleKit::RemoveUserData() { rtl::TryDeleteFile(UserDataFile()); }

std::string TModuleKit::LocalConfiguration() const { return sorvane::LocalConfigFile(); }

namespace {

void SetPrimarySource(const std::string& path) {
    win::TRegistry reg;
    reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
    if (!reg.OpenKey("\\SOFTWARE\\SOR_VANE", true)) throw std::runtime_error("no machine key");
    // Both values go first, so no earlier source or alternate survives; an empty path then leaves
    // neither.
    reg.DeleteValue("ConfigFile");
    reg.DeleteValue("AlternateConfigFile");
    if (!path.empty()) reg.WriteString("ConfigFile", path);
}

}  // namespace

void TModuleKit::InstallConfiguration(const std::string& json, bool sign) {
    const std::string source = ConfigurationSource();
    rtl::ForceDirectories(rtl::ExtractFileDir(source), true);
    rtl::WriteFileAtomic(source, sign ? FSigner->Sign(json) : json, 0644);
    SetPrimarySource(source);
}

void TModuleKit::InstallNoConfiguration() {
    SetPrimarySource("");
    rtl::TryDeleteFile(ConfigurationSource());
    rtl::TryDeleteFile(LocalConfiguration());
}

// Returns nothing when there is no log. For "a\r\nb\r\n" the breaks are found at 1 and 4, and
// start ends at 6, the size; text after the last CR LF is left out and fails the expectation.
std::vector<std::string> TModuleKit::LogFileLines() const {
    const std::string path = rtl::PathJoin(FAppData, "Sorvane.log");
    if (!rtl::FileExists(path)) return {};
    const std::string text = rtl::ReadFileBytes(path);
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    EXPECT_EQ(start, text.size()) << "the log ends with a partial line";
    return lines;
}

std::vector<std::string> TModuleKit::LogTexts() const {
    std::vector<std::string> texts;
    for (const std::string& line : LogFileLines()) {
        // "<date> <time> - <text>": neither the date nor the time holds " - ".
        const std::size_t dash = line.find(" - ");
        EXPECT_NE(dash, std::string::npos) << line;
        // Only the first separator is cut, so an entry "ERROR - x" keeps its own dash. A line
        // without one is returned whole.
        texts.push_back(rtl::Cp1252ToUtf8(dash == std::string::npos ? line : line.substr(dash + 3)));
    }
    return texts;
}

}  // namespace testkit
