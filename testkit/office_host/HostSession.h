#pragma once
// One Office application hosting the add-in library as Office does: registration into
// the hive, the add-in found through the application's add-in keys and loaded by its
// ProgID, the connection calls with the object model's Application object, the ribbons
// shown on ribbon stand-ins (RibbonStandIn.h, which also gives the lines printed at
// every ribbon refresh), and the shut-down down to the library's unloading. Everything
// runs on the process's UI loop (win::MessageLoop()), which the program shares with the
// library it loads.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/Automation.h"
#include "testkit/office_host/OfficeTestHost.h"
#include "testkit/office_host/RibbonStandIn.h"

namespace testkit {

// One Office application hosting the add-in library as Office does.
class THostSession {
  public:
    // officeApp as in Office's registry paths: "Word", "Excel", "PowerPoint", "Outlook".
    // application: the object model's Application object (held for the session).
    THostSession(std::string officeApp, com::IDispatch* application);
    ~THostSession();  // Stop() when still started
    THostSession(const THostSession&) = delete;
    THostSession& operator=(const THostSession&) = delete;

    // DllRegisterServer of the library into the hive (SORVANE_REGISTRY); the add-in of the
    // application's Addins keys whose LoadBehavior asks for start-up, loaded by ProgID
    // (class id, InprocServer32, dlopen, DllGetClassObject); OnConnection(ext_cm_Startup)
    // with the application; OnAddInsUpdate; GetCustomUI(ribbonId) shown on the ribbon
    // stand-in (RibbonOnLoad, then every getter the XML names); OnStartupComplete.
    // Raises rtl::Exception naming the step that failed.
    void Start(const std::string& libraryPath, const std::string& ribbonId);
    // Another ribbon id once its window opens (Outlook's "Microsoft.Outlook.Mail.Compose",
    // "Microsoft.Outlook.Mail.Read"): GetCustomUI, then shown (getters called).
    void ShowRibbon(const std::string& ribbonId);
    // Calls the onAction (or onToggle / onChange) the shown XML names for the control.
    // Raises rtl::Exception when no shown ribbon has the control.
    void Click(const std::string& controlId);
    // What the stand-in last read for the control (after the latest Invalidate):
    // getLabel's text or the static label; "" when none.
    std::string Label(const std::string& controlId) const;
    // The control and every control enclosing it visible; false when no shown ribbon
    // has it.
    bool Visible(const std::string& controlId) const;
    // Every Invalidate so far (the start-up load's refresh is one).
    int InvalidateCount() const;
    // Runs the host's loop for ms of its clock (timers and posted work of host and library).
    void Pump(std::int64_t ms);
    // Runs the loop until cond holds or timeoutMs of its clock pass; false on time-out.
    bool PumpUntil(const std::function<bool()>& cond, std::int64_t timeoutMs);
    // OnBeginShutdown, OnDisconnection(ext_dm_HostShutdown), release, DllCanUnloadNow,
    // dlclose on S_OK. Returns DllCanUnloadNow's answer.
    com::HRESULT Stop();

    bool Started() const { return FStarted; }
    // The ribbons shown, in the order they were shown.
    const std::vector<std::unique_ptr<TRibbonStandIn>>& Ribbons() const { return FRibbons; }
    // The ribbon shown for that id; nullptr when none was.
    TRibbonStandIn* Ribbon(const std::string& ribbonId) const;
    // The ProgID loaded by Start.
    const std::string& ProgId() const { return FProgId; }
    // The Office stand-in underneath (the add-in's interfaces, the library).
    TOfficeTestHost& Host() { return FHost; }
    // Where the ribbons print their refresh lines (stdout unless set); for ribbons shown
    // from now on.
    void SetRibbonOutput(std::function<void(const std::string&)> output) {
        FRibbonOutput = std::move(output);
    }

  private:
    std::string FOfficeApp;
    com::TComPtr<com::IDispatch> FApplication;
    TOfficeTestHost FHost;
    std::string FProgId;
    bool FStarted = false;
    std::vector<std::unique_ptr<TRibbonStandIn>> FRibbons;
    std::function<void(const std::string&)> FRibbonOutput;
};

// Lines as the main job (scripts/demo, demo/walk.sh) prints them: Step gives
// "\n==> title" and "    detail"; Say gives one line as it stands.
void Step(const std::string& title, const std::string& detail = "");
void Say(const std::string& line);

}  // namespace testkit
