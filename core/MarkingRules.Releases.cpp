// Release lists read from and dropped out of marking JSON.

#include <memory>
#include <string>
#include <vector>

#include "core/JsonUtils.h"
#include "core/MarkingRules.h"

namespace sorvane {

namespace {
const char* const MarkingSource = "oRIVA marking";
}

void ReadReleases(const std::string& marking, std::vector<std::string>& list) {
    list.clear();
    try {
        const auto obj = ParseJsonObject(marking, MarkingSource);
        const rtl::TJSONArray* rel = JsonGetArray(obj.get(), "rel");
        for (int i = 0; i < JsonArrayCount(rel); ++i) list.push_back(JsonArrayStr(rel, i, ""));
    } catch (const std::exception&) {
        // An unreadable marking has no release codes.
    }
}

bool DropInvalidRelease(std::string& marking) {
    try {
        const auto obj = ParseJsonObject(marking, MarkingSource);
        if (!JsonHasKey(obj.get(), "class") || CarriesRelease(JsonGetStr(obj.get(), "class", "")))
            return false;
        if (JsonArrayCount(JsonGetArray(obj.get(), "rel")) == 0) return false;
        JsonSetValue(*obj, "rel", std::make_unique<rtl::TJSONArray>());
        marking = obj->ToJSON();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace sorvane
