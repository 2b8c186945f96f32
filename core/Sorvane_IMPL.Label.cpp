// The confidentiality label that travels with a marking out of the system (containers,
// exported PDF files, signed packages): the marking turned into {"ocl": ...} with the
// configured display names of its level and categories in place of letters and codes.
//
// Only the loaded configuration is read (the crypto, formatting and review values and
// the classification dialog's tables); nothing here opens the configuration file.

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "core/JsonUtils.h"
#include "core/MarkingRules.h"
#include "core/ORivaDates.h"
#include "core/Sorvane_IMPL.h"
#include "dialogs/ReleaseForm.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Json.h"
#include "platform/rtl/Strings.h"

namespace sorvane {

using rtl::TJSONArray;
using rtl::TJSONObject;

namespace {

const char* const MarkingSource = "oRIVA marking";
const char* const NatoPolicy = "NATO";
const char* const NatoPolicyUri = "urn:oid:1.3.26.1.3.1";
const char* const ContextUri = "urn:oid:1.3.26.1.4.4";
const char* const ReleasableUri = "urn:oid:1.3.26.1.4.2";
const char* const AdditionalSensitivityUri = "urn:oid:1.3.26.1.4.1";
const char* const AdministrativeUri = "urn:oid:1.3.26.1.4.3";
const int FallbackReviewDays = 1825;

// What every confidentiality object of one label shares.
struct TLabelContext {
    std::string policy;
    bool nato = false;
    std::string context;
    std::string releaseName;  // '' when no release category is written
    const TJSONObject* marking = nullptr;
};

// "yyyy-mm-ddT00:00:00Z"; nothing for a date whose year has no four digits, which the
// form cannot hold (only an absurd number of review days gets there).
std::optional<std::string> LabelDate(rtl::TDateTime date) {
    int year = 0, month = 0, day = 0;
    rtl::DecodeDate(date, year, month, day);
    if (year < 0 || year > 9999) return std::nullopt;
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT00:00:00Z", year, month, day);
    return std::string(text);
}

void AddString(TJSONObject& obj, const std::string& name, const std::string& value) {
    obj.Add(name, std::make_unique<rtl::TJSONString>(value));
}

std::unique_ptr<TJSONObject> LabelCategory(const TLabelContext& ctx, const std::string& type,
                                           const std::string& name, const std::string& uri,
                                           std::unique_ptr<TJSONArray> vals) {
    auto category = std::make_unique<TJSONObject>();
    AddString(*category, "type", type);
    AddString(*category, "name", name);
    if (ctx.nato) AddString(*category, "uri", uri);
    category->Add("vals", std::move(vals));
    return category;
}

// The category's display name: the dialog's item whose code matches (without regard to
// case), else the code as it stands.
std::string CategoryName(const std::string& code) {
    const int i = RelForm->xHeaderCatStr->IndexOf(code);
    if (i >= 0 && i < RelForm->Categories->Count()) return RelForm->Categories->GetItem(i);
    return code;
}

std::unique_ptr<TJSONObject> LabelObject(const TLabelContext& ctx, const std::string& cls,
                                         const TJSONArray* rel) {
    auto ocl = std::make_unique<TJSONObject>();
    AddString(*ocl, "pol", ctx.policy);
    if (ctx.nato) AddString(*ocl, "puri", NatoPolicyUri);
    AddString(*ocl, "cls", RealClass(cls));

    const bool releasable =
        !ctx.releaseName.empty() && CarriesRelease(cls) && JsonArrayCount(rel) > 0;
    auto catl = std::make_unique<TJSONArray>();
    if (ctx.nato) {
        auto vals = std::make_unique<TJSONArray>();
        JsonArrayAddStr(vals.get(), ctx.context);
        if (releasable) JsonArrayAddStr(vals.get(), "Releasable");
        catl->Add(LabelCategory(ctx, "P", "Context", ContextUri, std::move(vals)));
    }
    if (releasable) {
        auto vals = std::make_unique<TJSONArray>();
        for (int i = 0; i < rel->Count(); ++i)
            JsonArrayAddStr(vals.get(), JsonArrayStr(rel, i, ""));
        catl->Add(LabelCategory(ctx, "P", ctx.releaseName, ReleasableUri, std::move(vals)));
    }
    // The categories are always the marking's own, also in the successor's object.
    const TJSONArray* cat = JsonGetArray(ctx.marking, "cat");
    if (cls != "P" && JsonArrayCount(cat) > 0) {
        auto vals = std::make_unique<TJSONArray>();
        for (int i = 0; i < cat->Count(); ++i)
            JsonArrayAddStr(vals.get(), CategoryName(JsonArrayStr(cat, i, "")));
        const rtl::TJSONValue* only = ctx.marking->Get("only");
        if (only != nullptr && only->Kind() == rtl::TJSONKind::jkTrue)
            catl->Add(LabelCategory(ctx, "R", "Additional Sensitivity", AdditionalSensitivityUri,
                                    std::move(vals)));
        else
            catl->Add(
                LabelCategory(ctx, "I", "Administrative", AdministrativeUri, std::move(vals)));
    }
    if (catl->Count() > 0) ocl->Add("catl", std::move(catl));
    return ocl;
}

}  // namespace

std::string RealClass(const std::string& code) {
    if (RelForm == nullptr) return {};
    const TConfigList& letters = *RelForm->xHeaderClassStr;
    const TConfigList& names = *RelForm->realStr;
    for (int i = 0; i < letters.Count() && i < names.Count(); ++i) {
        std::string letter;
        try {
            letter = NormalizeClassification(letters.Strings(i));
        } catch (const rtl::Exception&) {
            continue;  // a configured entry that is no level names nothing
        }
        if (letter == code) return rtl::Trim(names.Strings(i));
    }
    return {};
}

std::string StripTags(const std::string& text) {
    // Every "<...>" goes; a "<" that no ">" follows stays with the rest of the text.
    std::string plain;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t open = text.find('<', pos);
        const std::size_t close = open == std::string::npos ? open : text.find('>', open + 1);
        if (close == std::string::npos) {
            plain.append(text, pos, std::string::npos);
            break;
        }
        plain.append(text, pos, open - pos);
        pos = close + 1;
    }
    std::string result = rtl::Trim(plain);
    while (!result.empty() && result.back() == ':') {
        result.pop_back();
        result = rtl::Trim(result);
    }
    return result;
}

