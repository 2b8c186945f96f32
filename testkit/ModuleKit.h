#pragma once
// The module test kit: one TAddInModule in a world of its own, as every core, dialog and
// integration test needs it.
//
//   testkit::TModuleKit kit;                      // folders, registry, clock, toasts, dialogs
//   auto& module = kit.Attach(sorvane::ohaWord);  // module + fake Word host
//   kit.FinishStartup();                          // the 500 ms start-up load has run
//   module.AddToLog("ERROR - x");
//   EXPECT_EQ(kit.LogTexts().back(), "ERROR - x");
//   EXPECT_EQ(kit.Toasts().size(), 1u);
//
// The kit gives the module:
// - per-user folders in a scratch folder ($APPDATA, $LOCALAPPDATA); attach creates the
//   user-data file there (RemoveUserData after Attach makes the start-up load fail);
// - the registry in memory, whose machine key names a configuration signed by the kit's
//   own signer: SampleConfiguration() unless the test installs another
//   (InstallConfiguration) or none (InstallNoConfiguration, after which every load shows
//   the "No usable configuration" box, which the test must expect);
// - the virtual message loop and clock: nothing happens until Advance;
// - a toast recorder (Toasts(), ToastRecorder() for failures and the user's setting);
// - the scripted dialog driver: every dialog must be expected (Dialogs()).
// The configuration values are the module unit's values (sorvane::MarkingPropertyName,
// sorvane::QuickSelectSlots ...): tests set them directly; each test runs in its own
// process, so they start empty.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/Sorvane_IMPL.h"
#include "platform/win/MessageLoop.h"
#include "platform/win/Toasts.h"
#include "testkit/ConfigSigner.h"
#include "testkit/DialogDriver.h"
#include "testkit/ZipBuilder.h"

namespace testkit {

// A host standing in for an Office application: it keeps one marking as "the active
// document's" and records what the module asks of it.
class TFakeHost : public sorvane::TSorvaneHost {
public:
    TFakeHost(sorvane::TAddInModule* module, std::string appName)
        : TSorvaneHost(module), FAppName(std::move(appName)) {}

    std::string AppName() override { return FAppName; }
    std::string CurrentMarking() override { return Marking; }
    void ApplyMarking(const std::string& markingJSON) override {
        Applied.push_back(markingJSON);
        Marking = markingJSON;
    }
    bool ReadyForMarking() override { return Ready; }
    void ConfigLoaded() override { ++ConfigLoadedCalls; }
    void QuickSelectLoaded() override { ++QuickSelectLoadedCalls; }

    std::string Marking;               // the active document's marking
    std::vector<std::string> Applied;  // every ApplyMarking, in order
    bool Ready = true;
    int ConfigLoadedCalls = 0;
    int QuickSelectLoadedCalls = 0;

private:
    std::string FAppName;
};

// The event source "Sorvane" as an installation creates it: the two machine registry
// values without which the audit writes nothing.
void InstallEventSource();

// The application name a host type's integration reports ("" for the tool).
std::string HostAppName(sorvane::TOfficeHostApp host);

class TModuleKit {
public:
    TModuleKit();
    // Detaches and frees a module that is still there.
    ~TModuleKit();
    TModuleKit(const TModuleKit&) = delete;
    TModuleKit& operator=(const TModuleKit&) = delete;

    // Creates the module and attaches it as the application's connect routine does: the
    // attach call, then (for an Office host) a fake host. ohaNone attaches the tool's
    // agent, which loads its configuration at once.
    sorvane::TAddInModule& Attach(sorvane::TOfficeHostApp host);
    // The module created but not attached.
    sorvane::TAddInModule& Create();
    sorvane::TAddInModule& Module();
    // The fake host, nullptr for the tool or when the module has none.
    TFakeHost* Host();
    // DetachNativeHost and free the module, as the disconnection does.
    void Detach();

    // Moves the virtual clock, firing the timers that come due.
    void Advance(std::int64_t ms);
    // Advances until the start-up load has run (at once for the tool).
    void FinishStartup();
    win::TVirtualMessageLoop& Loop() { return FLoop; }

    const std::string& AppData() const { return FAppData; }
    const std::string& LocalAppData() const { return FLocalAppData; }
    std::string ScratchPath(std::string_view name) const { return FScratch.Path(name); }
    void WriteUserData(const std::string& json);
    void RemoveUserData();
    std::string UserDataFile() const;

    // The configuration source the machine key names from now on: json signed by
    // Signer() (or unsigned), as the primary source file.
    void InstallConfiguration(const std::string& json, bool sign = true);
    // No source, and no copy accepted earlier: the next load finds no configuration.
    void InstallNoConfiguration();
    // The primary source's file and the per-user copy of the accepted configuration.
    std::string ConfigurationSource() const { return FScratch.Path("admin/Sorvane.json"); }
    std::string LocalConfiguration() const;
    const TConfigSigner& Signer() const { return *FSigner; }

    // The entry texts of the log, oldest first (without date and time), as UTF-8.
    std::vector<std::string> LogTexts() const;
    // The log file's lines as written (Windows-1252, without the CR LF).
    std::vector<std::string> LogFileLines() const;

    std::vector<win::TShownToast> Toasts() const { return FToasts.Shown(); }
    win::TToastRecorder& ToastRecorder() { return FToasts; }
    TDialogDriver& Dialogs() { return FDialogs; }

private:
    ScratchFolder FScratch;
    std::string FAppData;
    std::string FLocalAppData;
    win::TVirtualMessageLoop FLoop;
    win::TToastRecorder FToasts;
    TDialogDriver FDialogs;
    std::unique_ptr<TConfigSigner> FSigner;
    std::unique_ptr<sorvane::TAddInModule> FModule;
};

}  // namespace testkit
