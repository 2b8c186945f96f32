#pragma once
// The add-in object Excel loads: it connects the module and TExcelHost to Excel, routes
// Excel's application events and the ribbon's commands to the host, and gives Excel its
// ribbon. Its factory also cleans Excel's own start-up list of what older builds put
// there. The library registers the class at load (OfficeAddInClasses.h).

#include <cstdint>
#include <memory>
#include <string>

#include "core/NativeAddInBase.h"
#include "office/OfficeAppEvents.h"

namespace sorvane {

class TExcelHost;

class TSorvaneExcelAddIn : public TSorvaneNativeAddIn {
  public:
    // Takes Excel's _Application from the argument (raises, before anything is made,
    // for another program's application object), makes and attaches the module, gives
    // it a TExcelHost and hooks Excel's events.
    void ConnectHost(com::IDispatch* Application) override;
    void DisconnectHost() override;
    // The Home tab's Sorvane group for "Microsoft.Excel.Workbook" (in any case); '' for
    // every other ribbon.
    std::string BuildCustomUI(const std::string& RibbonId) override;
    void OnAction(const std::string& ControlId) override;
    std::string AddInClassName() const override { return "TSorvaneExcelAddIn"; }

    TExcelHost* Host() const { return FHost; }
    const TOfficeAppEvents* Events() const { return FEvents.get(); }

  private:
    void ExcelEvent(com::DISPID id, const TOfficeEventArgs& args);

    TExcelHost* FHost = nullptr;  // the module owns it
    std::unique_ptr<TOfficeAppEvents> FEvents;
};

// The index of a value name in Excel's start-up list (the Options key's "OPEN",
// "OPEN1", ...), compared upper-cased: 0 for "OPEN", n for "OPEN" followed by n written
// as a plain decimal from 1 to 999 (no sign, blank or leading zero), -1 for any other
// name.
std::int32_t OpenValueIndex(const std::string& name);

// The factory of the Excel add-in. Registering also drops, from the user's start-up
// list of each Excel version from 12 to 16, the entries that load the add-in of older
// builds, renumbering the others without gaps.
class TSorvaneExcelAddInFactory : public TSorvaneNativeAddInFactory {
  public:
    using TSorvaneNativeAddInFactory::TSorvaneNativeAddInFactory;

    // The base clean-up, then Excel's start-up lists. A list is rewritten in place:
    // the remaining entries are written under their new names first and only then are
    // the names left over deleted, so that a failure part-way loses no entry. Errors
    // of reading or writing a list raise (the registration fails with them).
    void RemoveLegacyRegistration() override;
};

}  // namespace sorvane