std::string Lbl(const std::string& marking) {
    if (!CryptoControl.stanag4774Label) return {};

    TLabelContext ctx;
    ctx.policy = CryptoControl.stanag4774Policy;
    if (ctx.policy.empty()) ctx.policy = ClassificationFormat.originator;
    if (ctx.policy.empty()) return {};
    ctx.nato = rtl::SameText(ctx.policy, NatoPolicy);
    ctx.context = CryptoControl.stanag4774Context;
    if (ctx.nato && ctx.context.empty()) {
        if (AddInModule != nullptr)
            AddInModule->AddToLog(
                "WARNING - STANAG 4774 policy NATO needs crypto_control \"stanag4774Context\"; no "
                "label written");
        return {};
    }
    if (ctx.nato) ctx.policy = NatoPolicy;

    // An unreadable marking is the caller's error.
    const std::unique_ptr<TJSONObject> parsed = ParseJsonObject(marking, MarkingSource);
    ctx.marking = parsed.get();

    const std::string cls = JsonGetStr(parsed.get(), "class", "");
    // A label needs its level's name: the container's assertion refuses one without.
    if (RealClass(cls).empty()) return {};
    ctx.releaseName = ctx.nato ? "Releasable To" : StripTags(ClassificationFormat.beforeRelStr);

    std::unique_ptr<TJSONObject> ocl = LabelObject(ctx, cls, JsonGetArray(parsed.get(), "rel"));

    bool hasReview = false;
    try {
        if (std::optional<std::string> drv =
                LabelDate(ParseIsoDate(JsonGetStr(parsed.get(), "rev", "")))) {
            AddString(*ocl, "drv", *drv);
            hasReview = true;
        }
    } catch (const std::exception&) {
        // no review date, or none that reads as one
    }

    bool hasSuccessor = false;
    const TJSONObject* suc = JsonGetObject(parsed.get(), "suc");
    const std::string sucClass = JsonGetStr(suc, "class", "");
    if (suc != nullptr && !RealClass(sucClass).empty()) {
        // Built aside and added whole, so that a failure leaves neither member behind.
        try {
            std::optional<std::string> dsn = LabelDate(ParseIsoDate(JsonGetStr(suc, "dat", "")));
            if (dsn) {
                std::unique_ptr<TJSONObject> scl =
                    LabelObject(ctx, sucClass, JsonGetArray(suc, "rel"));
                AddString(*ocl, "dsn", *dsn);
                ocl->Add("scl", std::move(scl));
                hasSuccessor = true;
            }
        } catch (const std::exception&) {
            // no successor date that reads as one: the successor is left out
        }
    }

    if (!hasReview && !hasSuccessor) {
        rtl::TDateTime base = rtl::DateOf(rtl::Date());
        try {
            base = ParseIsoDate(JsonGetStr(parsed.get(), "dat", ""));
        } catch (const std::exception&) {
            // no creation date: the review counts from today
        }
        const int days = ReviewControl.defaultReviewDays < 1 ? FallbackReviewDays
                                                             : ReviewControl.defaultReviewDays;
        if (std::optional<std::string> drv = LabelDate(base + days)) AddString(*ocl, "drv", *drv);
    }

    TJSONObject label;
    label.Add("ocl", std::move(ocl));
    return label.ToJSON();
}

}  // namespace sorvane
