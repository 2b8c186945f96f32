// The classification dialog's selection as marking JSON: loading a marking into the
// dialog, writing the selection in the dialog's layout, and the two small readers.

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "core/DebugTrace.h"
#include "core/JsonUtils.h"
#include "core/MarkingRules.h"
#include "core/ORivaDates.h"
#include "core/Sorvane_IMPL.h"
#include "dialogs/ReleaseForm.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Strings.h"

namespace sorvane {

namespace {

const char* const MarkingSource = "oRIVA marking";

// A JSON string literal of s, escaped by UTF-16 units: a character beyond the basic
// plane becomes its two surrogates, each as \uXXXX. The result is ASCII.
std::string JsonQuote(const std::string& s) {
    static const char* const Hex = "0123456789ABCDEF";
    std::string out = "\"";
    for (const char16_t u : rtl::Utf8ToUtf16(s)) {
        switch (u) {
            case u'\b':
                out += "\\b";
                break;
            case u'\t':
                out += "\\t";
                break;
            case u'\n':
                out += "\\n";
                break;
            case u'\f':
                out += "\\f";
                break;
            case u'\r':
                out += "\\r";
                break;
            case u'"':
                out += "\\\"";
                break;
            case u'\\':
                out += "\\\\";
                break;
            default:
                if (u < 32 || u > 127) {
                    out += "\\u";
                    for (int shift = 12; shift >= 0; shift -= 4) out += Hex[(u >> shift) & 0xF];
                } else {
                    out += static_cast<char>(u);
                }
        }
    }
    return out + "\"";
}

// yyyy-mm-dd with literal hyphens, whatever the locale's date separator.
std::string IsoDate(rtl::TDateTime date) {
    return rtl::FormatDateTime("yyyy\"-\"mm\"-\"dd", date);
}

// The separator goes before each piece but the first, so no pieces give an empty string. An empty
// piece keeps its place: "A", "" and "B" with "," give "A,,B".
std::string Joined(const std::vector<std::string>& pieces, const char* separator) {
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) out += (i == 0 ? "" : separator) + pieces[i];
    return out;
}

// Counts this form's own changes of its controls for as long as it lives.
class TCodeChange {
  public:
    // A counter instead of a flag lets changes nest: the end of an inner one leaves the outer one
    // counted. The destructor also runs when an exception leaves the scope.
    explicit TCodeChange(int& depth) : FDepth(depth) { ++FDepth; }
    ~TCodeChange() { --FDepth; }
    TCodeChange(const TCodeChange&) = delete;
    TCodeChange& operator=(const TCodeChange&) = delete;

  private:
    int& FDepth;
};

}  // namespace

std::string ExceptionText(const std::exception* e) {
    return e != nullptr ? rtl::ExceptionText(*e) : "(unknown)";
}

// An exception_ptr can't be inspected directly, so its exception is thrown again and caught by
// type. One not derived from std::exception is described by its type name.
std::string ExceptionText(std::exception_ptr e) {
    if (!e) return "(unknown)";
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& caught) {
        return rtl::ExceptionText(caught);
    } catch (...) {
        const std::type_info* type = abi::__cxa_current_exception_type();
        if (type == nullptr) return "(unknown)";
        int status = 0;
        // __cxa_demangle allocates its result with malloc, hence free as the deleter. If
        // demangling fails, the raw type name is returned.
        std::unique_ptr<char, void (*)(void*)> name(
            abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), std::free);
        return status == 0 && name ? std::string(name.get()) : std::string(type->name());
    }
}

// ---- loading ----

void TRelForm::ResetSelection() {
    // LoadSelection sets only what the marking names, so everything gets its default first;
    // otherwise ticks, foreign categories or a successor of the previous marking would carry over.
    rgClassifications->SetItemIndex(0);
    RelTo->ClearChecks();
    Categories->ClearChecks();
    FForeignCat->Clear();
    cbOnly->SetChecked(false);
    cbReview->SetChecked(false);
    cbDowngrade->SetChecked(false);
    const rtl::TDateTime today = rtl::Date();
    dtpReview->SetDate(today + DefaultReviewDays());
    // At least one day ahead: a configured 0 gives today + 1, while 30 gives today + 30.
    dtpDowngrade->SetDate(today + std::max(ReviewControl.defaultDowngradeDays, 1));
    FSucClass.clear();
    FSucRel->Clear();
}

