// Look-ups in the installation's own classification list, which the configuration load
// keeps in the classification dialog's tables (letter, class-level, display name, icon,
// in configuration order).

#include <memory>
#include <string>

#include "core/DebugTrace.h"
#include "core/JsonUtils.h"
#include "core/Sorvane_IMPL.h"
#include "dialogs/ReleaseForm.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Numbers.h"

namespace sorvane {

std::int32_t TAddInModule::getClassLevel(const std::string& xMarking) {
    try {
        if (RelForm == nullptr) return -1;
        const std::unique_ptr<rtl::TJSONObject> obj = ParseJsonObject(xMarking, "oRIVA marking");
        // The configured letter exactly, case aside: a long level name is not looked up.
        const int i = RelForm->xHeaderClassStr->IndexOf(JsonGetStr(obj.get(), "class", ""));
        if (i < 0) return -1;
        return rtl::TryStrToInt(RelForm->classLevel->Strings(i)).value_or(-1);
    } catch (const std::exception&) {
        TraceMsg("Sorvane_IMPL.getClassLevel");
        return -1;
    }
}

std::string TAddInModule::getClassName(std::int32_t classLevel) {
    if (RelForm == nullptr) throw rtl::Exception("The classification dialog does not exist.");
    return RelForm->realStr->Strings(classLevel);
}

std::string TAddInModule::getIconForClass(const std::string& classCode) {
    if (RelForm == nullptr) return {};
    const int i = RelForm->xHeaderClassStr->IndexOf(classCode);
    if (i < 0 || i >= RelForm->iconStr->Count()) return {};
    return RelForm->iconStr->Strings(i);
}

}  // namespace sorvane
