// The test add-in library: a small Word add-in on the add-in base, served by the add-in
// class factory, so that registration, loading and the ribbon's callbacks run through a
// real shared library. It links its own copies of the static libraries: its clock,
// message loop, registry and dialogs are not the test program's.

#include "testkit/test_addin/TestAddIn.h"

#include <memory>
#include <string>

#include "core/NativeAddInBase.h"
#include "core/Sorvane_IMPL.h"
#include "platform/com/LateBound.h"
#include "platform/win/Registry.h"

namespace {

using namespace com;

// The host of the test add-in: one document's marking.
class TTestHost : public sorvane::TSorvaneHost {
  public:
    using TSorvaneHost::TSorvaneHost;
    std::string AppName() override { return "Word"; }
    std::string CurrentMarking() override { return FMarking; }
    void ApplyMarking(const std::string& markingJSON) override { FMarking = markingJSON; }

  private:
    std::string FMarking;
};

class TTestAddIn : public sorvane::TSorvaneNativeAddIn {
  public:
    void ConnectHost(IDispatch* Application) override {
        FAppName = "?";
        if (Application != nullptr) FAppName = DispGet(Application, "Name").AsString();
        FModule = std::make_unique<sorvane::TAddInModule>(nullptr);
        FModule->AttachNativeWord(Application);
        FModule->SetHost(std::make_unique<TTestHost>(FModule.get()));
    }
    void DisconnectHost() override {}
    std::string BuildCustomUI(const std::string& RibbonId) override {
        if (RibbonId != testkit::TestAddInRibbonId) return {};
        return sorvane::RibbonXmlHead() + "<tab id=\"svTest\" label=\"" + FAppName +
               "\"><group id=\"svGroup\" label=\"Sorvane\">"
               "<button id=\"svSorvane\" size=\"large\" getLabel=\"GetLabel\" "
               "getShowLabel=\"GetShowLabel\""
               " onAction=\"OnAction\"/>"
               "<splitButton id=\"svKelvaroSplit\" getVisible=\"GetVisible\">"
               "<button id=\"svKelvaro\" getLabel=\"GetLabel\" getScreentip=\"GetScreentip\""
               " getSupertip=\"GetSupertip\" onAction=\"OnAction\"/>"
               "<menu id=\"svKelvaroMenu\">" +
               sorvane::CertificateManagementXml("svCertificates") +
               "</menu></splitButton>"
               "<menu id=\"svQuickSelect\" label=\"Quick Select\">" +
               sorvane::QuickSelectMenuXml() +
               "</menu><button id=\"svTestRefresh\" label=\"Refresh\" "
               "onAction=\"OnAction\"/></group></tab>" +
               sorvane::RibbonXmlTail();
    }
    void OnAction(const std::string& ControlId) override {
        // The refresh the module makes whenever its state changes.
        if (ControlId == "svTestRefresh") FModule->NotifyNativeRibbon();
    }
    std::string AddInClassName() const override { return "TTestAddIn"; }

  private:
    std::string FAppName = "?";
};

const std::unique_ptr<sorvane::TSorvaneNativeAddInFactory> Factory =
    std::make_unique<sorvane::TSorvaneNativeAddInFactory>(
        ComServer(), ComClassOf<TTestAddIn>(), testkit::TestAddInClassId,
        testkit::TestAddInClassName, testkit::TestAddInOfficeApp, testkit::TestAddInDescription);

}  // namespace

SORVANE_COM_SERVER_EXPORTS();

extern "C" __attribute__((visibility("default"))) void SorvaneTestAddInSetPerUserRegistration(
    int perUser) {
    com::ComServer().SetPerUserRegistration(perUser != 0);
}

extern "C" __attribute__((visibility("default"))) void SorvaneTestAddInDenyMachineRegistry(
    int denied) {
    win::SetRegistryWriteDenied(win::HKEY_LOCAL_MACHINE, denied != 0);
}
