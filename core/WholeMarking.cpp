#include "core/WholeMarking.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "core/JsonUtils.h"
#include "core/MarkingRules.h"
#include "platform/rtl/Strings.h"

namespace sorvane {

using rtl::TJSONArray;
using rtl::TJSONObject;
using rtl::TJSONValue;

namespace {

const char* const MarkingSource = "oRIVA marking";

// The fixed level scale, lowest first: the letter and the long names it is also known by.
struct TFixedLevel {
    std::string_view Letter;
    std::array<std::string_view, 2> Names;
};
constexpr std::array<TFixedLevel, 7> FixedLevels{{
    {"P", {"PUBLIC", ""}},
    {"U", {"UNCLASSIFIED", ""}},
    {"O", {"OFFICIAL", ""}},
    {"R", {"RESTRICTED", ""}},
    {"C", {"CONFIDENTIAL", ""}},
    {"S", {"SECRET", ""}},
    {"T", {"TOP SECRET", "TOPSECRET"}},
}};

bool HasText(const std::vector<std::string>& list, const std::string& code) {
    return std::any_of(list.begin(), list.end(),
                       [&](const std::string& c) { return rtl::SameText(c, code); });
}

}  // namespace

std::int32_t LevelOfClass(const std::string& text) {
    const std::string key = rtl::UpperCaseAscii(rtl::Trim(text));
    if (key.empty()) return -1;
    for (std::size_t rank = 0; rank < FixedLevels.size(); ++rank) {
        const TFixedLevel& level = FixedLevels[rank];
        if (key == level.Letter || key == level.Names[0] || key == level.Names[1])
            return static_cast<std::int32_t>(rank);
    }
    return -1;
}

std::string LevelLetter(std::int32_t rank) {
    if (rank < 0 || rank >= static_cast<std::int32_t>(FixedLevels.size())) return "";
    return std::string(FixedLevels[static_cast<std::size_t>(rank)].Letter);
}

// ---- TMarkingAggregate ----

TMarkingAggregate::TMarkingAggregate(TClassLevelFunc ALevelOf) : FLevelOf(std::move(ALevelOf)) {}

void TMarkingAggregate::Add(const std::string& marking, std::int32_t index) {
    const std::int32_t level = FLevelOf ? FLevelOf(marking) : -1;
    ++FCount;

    std::string cls;
    try {
        const auto obj = ParseJsonObject(marking, MarkingSource);
        cls = JsonGetStr(obj.get(), "class", "");
    } catch (const std::exception&) {
        // An unreadable part marking has no class; it still counts below.
    }

    if (FTopLevel < level) {  // on equal levels the first one stays on top
        FTopLevel = level;
        FTopIndex = index;
        FTopClass = cls;
    }

    if (!CarriesRelease(cls)) return;
    ++FRestrictedCount;
    std::vector<std::string> codes;
    ReadReleases(marking, codes);
    if (codes.empty()) FHadNoRelease = true;
    if (FRestrictedCount == 1) {
        auto less = [](const std::string& a, const std::string& b) {
            return rtl::CompareText(a, b) < 0;
        };
        for (const std::string& code : codes) {
            const auto at = std::lower_bound(FShared.begin(), FShared.end(), code, less);
            if (at == FShared.end() || rtl::CompareText(*at, code) != 0) FShared.insert(at, code);
        }
    } else {
        for (std::size_t i = FShared.size(); i-- > 0;)
            if (!HasText(codes, FShared[i]))
                FShared.erase(FShared.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

std::string TMarkingAggregate::MarkingJSON() const {
    if (FCount == 0) return "";
    // Written by the JSON writer, so a code with a quote or a backslash stays one string.
    TJSONObject result;
    result.Add("class", std::make_unique<rtl::TJSONString>(FTopClass));
    auto* rel = result.Add("rel", std::make_unique<TJSONArray>())->AsArray();
    for (const std::string& code : FShared) JsonArrayAddStr(rel, code);
    return result.ToJSON();
}

// ---- merging with the stored marking ----

std::string CarryMarkingDetails(const std::string& fromJSON, const std::string& toJSON) {
    if (fromJSON.empty() || toJSON.empty()) return toJSON;
    std::unique_ptr<TJSONObject> from;
    try {
        from = ParseJsonObject(fromJSON, MarkingSource);
    } catch (const std::exception&) {
        return toJSON;
    }
    const auto to = ParseJsonObject(toJSON, MarkingSource);

    for (const char* name : {"org", "cat", "only", "rev"})
        if (const TJSONValue* v = from->Get(name)) JsonSetValue(*to, name, v->Clone());

    // A successor survives only while it still lowers the new level.
    const TJSONObject* suc = JsonGetObject(from.get(), "suc");
    JsonRemoveKey(*to, "suc");
    if (suc) {
        const std::int32_t sucLevel = LevelOfClass(JsonGetStr(suc, "class", ""));
        if (sucLevel >= 0 && sucLevel < LevelOfClass(JsonGetStr(to.get(), "class", "")))
            JsonSetValue(*to, "suc", suc->Clone());
    }
    return to->ToJSON();
}

std::string DeriveWholeMarking(const std::string& current, const std::string& candidate,
                               std::int32_t level, std::int32_t topLevel, bool restrictRel,
                               const std::vector<std::string>& sharedRel) {
    if (current.empty()) return candidate;
    if (candidate.empty()) return current;
    std::unique_ptr<TJSONObject> obj;
    try {
        obj = ParseJsonObject(current, MarkingSource);
    } catch (const std::exception&) {
        return candidate;
    }

    if (level < topLevel) return CarryMarkingDetails(current, candidate);

    if (!restrictRel) return current;
    const std::string cls = rtl::UpperCaseAscii(JsonGetStr(obj.get(), "class", ""));
    if (cls == "P" || cls == "U" || cls == "PUBLIC" || cls == "UNCLASSIFIED") return current;

    const std::vector<std::string> codes = MarkingReleaseCodes(obj.get());
    std::vector<std::string> kept;
    for (const std::string& code : codes)
        if (HasText(sharedRel, code)) kept.push_back(code);
    if (kept.size() == codes.size()) return current;

    // The narrowed list takes the old one's place, so the member order stays.
    TJSONObject result;
    for (int i = 0; i < obj->Count(); ++i) {
        if (obj->Name(i) == "rel") {
            auto* rel = result.Add("rel", std::make_unique<TJSONArray>())->AsArray();
            for (const std::string& code : kept) JsonArrayAddStr(rel, code);
        } else {
            result.Add(obj->Name(i), obj->Items(i)->Clone());
        }
    }
    return result.ToJSON();
}

}  // namespace sorvane