// Works on the defaults left by ResetSelection. A bad review date or successor is caught on its
// own, so it doesn't undo the parts loaded before it.
void TRelForm::LoadSelection(const std::string& JSONStr) {
    const std::unique_ptr<rtl::TJSONObject> marking = ParseJsonObject(JSONStr, MarkingSource);
    const rtl::TJSONObject* m = marking.get();

    const std::string code = JsonGetStr(m, "class", "");
    if (!code.empty()) {
        // Header codes and radio items share one index. A code the configuration doesn't know
        // selects the last item, index 3 of four; an empty one leaves item 0 from the reset.
        const int at = xHeaderClassStr->IndexOf(code);
        rgClassifications->SetItemIndex(at >= 0 ? at : rgClassifications->Items().Count() - 1);
    }
    const rtl::TJSONArray* rel = JsonGetArray(m, "rel");
    for (int i = 0; i < JsonArrayCount(rel); ++i) {
        const int at = xHeaderRelStr->IndexOf(JsonArrayStr(rel, i, ""));
        // An unknown release code is dropped, while an unknown category below is kept in
        // FForeignCat, from where catMarkingsToXJSONStr can write it back.
        if (at >= 0) RelTo->SetChecked(at, true);
    }
    const rtl::TJSONArray* cat = JsonGetArray(m, "cat");
    for (int i = 0; i < JsonArrayCount(cat); ++i) {
        const std::string c = JsonArrayStr(cat, i, "");
        const int at = xHeaderCatStr->IndexOf(c);
        if (at >= 0)
            Categories->SetChecked(at, true);
        else
            FForeignCat->Add(c);
    }
    cbOnly->SetChecked(JsonGetBool(m, "only", false));

    const std::string rev = JsonGetStr(m, "rev", "");
    if (!rev.empty()) {
        try {
            // Parsed before the box is ticked: if this throws, the box stays unticked from the
            // reset.
            dtpReview->SetDate(ParseIsoDate(rev));
            cbReview->SetChecked(true);
        } catch (const std::exception&) {
            TraceMsg("ReleaseForm.setRelFormFromXJSONStr #rev");
        }
    }
    if (const rtl::TJSONObject* suc = JsonGetObject(m, "suc")) {
        try {
            // Without a date there is no successor: the class is not taken.
            dtpDowngrade->SetDate(ParseIsoDate(JsonGetStr(suc, "dat", "")));
            const std::string sucClass = JsonGetStr(suc, "class", "");
            // A code in another case is still the configured classification.
            const int at = xHeaderClassStr->IndexOf(sucClass);
            FSucClass = at >= 0 ? xHeaderClassStr->Strings(at) : sucClass;
            const rtl::TJSONArray* sucRel = JsonGetArray(suc, "rel");
            for (int i = 0; i < JsonArrayCount(sucRel); ++i)
                FSucRel->Add(JsonArrayStr(sucRel, i, ""));
            // Ticked last, so a failure above leaves the successor switched off, as an empty class
            // does.
            cbDowngrade->SetChecked(!FSucClass.empty());
        } catch (const std::exception&) {
            TraceMsg("ReleaseForm.setRelFormFromXJSONStr #suc");
        }
    }
}

// The reset comes before the parse, so an unreadable marking leaves the defaults and not the
// former selection. Failures are only traced; the caller gets no sign of them.
void TRelForm::setRelFormFromXJSONStr(const std::string& JSONStr) {
    // Selecting and ticking fire the controls' handlers, which rebuild; this is the
    // form's own change, so their failures stay here.
    const TCodeChange change(FCodeChanges);
    try {
        ResetSelection();
        LoadSelection(JSONStr);
    } catch (...) {
        TraceMsg("ReleaseForm.setRelFormFromXJSONStr");
    }
}

