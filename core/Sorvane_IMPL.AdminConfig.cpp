// Reading the administrator's configuration, once it is fetched and trusted, into the
// classification dialog's tables and the unit-level values the rest of the system reads.

#include <cerrno>
#include <functional>

#include "core/DebugTrace.h"
#include "core/JsonUtils.h"
#include "core/MarkingRules.h"
#include "core/Sorvane_IMPL.h"
#include "dialogs/ReleaseForm.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Strings.h"

namespace sorvane {

using rtl::TJSONArray;
using rtl::TJSONObject;

namespace {

std::string MissingSectionLine(const char* section) {
    return std::string("ERROR - Configuration File has not defined the \"") + section +
           "\" section";
}

// Refills the quick-select slots. The user's own file must not keep the rest of the
// administrator's configuration from loading: a refill that cannot read it is logged
// and the load goes on.
void RefillQuickSelect(TAddInModule& module) {
    try {
        module.LoadQuickSelectButtons();
    } catch (const std::exception& e) {
        module.AddToLog("ERROR - could not populate user Quick Select entries: " +
                        rtl::ExceptionText(e));
    }
}

TRelForm& Form() {
    if (RelForm == nullptr) throw rtl::Exception("The classification dialog does not exist.");
    return *RelForm;
}

// "left" 0, "right" 1, "center" 2 (exact case); -1 for any other text.
std::int32_t AlignmentOf(const std::string& text) {
    if (text == "left") return 0;
    if (text == "right") return 1;
    if (text == "center") return 2;
    return -1;
}

vcl::TFontStyles StylesOf(const TJSONArray* styles) {
    vcl::TFontStyles result = 0;
    for (int i = 0; i < JsonArrayCount(styles); ++i) {
        const std::string s = JsonArrayStr(styles, i, "");
        if (s == "bold")
            result |= vcl::fsBold;
        else if (s == "italic")
            result |= vcl::fsItalic;
        else if (s == "underline")
            result |= vcl::fsUnderline;
        else if (s == "strikeout")
            result |= vcl::fsStrikeOut;
    }
    return result;
}

// A font group read whole: every member, missing ones at their defaults. Each field is
// set as it is read, so an invalid colour keeps what came before it.
void ReadFontGroup(const TJSONObject* obj, std::string& font, std::int32_t& size,
                   vcl::TColor& colour, vcl::TFontStyles& style, std::int32_t& alignment) {
    font = JsonGetStr(obj, "font", "");
    size = JsonGetInt(obj, "fontSize", 0);
    const std::string colourText = JsonGetStr(obj, "fontColor", "");
    colour = vcl::StringToColor(colourText.empty() ? "0x000000" : colourText);
    alignment = std::max(AlignmentOf(JsonGetStr(obj, "paragraphAlignment", "")), 0);
    style = StylesOf(JsonGetArray(obj, "fontStyle"));
}

// An optional section: nullptr when the member is missing; present in another form, it
// is an error of the load.
const TJSONObject* OptionalObject(const TJSONObject& config, const char* name) {
    return JsonHasKey(&config, name) ? JsonRequireObject(&config, name) : nullptr;
}

const TJSONArray* OptionalArray(const TJSONObject& config, const char* name) {
    return JsonHasKey(&config, name) ? JsonRequireArray(&config, name) : nullptr;
}

}  // namespace

void ReadFontFormat(const TJSONObject* obj, std::string& font, std::int32_t& size,
                    vcl::TColor& colour, vcl::TFontStyles& style, std::int32_t& alignment) {
    if (obj == nullptr) return;
    const std::string f = JsonGetStr(obj, "font", "");
    if (!f.empty()) font = f;
    const std::int32_t s = JsonGetInt(obj, "fontSize", 0);
    if (s > 0) size = s;
    const std::string c = JsonGetStr(obj, "fontColor", "");
    if (!c.empty()) colour = vcl::StringToColor(c);
    const std::int32_t a = AlignmentOf(JsonGetStr(obj, "paragraphAlignment", ""));
    if (a >= 0) alignment = a;
    if (const TJSONArray* styles = JsonGetArray(obj, "fontStyle")) style = StylesOf(styles);
}

void TAddInModule::LoadConfiguration(vcl::TObject* Sender) {
    (void)Sender;
    const std::string local = LocalConfigFile();
    // Without a roaming folder there is no place for the copy; the caller reports it.
    if (local.empty()) rtl::RaiseOSError(ENOENT, "No folder for \"Sorvane.json\"");
    std::string verified;
    if (!preloadConfigFile(local, verified)) return;
    // The bytes that passed the signature test, never the file again: it may have been
    // replaced since.
    const std::unique_ptr<TJSONObject> config = ParseConfigBytes(verified, local);
    LoadConfigurationFrom(*config);
}

void TAddInModule::LoadConfigurationFrom(const TJSONObject& config) {
    TRelForm& form = Form();

    ReleaseFormLayout = {true, true, true, true};
    form.rgClassifications->Items().Clear();
    for (TConfigList* list :
         {form.addClassStr.get(), form.transClasStr.get(), form.transClasStr2.get(),
          form.colorStr.get(), form.realStr.get(), form.iconStr.get(), form.xHeaderClassStr.get(),
          form.classLevel.get(), form.sensitivityLevelStr.get()})
        list->Clear();
    ConfigureAudit(false);
    ClassificationFormat.originator.clear();
    MarkingPropertyName.clear();

    // A required section: a failure anywhere inside ends that section where it happened,
    // logs its line and the load goes on.
    const auto section = [this](const char* line, const std::function<void()>& read) {
        try {
            read();
        } catch (const std::exception&) {
            AddToLog(MissingSectionLine(line));
        }
    };

    section("sorvane_control", [&] {
        const TJSONObject* c = JsonRequireObject(&config, "sorvane_control");
        ConfigureAudit(JsonGetBool(c, "logEvents", false));
        FOutlookAdminVisible = JsonGetBool(c, "admin_mode", false);
        UseDefaultMarking = JsonGetBool(c, "use_default_marking", false);
        const TJSONObject* marking = JsonGetObject(c, "default_marking");
        DefaultMarking =
            marking != nullptr ? marking->ToJSON() : JsonGetStr(c, "default_marking", "");
        if (DropInvalidRelease(DefaultMarking))
            AddToLog(
                "WARNING - Configuration: the release of the P/U \"default_marking\" is ignored");
        ClassificationFormat.originator = JsonGetStr(c, "originator", "");
        const std::string property = JsonGetStr(c, "propertyKeyName", "");
        if (!property.empty()) MarkingPropertyName = property;
        const bool all = JsonGetStr(c, "form_Layout", "") != "CLASS";
        ReleaseFormLayout = {all, all, all, all};
    });

    section("classifications", [&] {
        const TJSONArray* list = JsonRequireArray(&config, "classifications");
        vcl::TRadioGroup& group = *form.rgClassifications;
        for (int i = 0; i < JsonArrayCount(list); ++i) {
            const TJSONObject* c = JsonArrayObject(list, i);
            if (c == nullptr) continue;
            // Read first: a classification without a valid colour ends the section
            // before it takes a place in any table.
            const vcl::TColor colour = vcl::StringToColor(JsonGetStr(c, "color", ""));
            const int item =
                group.Items().Add(JsonHasKey(c, "display") ? JsonGetStr(c, "display", "")
                                                           : JsonGetStr(c, "real", ""));
            vcl::TRadioButton& button = group.Buttons(item);
            button.SetHint(JsonGetStr(c, "descr", ""));
            button.SetShowHint(true);
            button.SetWordWrap(true);
            vcl::TFont font = button.Font();
            font.Color = colour;
            button.SetFont(font);
            button.SetEnabled(JsonGetBool(c, "enabled", false));
            form.addClassStr->Add(JsonGetStr(c, "additional", ""));
            form.transClasStr->Add(JsonGetStr(c, "trans", ""));
            form.transClasStr2->Add(JsonGetStr(c, "trans2", ""));
            form.colorStr->Add(JsonGetStr(c, "color", ""));
            form.realStr->Add(JsonGetStr(c, "real", ""));
            form.iconStr->Add(JsonGetStr(c, "icon", ""));
            form.xHeaderClassStr->Add(JsonGetStr(c, "class", ""));
            form.classLevel->Add(JsonGetStr(c, "class-level", ""));
            form.sensitivityLevelStr->Add(JsonGetStr(c, "sensitivity", ""));
        }
        group.SetItemIndex(group.Items().Count() - 1);
    });

    section("classification_formatting", [&] {
        const TJSONObject* f = JsonRequireObject(&config, "classification_formatting");
        TClassificationFormat& cf = ClassificationFormat;
        cf.beforeClass = JsonGetStr(f, "beforeClassification", "");
        cf.beforeClassEmail = JsonGetStr(f, "beforeClassificationEmail", "");
        cf.beforeClassWord = JsonGetStr(f, "beforeClassificationWord", "");
        cf.beforeClassPPT = JsonGetStr(f, "beforeClassificationPPT", "");
        cf.beforeClassExcel = JsonGetStr(f, "beforeClassificationExcel", "");
        cf.afterClass = JsonGetStr(f, "afterClassification", "");
        cf.beforeAddClass = JsonGetStr(f, "beforeAdditionalClassification", "");
        cf.afterAddClass = JsonGetStr(f, "afterAdditionalClassification", "");
        cf.beforeRelStr = JsonGetStr(f, "beforeReleaseStrings", "");
        cf.betweenRelStr = JsonGetStr(f, "betweenReleaseStrings", "");
        cf.afterRelStr = JsonGetStr(f, "afterReleaseStrings", "");
        cf.afterComplClass = JsonGetStr(f, "afterCompletedClass", "");
        cf.requRelAs = JsonGetBool(f, "requiresRelAs", false);
        cf.beforeCatStr = JsonGetStr(f, "beforeCategoryStrings", "");
        cf.betweenCatStr = JsonGetStr(f, "betweenCategoryStrings", ", ");
        cf.afterCatStr = JsonGetStr(f, "afterCategoryStrings", "");
        cf.onlyStr = JsonGetStr(f, "onlyString", " ONLY");
        cf.beforeReview = JsonGetStr(f, "beforeReview", "");
        cf.afterReview = JsonGetStr(f, "afterReview", "");
        cf.betweenReviewSuc = JsonGetStr(f, "betweenReviewSuccessor", "");
        cf.beforeSuc = JsonGetStr(f, "beforeSuccessor", "");
        cf.afterSuc = JsonGetStr(f, "afterSuccessor", "");
        cf.afterComplReview = JsonGetStr(f, "afterCompletedReview", "");
        RequiresTranslatedLabel = JsonGetBool(f, "requiresTranslatedLabel", false);
        cf.beforeTransClass = JsonGetStr(f, "beforeTranslatedClassification", "");
        cf.afterTransClass = JsonGetStr(f, "afterTranslatedClassification", "");
        cf.beforeTransRelStr = JsonGetStr(f, "beforeTranslatedReleaseStrings", "");
        cf.betweenTransRelStr = JsonGetStr(f, "betweenTranslatedReleaseStrings", "");
        cf.afterTransRelStr = JsonGetStr(f, "afterTranslatedReleaseStrings", "");
        cf.afterTransComplClass = JsonGetStr(f, "afterTranslatedCompletedClass", "");

        ReadFontGroup(JsonGetObject(f, "formatBeforeClassification"), cf.beforeClassFont,
                      cf.beforeClassFontSize, cf.beforeClassFontColor, cf.beforeClassFontStyle,
                      cf.beforeClassAlignment);
        ReadFontGroup(JsonGetObject(f, "formatClassification"), cf.classFont, cf.classFontSize,
                      cf.classFontColor, cf.classFontStyle, cf.classAlignment);
        ReadFontGroup(JsonGetObject(f, "formatReleaseMarking"), cf.relFont, cf.relFontSize,
                      cf.relFontColor, cf.relFontStyle, cf.relAlignment);
        ReadFontGroup(JsonGetObject(f, "formatTranslation"), cf.transFont, cf.transFontSize,
                      cf.transFontColor, cf.transFontStyle, cf.transAlignment);
        // Categories and review dates look like the releases unless told otherwise.
        cf.catFont = cf.relFont;
        cf.catFontSize = cf.relFontSize;
        cf.catFontColor = cf.relFontColor;
        cf.catFontStyle = cf.relFontStyle;
        cf.catAlignment = cf.relAlignment;
        ReadFontFormat(JsonGetObject(f, "formatCategory"), cf.catFont, cf.catFontSize,
                       cf.catFontColor, cf.catFontStyle, cf.catAlignment);
        cf.reviewFont = cf.relFont;
        cf.reviewFontSize = cf.relFontSize;
        cf.reviewFontColor = cf.relFontColor;
        cf.reviewFontStyle = cf.relFontStyle;
        cf.reviewAlignment = cf.relAlignment;
        ReadFontFormat(JsonGetObject(f, "formatReview"), cf.reviewFont, cf.reviewFontSize,
                       cf.reviewFontColor, cf.reviewFontStyle, cf.reviewAlignment);
    });

    try {
        const TJSONArray* entries = JsonRequireArray(&config, "quickSelect");
        AdminQuickSelect.reset();
        std::unique_ptr<rtl::TJSONValue> copy = CloneJsonValueOrNil(entries);
        AdminQuickSelect.reset(static_cast<TJSONArray*>(copy.release()));
    } catch (const std::exception&) {
        AdminQuickSelect.reset();
        AddToLog(MissingSectionLine("quickSelect"));
    }
    RefillQuickSelect(*this);

    form.RelTo->Clear();
    for (TConfigList* list : {form.transRelStr.get(), form.transRelStr2.get(),
                              form.xHeaderRelStr.get(), form.relAs.get()})
        list->Clear();
    section("release_markings", [&] {
        const TJSONArray* list = JsonRequireArray(&config, "release_markings");
        for (int i = 0; i < JsonArrayCount(list); ++i) {
            const TJSONObject* r = JsonArrayObject(list, i);
            if (r == nullptr) continue;
            form.RelTo->Add(JsonGetStr(r, "real", ""), JsonGetStr(r, "descr", ""));
            form.transRelStr->Add(JsonGetStr(r, "trans", ""));
            form.transRelStr2->Add(JsonGetStr(r, "trans2", ""));
            form.xHeaderRelStr->Add(JsonHasKey(r, "rel") ? JsonGetStr(r, "rel", "")
                                                         : JsonGetStr(r, "x-rel", ""));
            std::vector<std::string> as;
            if (ClassificationFormat.requRelAs) {
                const TJSONArray* codes = JsonGetArray(r, "as");
                for (int k = 0; k < JsonArrayCount(codes); ++k)
                    as.push_back(JsonArrayStr(codes, k, ""));
            }
            form.relAs->Add(JsonGetStr(r, "real", ""), std::move(as));
        }
    });

    // Categories are cleared by every load: a configuration without them offers none.
    form.Categories->Clear();
    form.xHeaderCatStr->Clear();
    if (const TJSONArray* list = OptionalArray(config, "categories")) {
        for (int i = 0; i < JsonArrayCount(list); ++i) {
            const TJSONObject* c = JsonArrayObject(list, i);
            if (c == nullptr) continue;
            form.Categories->Add(JsonGetStr(c, "real", ""), "");
            form.xHeaderCatStr->Add(JsonGetStr(c, "cat", ""));
        }
    }

    if (const TJSONObject* layout = OptionalObject(config, "release_form")) {
        const bool showDates = JsonGetBool(layout, "showDates", true);
        ReleaseFormLayout.showRelease = JsonGetBool(layout, "showRelease", true);
        ReleaseFormLayout.showCategory = JsonGetBool(layout, "showCategory", true);
        ReleaseFormLayout.showReview = JsonGetBool(layout, "showReview", showDates);
        ReleaseFormLayout.showDowngrade = JsonGetBool(layout, "showDowngrade", showDates);
    }
    // Also without release_form: form_Layout alone may have hidden the columns.
    form.ApplyLayout(ReleaseFormLayout.showRelease && form.RelTo->Count() > 0,
                     ReleaseFormLayout.showCategory && form.Categories->Count() > 0);

    {
        const TJSONObject* r = OptionalObject(config, "review_control");
        ReviewControl.enabled = r != nullptr;
        ReviewControl.defaultReviewDays = JsonGetInt(r, "defaultReviewDays", 0);
        ReviewControl.defaultDowngradeDays = JsonGetInt(r, "defaultDowngradeDays", 0);
        ReviewControl.writeReviewDate =
            JsonGetBool(r, "writeReviewDate", JsonGetBool(r, "showReviewDate", false));
        ReviewControl.writeDowngrade =
            JsonGetBool(r, "writeDowngrade", JsonGetBool(r, "showSuccessor", false));
        ReviewControl.reviewText = JsonGetStr(r, "reviewText", "<BR>Review: <DATE>");
        ReviewControl.successorText = JsonGetStr(r, "successorText", " - <CLASS> from <DATE>");
        ReviewControl.dateFormat = JsonGetStr(r, "dateFormat", "");
    }

    section("release_groups", [&] {
        const TJSONArray* list = JsonRequireArray(&config, "release_groups");
        for (int i = 0; i < JsonArrayCount(list); ++i) {
            const TJSONObject* g = JsonArrayObject(list, i);
            if (g == nullptr) continue;
            const TJSONArray* codes = JsonGetArray(g, "group");
            std::vector<std::int32_t> members;
            for (int k = 0; k < JsonArrayCount(codes); ++k) {
                const int at = form.xHeaderRelStr->IndexOf(JsonArrayStr(codes, k, ""));
                if (at >= 0) members.push_back(at);
            }
            form.RelTo->AddGroup(JsonGetStr(g, "display", ""), members);
        }
    });

    section("outlook_control", [&] {
        const TJSONObject* o = JsonRequireObject(&config, "outlook_control");
        BannedFileTypes.clear();
        const TJSONArray* banned = JsonGetArray(o, "banned_filetypes");
        for (int i = 0; i < JsonArrayCount(banned); ++i)
            BannedFileTypes.push_back(rtl::UpperCase(JsonArrayStr(banned, i, "")));
        OutlookSwitches[0] = JsonGetBool(o, "allowLowerClassification", false);
        OutlookSwitches[1] = JsonGetBool(o, "warnLowerClassification", false);
        OutlookSwitches[2] = JsonGetBool(o, "allowLowerAttachmentClassification", false);
        OutlookSwitches[3] = JsonGetBool(o, "warnLowerAttachmentClassification", false);
        OutlookSwitches[4] = JsonGetBool(o, "automaticallyEncryptAllAttachments", false);
        FShowXHeaderVisible = JsonGetBool(o, "showXMarkingButton", false);
        OutlookSwitches[5] = JsonGetBool(o, "markSubject", false);
        OutlookSwitches[6] = JsonGetBool(o, "markSubjectWithRealName", false);
    });

    section("word_document_control", [&] {
        const TJSONObject* w = JsonRequireObject(&config, "word_document_control");
        WordSwitches[0] = JsonGetBool(w, "addToHeader", false);
        WordSwitches[1] = JsonGetBool(w, "addToFooter", false);
        WordSwitches[2] = JsonGetBool(w, "enforceMarking", false);
        WordSwitches[3] = JsonGetBool(w, "paragraphMarking", false);
        NotifyNativeRibbon();
        if (WordSwitches[3] && FNativeHostType == ohaWord)
            Notify(1, "Paragraph marking (beta)",
                   "Paragraph-level classification marking is a beta feature and still under "
                   "development.");
        RefillQuickSelect(*this);
    });

    section("excel_document_control", [&] {
        const TJSONObject* e = JsonRequireObject(&config, "excel_control");
        ExcelSwitches[0] = JsonGetBool(e, "addToHeader", false);
        ExcelSwitches[1] = JsonGetBool(e, "addToFooter", false);
        ExcelSwitches[2] = JsonGetBool(e, "enforceMarking", false);
    });

    section("powerPoint_document_control", [&] {
        const TJSONObject* p = JsonRequireObject(&config, "powerPoint_control");
        PowerPointControl.enforceMarking = JsonGetBool(p, "enforceMarking", false);
        PowerPointControl.posLeft = JsonGetInt(p, "posLeft", 0);
        PowerPointControl.posTop = JsonGetInt(p, "posTop", 0);
    });

    section("version_control", [&] {
        const TJSONObject* v = JsonRequireObject(&config, "version_control");
        VersionControl.date = JsonGetStr(v, "date", "");
        VersionControl.time = JsonGetStr(v, "time", "");
        VersionControl.version = JsonGetStr(v, "versionNumber", "");
    });

    section("crypto_control", [&] {
        const TJSONObject* c = JsonRequireObject(&config, "crypto_control");
        CryptoControl.allowEncryption = JsonGetBool(c, "allowEncryption", false);
        CryptoControl.stanag4774Label = JsonGetBool(c, "stanag4774", false);
        CryptoControl.stanag4774Policy = rtl::Trim(JsonGetStr(c, "stanag4774Policy", ""));
        CryptoControl.stanag4774Context = rtl::Trim(JsonGetStr(c, "stanag4774Context", ""));
    });

    NotifyNativeRibbon();
}

}  // namespace sorvane
