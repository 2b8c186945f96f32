/*
 * Checks what loading a configuration leaves in the global settings and on the release form, and
 * what it logs, shows and raises on the way. One full JSON configuration is the base, and most
 * tests load it either as it stands or with one part edited. Loaded writes the resulting state as
 * lines of text, which the first test compares with FullLoaded. The edge cases load the full
 * configuration first and an edited copy second, so that values kept and values cleared can be
 * told apart. Settings and form are shared globals, so a kit has to exist and a module be attached
 * before they are read. The last tests take a stored copy that is replaced in mid-load, and the
 * font reader on its own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/JsonUtils.h"
#include "core/Sorvane_IMPL.h"
#include "dialogs/ReleaseForm.h"
#include "platform/rtl/Files.h"
#include "platform/vcl/Dialogs.h"
#include "protection/zelCrypt.h"
#include "testkit/ModuleKit.h"

namespace {

using namespace sorvane;
using rtl::TJSONObject;

// A configuration with every section and every key, each key with a value of its own
// (texts name their key), so that a value read into the wrong place shows.
const char* const FullConfiguration = R"json({
  "version_control": { "versionNumber": "2.7", "date": "2025-06-01", "time": "14:30" },
  "sorvane_control": {
    "logEvents": true, "admin_mode": true, "use_default_marking": true,
    "default_marking": { "class": "R", "rel": ["A"] },
    "originator": "Pellomar HQ", "propertyKeyName": "SvMarking", "form_Layout": "CLASS"
  },
  "classifications": [
    { "real": "UNCLASSIFIED", "class": "U", "color": "clGreen", "enabled": true,
      "descr": "Within the organisation", "additional": "add-U", "trans": "NON CLASSIFIE",
      "trans2": "U2", "icon": "iconU", "class-level": "1", "sensitivity": "s1" },
    "not a classification",
    { "real": "RESTRICTED", "display": "Restricted (R)", "class": "R", "color": "#FF8800",
      "enabled": true, "descr": "Need to know", "trans": "DIFFUSION RESTREINTE", "icon": "iconR",
      "class-level": 3 },
    { "real": "SECRET", "class": "S", "color": "255" }
  ],
  "classification_formatting": {
    "beforeClassification": "<beforeClassification>",
    "beforeClassificationEmail": "<beforeClassificationEmail>",
    "beforeClassificationWord": "<beforeClassificationWord>",
    "beforeClassificationPPT": "<beforeClassificationPPT>",
    "beforeClassificationExcel": "<beforeClassificationExcel>",
    "afterClassification": "<afterClassification>",
    "beforeAdditionalClassification": "<beforeAdditionalClassification>",
    "afterAdditionalClassification": "<afterAdditionalClassification>",
    "beforeReleaseStrings": "<beforeReleaseStrings>",
    "betweenReleaseStrings": "<betweenReleaseStrings>",
    "afterReleaseStrings": "<afterReleaseStrings>",
    "afterCompletedClass": "<afterCompletedClass>",
    "requiresRelAs": true,
    "beforeCategoryStrings": "<beforeCategoryStrings>",
    "afterCategoryStrings": "<afterCategoryStrings>",
    "beforeReview": "<beforeReview>",
    "afterReview": "<afterReview>",
    "betweenReviewSuccessor": "<betweenReviewSuccessor>",
    "beforeSuccessor": "<beforeSuccessor>",
    "afterSuccessor": "<afterSuccessor>",
    "afterCompletedReview": "<afterCompletedReview>",
    "requiresTranslatedLabel": true,
    "beforeTranslatedClassification": "<beforeTranslatedClassification>",
    "afterTranslatedClassification": "<afterTranslatedClassification>",
    "beforeTranslatedReleaseStrings": "<beforeTranslatedReleaseStrings>",
    "betweenTranslatedReleaseStrings": "<betweenTranslatedReleaseStrings>",
    "afterTranslatedReleaseStrings": "<afterTranslatedReleaseStrings>",
    "afterTranslatedCompletedClass": "<afterTranslatedCompletedClass>",
    "formatBeforeClassification": { "font": "Arial", "fontSize": 14, "fontColor": "clRed",
      "paragraphAlignment": "center", "fontStyle": ["bold", "italic", "sparkle"] },
    "formatClassification": { "font": "Verdana", "fontSize": 16, "fontColor": "#00FF00",
      "paragraphAlignment": "right", "fontStyle": ["underline"] },
    "formatReleaseMarking": { "font": "Courier New", "fontSize": 9, "fontColor": "$0000FF",
      "paragraphAlignment": "Center", "fontStyle": ["strikeout", "Bold"] },
    "formatTranslation": { "fontColor": "" },
    "formatCategory": { "fontSize": 11, "fontStyle": [] },
    "formatReview": { "font": "Georgia", "fontSize": 0, "fontColor": "#123", "paragraphAlignment": "left" }
  },
  "quickSelect": [ { "display": "R", "title": "Restricted", "descr": "", "icon": "R",
                     "marking": { "class": "R" } } ],
  "release_markings": [
    { "real": "ALPHA", "descr": "Alpha nation", "rel": "A", "trans": "ALPHA-fr", "trans2": "A2",
      "as": ["a-U", "a-R", "a-S"] },
    { "real": "BRAVO", "descr": "Bravo", "x-rel": "B" },
    7,
    { "real": "CHARLIE", "rel": "C", "x-rel": "X" }
  ],
  "categories": [ { "real": "Personnel", "cat": "PERS" }, { "real": "Medical", "cat": "MED" } ],
  "release_form": { "showRelease": true, "showCategory": false, "showDates": false, "showReview": true },
  "review_control": { "defaultReviewDays": 365, "defaultDowngradeDays": 30, "writeReviewDate": true,
                      "showSuccessor": true, "reviewText": "<BR>Check: <DATE>", "dateFormat": "dd.mm.yyyy" },
  "release_groups": [ { "display": "Alliance", "group": ["a", "C", "Z"] }, { "display": "None" }, 5 ],
  "outlook_control": {
    "banned_filetypes": [".exe", "scr", ".Js"],
    "allowLowerClassification": true, "warnLowerClassification": false,
    "allowLowerAttachmentClassification": true, "warnLowerAttachmentClassification": false,
    "automaticallyEncryptAllAttachments": true, "showXMarkingButton": true,
    "markSubject": false, "markSubjectWithRealName": true
  },
  "word_document_control": { "addToHeader": true, "addToFooter": false, "enforceMarking": true,
                             "paragraphMarking": true },
  "excel_control": { "addToHeader": false, "addToFooter": true, "enforceMarking": true },
  "powerPoint_control": { "enforceMarking": true, "posLeft": -20, "posTop": 10 },
  "crypto_control": { "allowEncryption": true, "stanag4774": true, "stanag4774Policy": "  NATO  ",
                      "stanag4774Context": "\tctx " }
})json";

// The prefix is plain text, so std::uppercase reaches just the digits: 0x88FF, not 0X88FF. A
// negative value would print as its 64-bit two's complement.
std::string Hex(std::int64_t v) {
    std::ostringstream out;
    out << "0x" << std::hex << std::uppercase << v;
    return out.str();
}

// One digit per flag in the order given, so Flags({true, false, true}) is "101". Expected strings
// depend on that order, and a flag inserted in the middle shifts the digits after it.
std::string Flags(std::initializer_list<bool> flags) {
    std::string s;
    for (bool f : flags) s += f ? '1' : '0';
    return s;
}

// The separator is written once the result holds some text. Empty items after the first text
// therefore show, as in "U2||" for three entries, while empty items before it leave no trace: {"",
// "a"} gives "a". A list of empty texts prints like an empty list, so where the number of entries
// matters the tests compare Count as well.
std::string Join(const std::vector<std::string>& items) {
    std::string s;
    for (const std::string& item : items) s += (s.empty() ? "" : "|") + item;
    return s;
}

// Follows the list's own order, which is what ties an entry to its classification, release or
// category.
std::string Entries(const TConfigList& list) {
    std::vector<std::string> items;
    for (int i = 0; i < list.Count(); ++i) items.push_back(list.Strings(i));
    return Join(items);
}

// Style is printed as the number of its bit set and alignment as its code. The expected lines show
// bold as 1, italic as 2, underline as 4 and strikeout as 8, so bold with italic reads "style 3";
// alignment is 0 for left, 1 for right and 2 for center.
std::string FontGroup(const std::string& font, std::int32_t size, vcl::TColor colour,
                      vcl::TFontStyles style, std::int32_t alignment) {
    return font + "," + std::to_string(size) + "," + Hex(colour) + ",style " +
           std::to_string(style) + ",align " + std::to_string(alignment);
}

// The members of group g of a check list, found by ticking the group.
std::string GroupMembers(TFilteredCheckList& list, int g) {
    // A tick that was already there, for instance from a loaded marking, would otherwise be
    // reported as a member of the group.
    list.ClearChecks();
    // Group membership is observed through its effect on the rows, so the result consists of row
    // indexes such as "0|2", not of release codes.
    list.ToggleGroup(g);
    std::vector<std::string> members;
    for (int i = 0; i < list.Count(); ++i)
        if (list.GetChecked(i)) members.push_back(std::to_string(i));
    // Leaves the list without ticks for the next group. The ticks from before the call are not
    // restored, so a caller that needs them must read them first.
    list.ClearChecks();
    return Join(members);
}

// The hint a press on a release's row shows.
std::string ReleaseHint(TRelForm& form, int j) {
    // The press is placed relative to the row's own rectangle, so it lands in row j wherever the
    // list has put it. The form's handler is called directly and sets the hint as it would for a
    // user.
    const vcl::TRect row = form.clbRelTo->ItemRect(j);
    form.clbRelTo->OnMouseDown(form.clbRelTo, vcl::mbLeft, 0, row.Left + 40, row.Top + 2);
    // Ticks set by the press, and those that stood before it, are dropped, so that reading hints
    // does not leave a selection behind.
    form.RelTo->ClearChecks();
    return form.clbRelTo->Hint();
}

// Every value a configuration load sets, one line each.
std::vector<std::string> Loaded(const TAddInModule& module) {
    // Although the module is const here, the call is not free of effects: reading the hints and
    // the groups works through the form and leaves the releases unticked. No line reports release
    // ticks, so two calls without a load between them still give the same text. The order of the
    // lines is part of the result, because the whole vector is compared.
    std::vector<std::string> t;
    const auto add = [&t](const std::string& name, const std::string& value) {
        t.push_back(name + " = " + value);
    };
    add("MarkingPropertyName", MarkingPropertyName);
    add("UseDefaultMarking", Flags({UseDefaultMarking}));
    add("DefaultMarking", DefaultMarking);
    // The digits stand for release, category, review date and downgrade date. In the full
    // configuration showDates is false but showReview is true, hence "1010".
    add("ReleaseFormLayout",
        Flags({ReleaseFormLayout.showRelease, ReleaseFormLayout.showCategory,
               ReleaseFormLayout.showReview, ReleaseFormLayout.showDowngrade}));
    add("RequiresTranslatedLabel", Flags({RequiresTranslatedLabel}));
    // A missing quickSelect section leaves this pointer null, so it is tested before use and
    // written as a word that no JSON text could equal.
    add("AdminQuickSelect", AdminQuickSelect ? AdminQuickSelect->ToJSON() : "nothing");
    add("BannedFileTypes", Join(BannedFileTypes));
    std::string outlook;
    // Walks whatever the array holds, so a switch added to it lengthens the line, and the expected
    // "1010101" has to grow with it.
    for (bool b : OutlookSwitches) outlook += b ? '1' : '0';
    add("OutlookSwitches", outlook);
    // With addToHeader, enforceMarking and paragraphMarking on and addToFooter off, the full
    // configuration gives "1011".
    add("WordSwitches",
        Flags({WordSwitches[0], WordSwitches[1], WordSwitches[2], WordSwitches[3]}));
    add("ExcelSwitches", Flags({ExcelSwitches[0], ExcelSwitches[1], ExcelSwitches[2]}));
    add("PowerPointControl", Flags({PowerPointControl.enforceMarking}) + "," +
                                 std::to_string(PowerPointControl.posLeft) + "," +
                                 std::to_string(PowerPointControl.posTop));
    // These three are asked of the module, unlike the settings above, which are read straight from
    // globals.
    add("admin, x-header, audit",
        Flags({module.OutlookAdminVisible(), module.ShowXHeaderVisible(), module.AuditEnabled()}));

    // The texts below are joined in a fixed order that differs from that of the configuration,
    // with Excel before PPT. Since each text in the configuration names its key, two fields filled
    // the wrong way round show up as swapped names.
    const TClassificationFormat& f = ClassificationFormat;
    add("texts", Join({f.beforeClass, f.beforeClassEmail, f.beforeClassWord, f.beforeClassExcel,
                       f.beforeClassPPT, f.afterClass, f.beforeAddClass, f.afterAddClass,
                       f.beforeRelStr, f.betweenRelStr, f.afterRelStr, f.afterComplClass}));
    add("requRelAs", Flags({f.requRelAs}));
    // The last field is empty after a full load, so this line ends in a separator. Moving
    // afterMarking elsewhere in the list would change the expected text.
    add("more texts",
        Join({f.beforeCatStr, f.betweenCatStr, f.afterCatStr, f.onlyStr, f.beforeReview,
              f.afterReview, f.betweenReviewSuc, f.beforeSuc, f.afterSuc, f.afterComplReview,
              f.beforeTransClass, f.afterTransClass, f.beforeTransRelStr, f.betweenTransRelStr,
              f.afterTransRelStr, f.afterTransComplClass, f.afterMarking}));
    // Each font group is written with its five values together, so a value that lands in a
    // neighbouring group can be seen. The category and review groups start from the release group,
    // which is why their lines below repeat some of its values.
    add("beforeClass font",
        FontGroup(f.beforeClassFont, f.beforeClassFontSize, f.beforeClassFontColor,
                  f.beforeClassFontStyle, f.beforeClassAlignment));
    add("class font", FontGroup(f.classFont, f.classFontSize, f.classFontColor, f.classFontStyle,
                                f.classAlignment));
    add("rel font",
        FontGroup(f.relFont, f.relFontSize, f.relFontColor, f.relFontStyle, f.relAlignment));
    add("cat font",
        FontGroup(f.catFont, f.catFontSize, f.catFontColor, f.catFontStyle, f.catAlignment));
    add("review font", FontGroup(f.reviewFont, f.reviewFontSize, f.reviewFontColor,
                                 f.reviewFontStyle, f.reviewAlignment));
    add("trans font", FontGroup(f.transFont, f.transFontSize, f.transFontColor, f.transFontStyle,
                                f.transAlignment));
    add("originator", f.originator);

    // The pair of flags after the two day counts is the review date and then the downgrade; in the
    // full configuration they come from writeReviewDate and showSuccessor.
    const TReviewControl& r = ReviewControl;
    add("ReviewControl", Flags({r.enabled}) + "," + std::to_string(r.defaultReviewDays) + "," +
                             std::to_string(r.defaultDowngradeDays) + "," +
                             Flags({r.writeReviewDate, r.writeDowngrade}) + "," +
                             Join({r.reviewText, r.successorText, r.dateFormat}));
    add("VersionControl", Join({VersionControl.version, VersionControl.date, VersionControl.time}));
    // The brackets make blanks at either end visible: the configuration pads both texts with
    // spaces or a tab, and the load is expected to trim them.
    add("CryptoControl", Flags({CryptoControl.allowEncryption, CryptoControl.stanag4774Label}) +
                             ",[" + CryptoControl.stanag4774Policy + "],[" +
                             CryptoControl.stanag4774Context + "]");

    TRelForm& form = *RelForm;
    vcl::TRadioGroup& group = *form.rgClassifications;
    // The caption is the display text, or the real name where no display is given. SECRET has
    // neither hint nor "enabled" and so reads "SECRET||110|0xFF": the hint is switched on though
    // empty, the caption wraps, and the button is disabled.
    for (int i = 0; i < group.ButtonCount(); ++i) {
        const vcl::TRadioButton& b = group.Buttons(i);
        add("class " + std::to_string(i),
            Join({b.Caption(), b.Hint(), Flags({b.ShowHint(), b.WordWrap(), b.Enabled()}),
                  Hex(b.Font().Color)}));
    }
    // An index into the buttons, or -1 when no level is selected.
    add("selected", std::to_string(group.ItemIndex()));
    // This list and the eight after it run parallel to the buttons: entry i belongs to level i,
    // and a key the level lacks is stored as an empty text so that the positions stay aligned.
    add("realStr", Entries(*form.realStr));
    add("colorStr", Entries(*form.colorStr));
    add("addClassStr", Entries(*form.addClassStr));
    add("transClasStr", Entries(*form.transClasStr));
    add("transClasStr2", Entries(*form.transClasStr2));
    add("iconStr", Entries(*form.iconStr));
    add("xHeaderClassStr", Entries(*form.xHeaderClassStr));
    add("classLevel", Entries(*form.classLevel));
    add("sensitivityLevelStr", Entries(*form.sensitivityLevelStr));

    // Goes by the rows of the form, not by the configuration's array. The number 7 among the
    // release markings gives no row, so CHARLIE is release 2.
    for (int j = 0; j < form.RelTo->Count(); ++j)
        add("release " + std::to_string(j), form.RelTo->GetItem(j) + "|" + ReleaseHint(form, j));
    add("transRelStr", Entries(*form.transRelStr));
    add("transRelStr2", Entries(*form.transRelStr2));
    // BRAVO has no "rel", so its code comes from "x-rel"; CHARLIE has both, and "rel" wins. That
    // gives "A|B|C".
    add("xHeaderRelStr", Entries(*form.xHeaderRelStr));
    for (int j = 0; j < form.relAs->Count(); ++j)
        add("relAs " + std::to_string(j),
            form.relAs->Strings(j) + ": " + Join(form.relAs->Objects(j)));
    // Each group is ticked and cleared again inside GroupMembers, so one group's members do not
    // leak into the next line.
    for (int g = 0; g < form.RelTo->GroupCount(); ++g)
        add("group " + std::to_string(g),
            form.RelTo->GroupText(g) + ": " + GroupMembers(*form.RelTo, g));
    for (int k = 0; k < form.Categories->Count(); ++k)
        add("category " + std::to_string(k), form.Categories->GetItem(k));
    add("xHeaderCatStr", Entries(*form.xHeaderCatStr));
    // Categories exist in the full configuration, yet their column is hidden because showCategory
    // is false: "10".
    add("columns shown", Flags({form.gbRelease->Visible(), form.gbCategory->Visible()}));
    return t;
}

// What Loaded must return for the full configuration, line by line and in the same order, so a
// line added there needs its partner here at the same place. Colours are stored with red in the
// lowest byte: "#FF8800" becomes 0x88FF, and the short "#123" doubles its digits to 0x332211. Text
// in the "$" form or in decimal is taken as the stored number itself, so "$0000FF" and "255" both
// give 0xFF. Banned file types are turned to upper case, but "scr" gets no dot added.
const std::vector<std::string> FullLoaded = {
    "MarkingPropertyName = SvMarking",
    "UseDefaultMarking = 1",
    "DefaultMarking = {\"class\":\"R\",\"rel\":[\"A\"]}",
    "ReleaseFormLayout = 1010",
    "RequiresTranslatedLabel = 1",
    "AdminQuickSelect = "
    "[{\"display\":\"R\",\"title\":\"Restricted\",\"descr\":\"\",\"icon\":\"R\",\"marking\":{"
    "\"class\":\"R\"}}]",
    "BannedFileTypes = .EXE|SCR|.JS",
    "OutlookSwitches = 1010101",
    "WordSwitches = 1011",
    "ExcelSwitches = 011",
    "PowerPointControl = 1,-20,10",
    "admin, x-header, audit = 111",
    "texts = <beforeClassification>|<beforeClassificationEmail>|<beforeClassificationWord>|"
    "<beforeClassificationExcel>|<beforeClassificationPPT>|<afterClassification>|"
    "<beforeAdditionalClassification>|<afterAdditionalClassification>|<beforeReleaseStrings>|"
    "<betweenReleaseStrings>|<afterReleaseStrings>|<afterCompletedClass>",
    "requRelAs = 1",
    // betweenCategoryStrings and onlyString at their defaults; afterMarking has no key.
    "more texts = <beforeCategoryStrings>|, |<afterCategoryStrings>| "
    "ONLY|<beforeReview>|<afterReview>|"
    "<betweenReviewSuccessor>|<beforeSuccessor>|<afterSuccessor>|<afterCompletedReview>|"
    "<beforeTranslatedClassification>|<afterTranslatedClassification>|<"
    "beforeTranslatedReleaseStrings>|"
    "<betweenTranslatedReleaseStrings>|<afterTranslatedReleaseStrings>|<"
    "afterTranslatedCompletedClass>|",
    "beforeClass font = Arial,14,0xFF,style 3,align 2",
    "class font = Verdana,16,0xFF00,style 4,align 1",
    // "Center" is no alignment (exact case), "Bold" no style.
    "rel font = Courier New,9,0xFF,style 8,align 0",
    // The rel group with formatCategory over it: the size, and an empty style list.
    "cat font = Courier New,11,0xFF,style 0,align 0",
    // The rel group with formatReview over it: a size of 0 keeps the rel group's.
    "review font = Georgia,9,0x332211,style 8,align 0",
    // An empty colour is black.
    "trans font = ,0,0x0,style 0,align 0",
    "originator = Pellomar HQ",
    "ReviewControl = 1,365,30,11,<BR>Check: <DATE>| - <CLASS> from <DATE>|dd.mm.yyyy",
    "VersionControl = 2.7|2025-06-01|14:30",
    "CryptoControl = 11,[NATO],[ctx]",
    "class 0 = UNCLASSIFIED|Within the organisation|111|0x8000",
    "class 1 = Restricted (R)|Need to know|111|0x88FF",
    "class 2 = SECRET||110|0xFF",
    // The load selects the last level; the start-up load then loads the default marking.
    "selected = 1",
    "realStr = UNCLASSIFIED|RESTRICTED|SECRET",
    "colorStr = clGreen|#FF8800|255",
    "addClassStr = add-U||",
    "transClasStr = NON CLASSIFIE|DIFFUSION RESTREINTE|",
    "transClasStr2 = U2||",
    "iconStr = iconU|iconR|",
    "xHeaderClassStr = U|R|S",
    "classLevel = 1|3|",
    "sensitivityLevelStr = s1||",
    "release 0 = ALPHA|Alpha nation",
    "release 1 = BRAVO|Bravo",
    "release 2 = CHARLIE|",
    "transRelStr = ALPHA-fr||",
    "transRelStr2 = A2||",
    "xHeaderRelStr = A|B|C",
    "relAs 0 = ALPHA: a-U|a-R|a-S",
    "relAs 1 = BRAVO: ",
    "relAs 2 = CHARLIE: ",
    // Codes found without regard to case; unknown ones skipped.
    "group 0 = Alliance: 0|2",
    "group 1 = None: ",
    "category 0 = Personnel",
    "category 1 = Medical",
    "xHeaderCatStr = PERS|MED",
    "columns shown = 10",
};

// Title and text are escaped with the module's own EscapeXml, since the comparison is on the
// complete XML. A change to the escaping therefore alters both sides and will not be noticed here.
std::string ToastXml(const std::string& title, const std::string& text) {
    return "<toast><visual><binding template=\"ToastGeneric\"><text>" + EscapeXml(title) +
           "</text><text>" + EscapeXml(text) + "</text></binding></visual></toast>";
}

// Expected once for each load in Word that runs to its end; a load broken off by an error does not
// get as far as showing it.
const std::string BetaNotice = ToastXml(
    "Paragraph marking (beta)",
    "Paragraph-level classification marking is a beta feature and still under development.");

// Takes the name the log uses, which for two sections is not the name of the member in the
// configuration.
std::string SectionLine(const std::string& section) {
    return "ERROR - Configuration File has not defined the \"" + section + "\" section";
}

// Parses anew on each call, so the caller owns its copy and can edit it without touching another
// test's input.
std::unique_ptr<TJSONObject> Full() {
    return ParseJsonObject(FullConfiguration, "full");
}

// Returns text, because the result is either installed as a file or parsed again, as a real
// configuration would be.
std::string Edited(const std::function<void(TJSONObject&)>& edit) {
    std::unique_ptr<TJSONObject> config = Full();
    edit(*config);
    return config->ToJSON();
}

// For a member that is present and is an object, as the edits below use it. The reference points
// into config, so changes made through it show up in the edited text, and it must not outlive
// config.
TJSONObject& Section(TJSONObject& config, const char* name) {
    return *JsonGetObject(&config, name);
}

TEST(AdminConfiguration, FetchedAtStartUpEveryValueAndTableLoadsAndAFailedFetchChangesNothing) {
    testkit::TModuleKit kit;
    // The configuration has to be in place before the start-up fetch, and the ribbon counter has
    // to be set before FinishStartup, or refreshes made by the load would be missed.
    kit.InstallConfiguration(FullConfiguration);
    TAddInModule& module = kit.Attach(ohaWord);
    int ribbonRefreshes = 0;
    module.SetOnNativeRibbonInvalidate([&](vcl::TObject*) { ++ribbonRefreshes; });
    kit.FinishStartup();

    EXPECT_EQ(Loaded(module), FullLoaded);
    EXPECT_EQ(kit.LogTexts(), std::vector<std::string>{});
    // The word section and the end of the load refresh the ribbons, and so does each of
    // the two quick-select refills.
    EXPECT_EQ(ribbonRefreshes, 4);
    std::vector<std::string> toasts;
    for (const auto& t : kit.Toasts()) toasts.push_back(t.Content);
    // The whole list is compared, so an error notification besides the beta notice would fail the
    // test too.
    EXPECT_EQ(toasts, std::vector<std::string>{BetaNotice});
    // The user data and the derived values.
    EXPECT_EQ(kit.Host()->ConfigLoadedCalls, 1);
    EXPECT_EQ(ClassificationFormat.app, "Word");
    EXPECT_EQ(TECCCert.myECCCertName, "");

    // No source and no stored copy: nothing is cleared or read.
    kit.InstallNoConfiguration();
    // The answer has to be queued before the load that opens the box.
    kit.Dialogs().ExpectMessage(
        vcl::mtError,
        "Sorvane: Error - No usable configuration.\rThe configuration  could not be "
        "reached.\rSorvane will not work properly. Please contact directly your administrator",
        vcl::mrOk);
    module.LoadConfiguration(&module);
    // Nothing left pending means that the box did appear and was answered.
    EXPECT_EQ(kit.Dialogs().Pending(), 0u);
    // The same lines as after the first load: when neither a source nor a stored copy can be had,
    // the load must give up before it clears a single setting. The unchanged ribbon count below
    // shows that it also stopped before any refresh.
    EXPECT_EQ(Loaded(module), FullLoaded);
    EXPECT_EQ(ribbonRefreshes, 4);
}

// What a second load, of the full configuration changed so, leaves.
struct TReload {
    // Shown by SCOPED_TRACE when a check fails, so it should say what is special about the case.
    std::string name;
    // Works on a fresh copy of the full configuration, so the cases do not build on each other.
    std::function<void(TJSONObject&)> edit;
    // Compared as a complete list, so an empty one demands that the second load logs nothing at
    // all.
    std::vector<std::string> log;  // the lines of the second load
    // Runs after the second load while the kit and the module still exist, since it reads the
    // globals and the form.
    std::function<void()> check;
    // The cases are filled in by position, so one that sets the error text after this must spell
    // out the host as well.
    TOfficeHostApp host = ohaWord;
    std::string raises;  // the error of an optional section, which the load does not catch
};

TEST(AdminConfiguration, SectionEdgeCases) {
    const std::vector<TReload> cases = {
        {"a classification without colour ends the section there",
         [](TJSONObject& c) {
             // Index 2 is RESTRICTED, as the array has a plain text at index 1 that the load
             // skips. UNCLASSIFIED is read before the fault, so one level remains.
             JsonRemoveKey(*JsonArrayObject(JsonGetArray(&c, "classifications"), 2), "color");
         },
         {SectionLine("classifications")},
         [] {
             EXPECT_EQ(RelForm->rgClassifications->Items().Count(), 1);
             // The load selects a level once it has read them all; the section ended before that,
             // so nothing is selected.
             EXPECT_EQ(RelForm->rgClassifications->ItemIndex(), -1);
             // A level that fails must not leave an entry in some of the lists and not in others,
             // or later indexes would point at the wrong level. Each of the nine lists therefore
             // has to match the single button.
             for (const TConfigList* list :
                  {RelForm->realStr.get(), RelForm->colorStr.get(), RelForm->addClassStr.get(),
                   RelForm->transClasStr.get(), RelForm->transClasStr2.get(),
                   RelForm->iconStr.get(), RelForm->xHeaderClassStr.get(),
                   RelForm->classLevel.get(), RelForm->sensitivityLevelStr.get()})
                 EXPECT_EQ(list->Count(), 1);
             // The sections after it still load.
             EXPECT_EQ(VersionControl.version, "2.7");
         }},
        {"a colour that is no colour",
         [](TJSONObject& c) {
             // Here the very first level fails, so the section ends with no level at all, and
             // those of the first load are gone as well.
             JsonSetStr(*JsonArrayObject(JsonGetArray(&c, "classifications"), 0), "color", "rosy");
         },
         {SectionLine("classifications")},
         [] {
             EXPECT_EQ(RelForm->rgClassifications->Items().Count(), 0);
             EXPECT_EQ(RelForm->realStr->Count(), 0);
         }},
        {"no excel_control: its line names excel_document_control, the switches stay",
         [](TJSONObject& c) { JsonRemoveKey(c, "excel_control"); },
         {SectionLine("excel_document_control")},
         [] {
             // These are the first load's values: header off, footer on, marking enforced. A
             // missing section logs its line and leaves them alone.
             EXPECT_EQ(ExcelSwitches, (std::array<bool, 3>{false, true, true}));
         }},
        {"no powerPoint_control",
         [](TJSONObject& c) { JsonRemoveKey(c, "powerPoint_control"); },
         {SectionLine("powerPoint_document_control")},
         [] { EXPECT_EQ(PowerPointControl.posLeft, -20); }},
        {"no outlook_control keeps the banned file types",
         [](TJSONObject& c) { JsonRemoveKey(c, "outlook_control"); },
         {SectionLine("outlook_control")},
         [] {
             EXPECT_EQ(BannedFileTypes, (std::vector<std::string>{".EXE", "SCR", ".JS"}));
             EXPECT_TRUE(AddInModule->ShowXHeaderVisible());
         }},
        {"form_Layout CLASS without release_form hides every part",
         [](TJSONObject& c) { JsonRemoveKey(c, "release_form"); },
         {},
         [] {
             // The first load left "1010" here, so the two parts that were on have to be switched
             // off by the second.
             EXPECT_FALSE(ReleaseFormLayout.showRelease || ReleaseFormLayout.showCategory ||
                          ReleaseFormLayout.showReview || ReleaseFormLayout.showDowngrade);
             EXPECT_FALSE(RelForm->gbRelease->Visible());
             EXPECT_FALSE(RelForm->gbCategory->Visible());
             // With both columns hidden the classifications take up the whole client area.
             EXPECT_EQ(RelForm->rgClassifications->Align(), vcl::alClient);
         }},
        {"form_Layout CLASS with a release_form without members shows every part",
         [](TJSONObject& c) { JsonSetValue(c, "release_form", std::make_unique<TJSONObject>()); },
         {},
         [] {
             // The counterpart of the case before: a section that is present but empty lets each
             // part default to shown, while an absent one hides them all.
             EXPECT_TRUE(ReleaseFormLayout.showRelease && ReleaseFormLayout.showCategory &&
                         ReleaseFormLayout.showReview && ReleaseFormLayout.showDowngrade);
             EXPECT_TRUE(RelForm->gbRelease->Visible());
             EXPECT_TRUE(RelForm->gbCategory->Visible());
             EXPECT_TRUE(RelForm->Splitter2->Visible());
         }},
        {"showDates false hides both dates",
         [](TJSONObject& c) {
             // The keys left out count as shown, so release and category stay on while showDates
             // takes both dates away.
             JsonSetValue(c, "release_form", ParseJsonStrict(R"({"showDates": false})", "x"));
         },
         {},
         [] {
             EXPECT_TRUE(ReleaseFormLayout.showRelease && ReleaseFormLayout.showCategory);
             EXPECT_FALSE(ReleaseFormLayout.showReview || ReleaseFormLayout.showDowngrade);
         }},
        {"showReview overrides showDates for the review date",
         [](TJSONObject& c) {
             // The downgrade date has no key of its own here and so follows showDates.
             JsonSetValue(c, "release_form",
                          ParseJsonStrict(R"({"showDates": false, "showReview": true})", "x"));
         },
         {},
         [] {
             EXPECT_TRUE(ReleaseFormLayout.showReview);
             EXPECT_FALSE(ReleaseFormLayout.showDowngrade);
         }},
        {"a column without entries is hidden whatever the layout says",
         [](TJSONObject& c) {
             // An empty release_form would show every part, so the hidden column can be put down
             // to the empty release list alone.
             JsonSetValue(c, "release_form", std::make_unique<TJSONObject>());
             JsonSetValue(c, "release_markings", std::make_unique<rtl::TJSONArray>());
         },
         {},
         [] {
             EXPECT_FALSE(RelForm->gbRelease->Visible());
             EXPECT_TRUE(RelForm->gbCategory->Visible());
             // The remaining column takes over the space of the hidden one.
             EXPECT_EQ(RelForm->gbCategory->Align(), vcl::alClient);
         }},
        {"review_control with the older names",
         [](TJSONObject& c) {
             JsonSetValue(
                 c, "review_control",
                 ParseJsonStrict(R"({"showReviewDate": true, "showSuccessor": true})", "x"));
         },
         {},
         [] {
             EXPECT_TRUE(ReviewControl.enabled);
             EXPECT_TRUE(ReviewControl.writeReviewDate);
             EXPECT_TRUE(ReviewControl.writeDowngrade);
             // The first load set 365. The section does not give the key, and the value falls back
             // to zero instead of staying.
             EXPECT_EQ(ReviewControl.defaultReviewDays, 0);
         }},
        {"the newer names win over the older",
         [](TJSONObject& c) {
             // The newer key is false and the older one true, so this shows that the presence of
             // the newer key decides, not whichever of them is true.
             JsonSetValue(
                 c, "review_control",
                 ParseJsonStrict(R"({"writeReviewDate": false, "showReviewDate": true})", "x"));
         },
         {},
         [] { EXPECT_FALSE(ReviewControl.writeReviewDate); }},
        {"no review_control gives every default",
         [](TJSONObject& c) { JsonRemoveKey(c, "review_control"); },
         {},
         [] {
             // The first load had the review switched on, with 30 days and a text of its own, so
             // these checks show that a missing section resets the values and does not keep them.
             EXPECT_FALSE(ReviewControl.enabled);
             EXPECT_EQ(ReviewControl.defaultDowngradeDays, 0);
             EXPECT_FALSE(ReviewControl.writeDowngrade);
             EXPECT_EQ(ReviewControl.reviewText, "<BR>Review: <DATE>");
             EXPECT_EQ(ReviewControl.successorText, " - <CLASS> from <DATE>");
             EXPECT_EQ(ReviewControl.dateFormat, "");
         }},
        {"requiresRelAs off leaves the as lists empty",
         [](TJSONObject& c) {
             JsonSetBool(Section(c, "classification_formatting"), "requiresRelAs", false);
         },
         {},
         [] {
             // Asserted because the next lines index into the list. Three rows are right: the
             // releases stay listed by name, and just their "as" texts are dropped.
             ASSERT_EQ(RelForm->relAs->Count(), 3);
             EXPECT_EQ(RelForm->relAs->Strings(0), "ALPHA");
             EXPECT_TRUE(RelForm->relAs->Objects(0).empty());
         }},
        {"a U default marking with release codes",
         [](TJSONObject& c) {
             // The expected text has "rel" last and empty although it is given before "org", so
             // the member ends up behind the others. The comparison is on text, which makes that
             // order count.
             JsonSetValue(Section(c, "sorvane_control"), "default_marking",
                          ParseJsonStrict(R"({"class": "U", "rel": ["A", "B"], "org": "X"})", "x"));
         },
         {"WARNING - Configuration: the release of the P/U \"default_marking\" is ignored"},
         [] { EXPECT_EQ(DefaultMarking, R"({"class":"U","org":"X","rel":[]})"); }},
        {"a default marking given as text",
         [](TJSONObject& c) {
             // The marking may also be a JSON text inside a string; its release is ignored in the
             // same way as that of an object.
             JsonSetStr(Section(c, "sorvane_control"), "default_marking",
                        R"({"class": "P", "rel": ["A"]})");
         },
         {"WARNING - Configuration: the release of the P/U \"default_marking\" is ignored"},
         [] { EXPECT_EQ(DefaultMarking, R"({"class":"P","rel":[]})"); }},
        {"no sorvane_control: cleared values stay cleared, the others are kept",
         [](TJSONObject& c) { JsonRemoveKey(c, "sorvane_control"); },
         {SectionLine("sorvane_control")},
         [] {
             // The name, the originator and the audit switch are cleared before the section is
             // read, so they are empty or off once it is missing. UseDefaultMarking is not among
             // them and keeps the first load's value.
             EXPECT_EQ(MarkingPropertyName, "");
             EXPECT_EQ(ClassificationFormat.originator, "");
             EXPECT_FALSE(AddInModule->AuditEnabled());
             EXPECT_TRUE(UseDefaultMarking);
             EXPECT_TRUE(ReleaseFormLayout.showDowngrade == false);  // release_form still reads
         }},
        {"an empty propertyKeyName leaves the name empty",
         [](TJSONObject& c) { JsonSetStr(Section(c, "sorvane_control"), "propertyKeyName", ""); },
         {},
         [] { EXPECT_EQ(MarkingPropertyName, ""); }},
        {"no quickSelect",
         [](TJSONObject& c) { JsonRemoveKey(c, "quickSelect"); },
         {SectionLine("quickSelect")},
         [] { EXPECT_EQ(AdminQuickSelect, nullptr); }},
        {"no release_markings: the releases and their groups are gone",
         [](TJSONObject& c) { JsonRemoveKey(c, "release_markings"); },
         {SectionLine("release_markings")},
         [] {
             EXPECT_EQ(RelForm->RelTo->Count(), 0);
             EXPECT_EQ(RelForm->xHeaderRelStr->Count(), 0);
             EXPECT_EQ(RelForm->relAs->Count(), 0);
             // Groups come from a section of their own and are still offered, but their codes find
             // no release any more, so ticking one ticks nothing.
             ASSERT_EQ(RelForm->RelTo->GroupCount(), 2);
             EXPECT_EQ(GroupMembers(*RelForm->RelTo, 0), "");
         }},
        {"a reload without categories offers none",
         [](TJSONObject& c) { JsonRemoveKey(c, "categories"); },
         {},
         [] {
             // Unlike the release markings, categories are optional: their absence empties the
             // lists without a line in the log.
             EXPECT_EQ(RelForm->Categories->Count(), 0);
             EXPECT_EQ(RelForm->xHeaderCatStr->Count(), 0);
         }},
        {"group codes in another case, twice or unknown",
         [](TJSONObject& c) {
             // "b" finds BRAVO at row 1 and "c" finds CHARLIE at row 2, while "ZZ" matches no
             // release and is passed over, hence "1|2".
             JsonSetValue(
                 c, "release_groups",
                 ParseJsonStrict(R"([{"display": "Mixed", "group": ["b", "ZZ", "c"]}])", "x"));
         },
         {},
         [] {
             ASSERT_EQ(RelForm->RelTo->GroupCount(), 1);
             EXPECT_EQ(GroupMembers(*RelForm->RelTo, 0), "1|2");
         }},
        {"a bad fontColor keeps the fields read before it",
         [](TJSONObject& c) {
             // The edits are placed around the fault: afterCompletedClass is read before the bad
             // colour and the release font after it, so the checks can show where reading stopped.
             TJSONObject& f = Section(c, "classification_formatting");
             JsonSetStr(f, "afterCompletedClass", "new");
             JsonSetValue(
                 f, "formatClassification",
                 ParseJsonStrict(R"({"font": "Impact", "fontSize": 20, "fontColor": "bogus",
                                              "paragraphAlignment": "center", "fontStyle": ["italic"]})",
                                 "x"));
             JsonSetValue(f, "formatReleaseMarking",
                          ParseJsonStrict(R"({"font": "Changed"})", "x"));
         },
         {SectionLine("classification_formatting")},
         [] {
             const TClassificationFormat& f = ClassificationFormat;
             EXPECT_EQ(f.afterComplClass, "new");
             EXPECT_EQ(f.afterTransComplClass, "<afterTranslatedCompletedClass>");
             // Font and size of the new group are already stored when the colour fails. Colour,
             // style and alignment are still those of the first load, so the group ends up mixed:
             // "Impact,20" with 0xFF00, style 4 and align 1.
             EXPECT_EQ(FontGroup(f.classFont, f.classFontSize, f.classFontColor, f.classFontStyle,
                                 f.classAlignment),
                       "Impact,20,0xFF00,style 4,align 1");
             // The release group comes after the failing one, so its new font is not read.
             EXPECT_EQ(f.relFont, "Courier New");
         }},
        {"the beta notice only in Word", [](TJSONObject&) {}, {}, [] {}, ohaExcel},
        {"categories that are no array end the load",
         [](TJSONObject& c) { JsonSetValue(c, "categories", std::make_unique<TJSONObject>()); },
         {},
         [] {
             // The list is emptied before the array is asked for, so the categories of the first
             // load are gone even though the load then fails.
             EXPECT_EQ(RelForm->Categories->Count(), 0);
             // Later sections are not read.
             EXPECT_EQ(VersionControl.version, "2.7");
         },
         ohaWord,
         "Required JSON array missing: categories."},
    };
    for (const TReload& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own kit and module, and so its own toast list; the count checked after
        // the first load relies on that.
        testkit::TModuleKit kit;
        TAddInModule& module = kit.Attach(c.host);
        // The parsed configuration is a temporary that is gone at the end of this statement, so
        // anything the module keeps from it must be its own.
        module.LoadConfigurationFrom(*Full());
        // Only Word's process is told of paragraph marking.
        EXPECT_EQ(kit.Toasts().size(), c.host == ohaWord ? 1u : 0u);
        // From here on the log holds lines of the second load alone. The full configuration logs
        // nothing, so there may be no file to delete.
        rtl::TryDeleteFile(LogFilePath());
        // The kit's toasts are not cleared between the loads, so the second load's are found by
        // their position.
        const std::size_t toastsBefore = kit.Toasts().size();

        const std::unique_ptr<TJSONObject> edited = ParseJsonObject(Edited(c.edit), "edited");
        std::string raised;
        // The error is caught here so that the log, the toasts and the state left behind can still
        // be checked after it.
        try {
            module.LoadConfigurationFrom(*edited);
        } catch (const std::exception& e) {
            raised = e.what();
        }
        // An empty expected text means that the load must not raise, so this holds for the
        // ordinary cases too.
        EXPECT_EQ(raised, c.raises);
        EXPECT_EQ(kit.LogTexts(), c.log);
        // Every error line is also a notification.
        std::vector<std::string> expectedToasts;
        if (c.host == ohaWord && c.raises.empty()) expectedToasts.push_back(BetaNotice);
        // Warnings are logged without a notification, so just the lines that start with "ERROR"
        // are expected as toasts.
        for (const std::string& line : c.log)
            if (line.starts_with("ERROR")) expectedToasts.push_back(ToastXml("Sorvane", line));
        std::vector<std::string> toasts;
        for (std::size_t i = toastsBefore; i < kit.Toasts().size(); ++i)
            toasts.push_back(kit.Toasts()[i].Content);
        // Both lists are sorted because the order in which the toasts appear is not part of the
        // test; a missing, extra or doubled one still fails it.
        std::sort(toasts.begin(), toasts.end());
        std::sort(expectedToasts.begin(), expectedToasts.end());
        EXPECT_EQ(toasts, expectedToasts);
        // An ASSERT that fails inside a check returns from that lambda alone, so the remaining
        // cases still run.
        c.check();
    }
}

TEST(AdminConfiguration, EachRequiredSectionFailsWithItsOwnLine) {
    // The first name is the member in the configuration, the second the one the log line uses.
    // They differ for Excel and PowerPoint.
    const std::pair<const char*, const char*> sections[] = {
        {"sorvane_control", "sorvane_control"},
        {"classifications", "classifications"},
        {"classification_formatting", "classification_formatting"},
        {"quickSelect", "quickSelect"},
        {"release_markings", "release_markings"},
        {"release_groups", "release_groups"},
        {"outlook_control", "outlook_control"},
        {"word_document_control", "word_document_control"},
        {"excel_control", "excel_document_control"},
        {"powerPoint_control", "powerPoint_document_control"},
        {"version_control", "version_control"},
        {"crypto_control", "crypto_control"},
    };
    testkit::TModuleKit kit;
    TAddInModule& module = kit.Attach(ohaExcel);
    for (const auto& [member, named] : sections) {
        SCOPED_TRACE(member);
        // Deleted once per section and not once per load, so that the log gathers the lines of
        // both attempts.
        rtl::TryDeleteFile(LogFilePath());
        // Present but of the wrong kind fails as missing does.
        for (const bool wrongKind : {false, true}) {
            std::unique_ptr<TJSONObject> config = Full();
            // A plain text is neither object nor array, so it is the wrong kind for each of the
            // sections listed.
            if (wrongKind)
                JsonSetStr(*config, member, "x");
            else
                JsonRemoveKey(*config, member);
            // Not wrapped in a try block: the load must log the failed section and go on, and an
            // error that escaped would fail the test.
            module.LoadConfigurationFrom(*config);
        }
        // One line for the missing section and one for the wrong kind, both the same, and none
        // from the other sections.
        EXPECT_EQ(kit.LogTexts(), std::vector<std::string>(2, SectionLine(named)));
    }
}

TEST(AdminConfiguration, AnOptionalSectionsErrorFailsTheStartUpLoad) {
    testkit::TModuleKit kit;
    // An absent review_control gives defaults, but one that is a text raises an error. The load
    // does not catch it, so it reaches the start-up code.
    kit.InstallConfiguration(
        Edited([](TJSONObject& c) { JsonSetStr(c, "review_control", "daily"); }));
    kit.Attach(ohaExcel);
    kit.FinishStartup();
    // The start-up catches the error and logs it as a failure of the whole load, in other words
    // than the line for a required section.
    EXPECT_EQ(kit.LogTexts(),
              std::vector<std::string>{
                  "ERROR - loading the configuration failed: Required JSON object missing: "
                  "review_control."});
    // The host must not be told that a configuration is loaded when the load broke off.
    EXPECT_EQ(kit.Host()->ConfigLoadedCalls, 0);
    // What came before it is loaded.
    EXPECT_EQ(RelForm->Categories->Count(), 2);
}

TEST(AdminConfiguration, TheLoadReadsTheBytesItVerified) {
    testkit::TModuleKit kit;
    TAddInModule& module = kit.Attach(ohaNone);
    // The starting point for the comparison at the end: without a known name before the load,
    // finding the same name after it would prove nothing.
    ASSERT_EQ(MarkingPropertyName, "SorvaneMarking");
    // The primary now fails its signature, so the earlier copy is used and the user is
    // told; with no notification to show it in, the notice is a box. While the box is
    // open, after the copy was checked, someone replaces the copy.
    kit.InstallConfiguration(testkit::SampleConfiguration(), false);
    // Without this the notice would go out as a toast, no box would open, and there would be no
    // moment in which to replace the copy.
    kit.ToastRecorder().FailShow(true);
    // A well-formed configuration with a name of its own, so that if it were read it would load
    // without complaint and show as "Forged".
    const std::string forged = Edited([](TJSONObject& c) {
        JsonSetStr(Section(c, "sorvane_control"), "propertyKeyName", "Forged");
    });
    // The function runs while the box is open, which puts the replacement between the check of the
    // copy and the use of its contents.
    kit.Dialogs().Expect("", [&](vcl::TDialogUser& user) {
        EXPECT_TRUE(user.Text().starts_with("Configuration not trusted")) << user.Text();
        rtl::WriteFileAtomic(kit.LocalConfiguration(), forged);
        // Closes the box, and the load carries on from there.
        user.Click("OK");
    });
    module.LoadConfiguration(&module);
    EXPECT_EQ(kit.Dialogs().Pending(), 0u);
    // The load has to use the bytes it read and checked before the box opened; reading the file a
    // second time would give "Forged".
    EXPECT_EQ(MarkingPropertyName, "SorvaneMarking");
    // Confirms that the replacement did happen and was still on disk after the load. Without it
    // the check above could pass for the wrong reason.
    EXPECT_EQ(rtl::ReadFileBytes(kit.LocalConfiguration()), forged);
}

TEST(AdminConfiguration, ReadFontFormatOverridesOnlyWhatIsGiven) {
    // Each case starts from the same base of bold and right-aligned text. In the fullest one the
    // styles replace the base's bold, and the repeated italic sets the same bit again: 2 and 8
    // give 10. An empty style list counts as given and clears the style, whereas a style that is
    // no list is ignored, as are a size of zero or below, an empty colour and an unknown
    // alignment.
    struct {
        const char* obj;
        std::string expected;
    } const cases[] = {
        {nullptr, "Base,10,0x1,style 1,align 1"},
        {"{}", "Base,10,0x1,style 1,align 1"},
        {R"({"font": "", "fontSize": 0, "fontColor": "", "paragraphAlignment": "middle"})",
         "Base,10,0x1,style 1,align 1"},
        {R"({"fontSize": -3, "fontStyle": "bold"})", "Base,10,0x1,style 1,align 1"},
        {R"({"font": "New", "fontSize": 12, "fontColor": "clBlue", "paragraphAlignment": "center",
             "fontStyle": ["italic", "strikeout", "italic"]})",
         "New,12,0xFF0000,style 10,align 2"},
        {R"({"fontStyle": [], "paragraphAlignment": "left"})", "Base,10,0x1,style 0,align 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.obj ? c.obj : "no object");
        // Set anew for each case, since ReadFontFormat writes into these variables. None of them
        // is zero or empty, so a value that was wrongly reset would show.
        std::string font = "Base";
        std::int32_t size = 10;
        vcl::TColor colour = 1;
        vcl::TFontStyles style = vcl::fsBold;
        std::int32_t alignment = 1;
        const std::unique_ptr<TJSONObject> obj = c.obj ? ParseJsonObject(c.obj, "x") : nullptr;
        ReadFontFormat(obj.get(), font, size, colour, style, alignment);
        EXPECT_EQ(FontGroup(font, size, colour, style, alignment), c.expected);
    }
    std::string font;
    std::int32_t size = 0, alignment = 0;
    vcl::TColor colour = 7;
    vcl::TFontStyles style = 0;
    // Three digits after the "#" are accepted elsewhere, but two are no colour. The parsed object
    // is a temporary that lives until the call has ended, so the pointer stays valid for it.
    EXPECT_THROW(ReadFontFormat(ParseJsonObject(R"({"fontColor": "#12"})", "x").get(), font, size,
                                colour, style, alignment),
                 rtl::EConvertError);
    // The colour is assigned only after its text has been converted, so a failed conversion leaves
    // the caller's value as it was.
    EXPECT_EQ(colour, 7);
}

}  // namespace