// ---- writing ----

std::string TRelForm::relMarkingsToXJSONStr() {
    // Gives the array's elements without the brackets, which getXJSONStrFromRelForm adds. Ticks in
    // RelTo are ignored when the selected class carries no release.
    if (!CarriesRelease(SelectedCode())) return {};
    std::vector<std::string> codes;
    for (int j = 0; j < RelTo->Count(); ++j)
        if (RelTo->GetChecked(j)) codes.push_back(JsonQuote(xHeaderRelStr->Strings(j)));
    return Joined(codes, ", ");
}

std::string TRelForm::catMarkingsToXJSONStr() {
    // Class P is written without categories, even if some are ticked. Otherwise ticked ones come
    // in list order and foreign ones after them, so the order can differ from the loaded marking.
    if (NormalizeClassification(SelectedCode()) == "P") return {};
    std::vector<std::string> codes;
    for (int k = 0; k < Categories->Count(); ++k)
        if (Categories->GetChecked(k)) codes.push_back(JsonQuote(xHeaderCatStr->Strings(k)));
    for (int k = 0; k < FForeignCat->Count(); ++k)
        codes.push_back(JsonQuote(FForeignCat->Strings(k)));
    return Joined(codes, ", ");
}

std::string TRelForm::sucToXJSONStr() {
    std::vector<std::string> rels;
    // FSucRel can hold codes whatever the class is; for a class that carries no release, "rel" is
    // written as an empty array.
    if (CarriesRelease(FSucClass))
        for (int k = 0; k < FSucRel->Count(); ++k) rels.push_back(JsonQuote(FSucRel->Strings(k)));
    return "{\"dat\": \"" + IsoDate(dtpDowngrade->Date()) + "\", \"class\": \"" +
           NormalizeClassification(FSucClass) + "\", \"rel\": [" + Joined(rels, ", ") + "]}";
}

std::string TRelForm::getXJSONStrFromRelForm() {
    const std::string& code = SelectedCode();
    const std::string org =
        ClassificationFormat.originator.empty() ? "Sorvane" : ClassificationFormat.originator;
    // Built once, because its emptiness also decides about "only": without categories that tick is
    // not written.
    const std::string cats = catMarkingsToXJSONStr();
    std::string json = "{\"org\": " + JsonQuote(org);
    json += ", \"class\": \"" + NormalizeClassification(code) + "\"";
    json += ", \"rel\": [" + relMarkingsToXJSONStr() + "]";
    if (!cats.empty()) {
        json += ", \"cat\": [" + cats + "]";
        if (cbOnly->Checked()) json += ", \"only\": true";
    }
    if (ReviewRecorded()) json += ", \"rev\": \"" + IsoDate(dtpReview->Date()) + "\"";
    if (SuccessorRecorded()) json += ", \"suc\": " + sucToXJSONStr();
    return json + "}";
}

// ---- reading ----

std::string TRelForm::xClassFromXJSONStr(const std::string& JSONStr) {
    if (JSONStr.empty()) return {};
    try {
        // The parsed object is a temporary that lives until the return value is built, so the
        // pointer stays valid for the lookup.
        return JsonGetStr(ParseJsonObject(JSONStr, MarkingSource).get(), "class", "");
    } catch (const std::exception&) {
        return {};
    }
}

std::string TRelForm::xRelFromXJSONStr(const std::string& JSONStr) {
    if (JSONStr.empty()) return {};
    try {
        const std::unique_ptr<rtl::TJSONObject> marking = ParseJsonObject(JSONStr, MarkingSource);
        const rtl::TJSONArray* rel = JsonGetArray(marking.get(), "rel");
        std::vector<std::string> codes;
        for (int i = 0; i < JsonArrayCount(rel); ++i) codes.push_back(JsonArrayStr(rel, i, ""));
        // Bare codes with a comma and no space: ["A", "B"] is returned as A,B.
        return Joined(codes, ",");
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace sorvane
