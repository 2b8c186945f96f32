#pragma once
// The add-in object PowerPoint loads: it connects the module and TPowerPointHost to
// PowerPoint, routes PowerPoint's application events and the ribbon's commands to the
// host, and gives PowerPoint its ribbon. The library registers the class at load
// (OfficeAddInClasses.h).

#include <cstdint>
#include <memory>
#include <string>

#include "core/NativeAddInBase.h"
#include "office/AddInRibbons.h"
#include "office/OfficeAppEvents.h"

namespace sorvane {

class TPowerPointHost;

class TSorvanePowerPointAddIn : public TSorvaneNativeAddIn {
  public:
    // Takes PowerPoint's _Application from the argument (raises, before anything is
    // made, for another program's application object), makes and attaches the module,
    // gives it a TPowerPointHost and hooks PowerPoint's events.
    void ConnectHost(com::IDispatch* Application) override;
    void DisconnectHost() override;
    // The Home tab's Sorvane group for "Microsoft.PowerPoint.Presentation" (in any
    // case); '' for every other ribbon.
    std::string BuildCustomUI(const std::string& RibbonId) override;
    void OnAction(const std::string& ControlId) override;
    std::string AddInClassName() const override { return "TSorvanePowerPointAddIn"; }

    TPowerPointHost* Host() const { return FHost; }
    const TOfficeAppEvents* Events() const { return FEvents.get(); }

  private:
    void PowerPointEvent(com::DISPID id, const TOfficeEventArgs& args);

    TPowerPointHost* FHost = nullptr;  // the module owns it
    std::unique_ptr<TOfficeAppEvents> FEvents;
};

}  // namespace sorvane
