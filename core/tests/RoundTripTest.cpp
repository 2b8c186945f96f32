// Classifying a document through the module: the host's marking into the dialog and the
// dialog's marking back to the host, the formatter's services, the boxes the hosts show
// when a document opens, the date reminders, the look-ups in the configured list, custom
// document properties and PDF metadata, and the default marking the start-up load
// passes through the dialog.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/JsonUtils.h"
#include "core/Sorvane_IMPL.h"
#include "dialogs/ReleaseForm.h"
#include "labels/PdfMetadata.h"
#include "platform/com/LateBound.h"
#include "platform/om/common/PdfWriter.h"
#include "platform/om/word/WordObjects.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Files.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/StdCtrls.h"
#include "testkit/ModuleKit.h"
#include "testkit/office_host/OfficeTestHost.h"

namespace {

using sorvane::TAddInModule;
using vcl::TDialogUser;

// Four levels: RESTRICTED's name carries blanks, EXERCISE's letter is no level of the
// fixed scale and its class-level no integer; two releases; dates written.
const char* const BaseConfiguration = R"({
  "version_control": { "versionNumber": "3.1", "date": "2025-06-01" },
  "sorvane_control": { "propertyKeyName": "SorvaneMarking", "originator": "ACME",
                       "default_marking": { "class": "r", "rel": ["B"], "org": "HQ" } },
  "classifications": [
    { "real": "UNCLASSIFIED", "class": "U", "color": "clGreen", "class-level": 10, "icon": "stamp-u",
      "enabled": true },
    { "real": "  RESTRICTED ", "display": "RESTRICTED", "class": "R", "color": "clRed", "class-level": 20,
      "enabled": true },
    { "real": "CONFIDENTIAL", "class": "C", "color": "clRed", "class-level": 30, "icon": "stamp-c",
      "enabled": true },
    { "real": "EXERCISE", "class": "X", "color": "clBlue", "class-level": "high", "enabled": true }
  ],
  "classification_formatting": { "afterClassification": " " },
  "quickSelect": [],
  "release_markings": [ { "real": "ALPHA", "rel": "A" }, { "real": "BRAVO", "rel": "B" } ],
  "release_groups": [],
  "review_control": { "defaultReviewDays": 30, "defaultDowngradeDays": 10,
                      "writeReviewDate": true, "writeDowngrade": true },
  "outlook_control": {}, "word_document_control": {}, "excel_control": {}, "powerPoint_control": {},
  "crypto_control": {}
})";

// Returns the base configuration as compact JSON after the optional edit. An empty function
// converts to false, so calling without an argument changes nothing. The text is parsed anew for
// each call, which keeps one test's edit out of the next.
std::string Configuration(const std::function<void(rtl::TJSONObject&)>& edit = {}) {
    const std::unique_ptr<rtl::TJSONObject> config =
        sorvane::ParseJsonObject(BaseConfiguration, "test");
    if (edit) edit(*config);
    return config->ToJSON();
}

// Dates written without the code under test's formatting.
void Parts(int days, int& y, int& m, int& d) {
    // The offset is counted from the current day: 0 is today, -1 yesterday, 30 the review date
    // that a renewal gives with the configured 30 days.
    rtl::DecodeDate(rtl::Date() + days, y, m, d);
}
std::string Iso(int days) {
    int y = 0, m = 0, d = 0;
    Parts(days, y, m, d);
    char text[16];
    // Zero-padded year-month-day, for example 2025-06-01. That is ten characters and the
    // terminator, so the buffer of 16 is large enough for a four-digit year.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", y, m, d);
    return text;
}

const char* const Dialog = "Sorvane - Classification";

// A host whose document refuses every marking.
class TRefusingHost : public testkit::TFakeHost {
  public:
    using TFakeHost::TFakeHost;
    // The base method is not called, so nothing is recorded in Applied. The tests compare this
    // message to see that the host's own error arrives unchanged.
    void ApplyMarking(const std::string&) override {
        throw std::runtime_error("the document is locked");
    }
};

class RoundTrip : public ::testing::Test {
  protected:
    // Runs the whole start-up on the given configuration, then picks up the dialog and the host.
    // Tests that need another host exchange it afterwards, so start-up itself always runs with the
    // kit's ordinary one.
    void Start(const std::string& config = Configuration()) {
        kit.InstallConfiguration(config);
        module = &kit.Attach(sorvane::ohaWord);
        kit.FinishStartup();
        ASSERT_NE(sorvane::RelForm, nullptr);
        form = sorvane::RelForm;
        host = kit.Host();
    }
    void UseRefusingHost() {
        // The module takes ownership of the new host. The pointer kept in the fixture belongs to
        // the one it replaces, so it has to be fetched again at once.
        module->SetHost(std::make_unique<TRefusingHost>(module, "Word"));
        host = kit.Host();
    }
    // The ribbon's classify button.
    void ClickClassify() {
        const auto control = com::MakeComObject<testkit::TFakeRibbonControl>("svClassify");
        module->ClassifyButtonClick(module, control.get());
    }
    // Gives the dialog's spelling of a marking, with ACME and a space after each colon. rest
    // continues inside the open release list and must close it: "]" gives "rel": [], and "A"]
    // followed by a rev member adds a date. The default, an empty rest, leaves the bracket open
    // and is no valid JSON.
    std::string Marking(const std::string& cls, const std::string& rest = "") {
        return R"({"org": "ACME", "class": ")" + cls + R"(", "rel": [)" + rest + "}";
    }

    testkit::TModuleKit kit;
    TAddInModule* module = nullptr;
    sorvane::TRelForm* form = nullptr;
    testkit::TFakeHost* host = nullptr;
};

// Follows one marking all the way: from the host into the dialog, changed there, and back to the
// host and into the two globals that remember the last marking.
TEST_F(RoundTrip, TheHostsMarkingPresetsTheDialogAndTheChosenOneIsApplied) {
    Start();
    host->Marking = R"({"class": "R", "rel": ["A"]})";
    // A wrong name on purpose, so that finding "Word" inside the dialog proves the click has set
    // it.
    sorvane::ClassificationFormat.app = "Outlook";
    kit.Dialogs().Expect(Dialog, [&](TDialogUser& u) {
        // The dialog holds its own form of the host's marking, with the originator ACME added
        // although the host gave none.
        EXPECT_EQ(form->xMarkingStr, Marking("R", R"("A"])"));
        EXPECT_TRUE(form->pnlDates->Visible());
        EXPECT_EQ(sorvane::ClassificationFormat.app, "Word");
        u.Select("rgClassifications", "CONFIDENTIAL");
        // Row 1, counted from zero, is BRAVO. ALPHA was ticked by the preset and survives the
        // change of level, so the result releases to both A and B.
        u.ToggleRow("clbRelTo", 1);
        u.Click("Apply classification");
    });
    ClickClassify();

    const std::string chosen = Marking("C", R"("A", "B"])");
    EXPECT_EQ(host->Applied, std::vector<std::string>{chosen});
    // Two forms are kept side by side: LastXMarkingStr holds the JSON given to the host,
    // LastMarkingStr the readable text with the level's name.
    EXPECT_EQ(sorvane::LastXMarkingStr, chosen);
    EXPECT_EQ(sorvane::LastMarkingStr, form->markingStr);
    EXPECT_NE(sorvane::LastMarkingStr.find("CONFIDENTIAL"), std::string::npos)
        << sorvane::LastMarkingStr;
    // The date panel is visible only while the dialog is open for a classification; it has to be
    // hidden again after applying, cancelling and failing alike.
    EXPECT_FALSE(form->pnlDates->Visible());
}

TEST_F(RoundTrip, ClosingWithoutApplyingChangesNothing) {
    Start();
    host->Marking = R"({"class": "R"})";
    // Two ways out that must behave alike, the button and the Esc key.
    const std::function<void(TDialogUser&)> ways[] = {
        [](TDialogUser& u) { u.Click("Cancel"); },
        [](TDialogUser& u) { u.PressEsc(); },
    };
    for (const auto& way : ways) {
        // Recognisable values set before each pass, so that an overwrite, or a reset to an empty
        // text, would show.
        sorvane::LastMarkingStr = "earlier text";
        sorvane::LastXMarkingStr = R"({"class": "U"})";
        kit.Dialogs().Expect(Dialog, [&](TDialogUser& u) {
            // The selection is changed before leaving, since leaving an untouched dialog would
            // prove little about discarding changes.
            u.Select("rgClassifications", "CONFIDENTIAL");
            way(u);
        });
        ClickClassify();
        EXPECT_EQ(host->Applied, std::vector<std::string>{});
        EXPECT_EQ(host->Marking, R"({"class": "R"})");
        EXPECT_EQ(sorvane::LastMarkingStr, "earlier text");
        EXPECT_EQ(sorvane::LastXMarkingStr, R"({"class": "U"})");
        EXPECT_FALSE(form->pnlDates->Visible());
    }
}

// Covers both entry points, the ribbon button and ClassifyDocument, and expects each to return
// before it touches the dialog or the globals.
TEST_F(RoundTrip, AHostThatIsNotReadyOrNoHostShowsNothing) {
    Start();
    host->Ready = false;  // Excel while a cell is being edited
    sorvane::ClassificationFormat.app = "before";
    ClickClassify();
    module->ClassifyDocument(R"({"class": "C"})", true);
    EXPECT_EQ(kit.Dialogs().Shown(), std::vector<std::string>{});
    // The application name keeps its value, so readiness is checked before the name is set.
    EXPECT_EQ(sorvane::ClassificationFormat.app, "before");
    EXPECT_EQ(sorvane::LastXMarkingStr, "");

    // The module gives up its host here, so the fixture's host pointer must not be used after this
    // line.
    module->SetHost(nullptr);
    ClickClassify();
    module->ClassifyDocument(R"({"class": "C"})", false);
    EXPECT_EQ(kit.Dialogs().Shown(), std::vector<std::string>{});
}

TEST_F(RoundTrip, WhatApplyMarkingRaisesReachesTheCallerWithTheBandHidden) {
    Start();
    // Exchanged after Start, so only the classification below meets the refusal.
    UseRefusingHost();
    kit.Dialogs().Expect(Dialog, [](TDialogUser& u) { u.Click("Apply classification"); });
    try {
        module->ClassifyDocument(R"({"class": "U"})", false);
        // Reached only if nothing was thrown; without it the test would pass on a swallowed error.
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "the document is locked");
    }
    // The exception leaves through ClassifyDocument, so hiding the panel has to happen on the
    // error path as well.
    EXPECT_FALSE(form->pnlDates->Visible());
    // The marking was built before the host refused it.
    EXPECT_EQ(sorvane::LastXMarkingStr, Marking("U", "]"));

    // Showing the band builds the marking, which fails for a letter that is no level.
    EXPECT_THROW(module->ClassifyDocument(R"({"class": "X"})", false), rtl::Exception);
    // Here the failure comes while the dialog is being prepared, not while the host applies, and
    // the panel must be hidden all the same.
    EXPECT_FALSE(form->pnlDates->Visible());
    // Only the first call got as far as showing the dialog; the failing letter X stops the second
    // one earlier.
    EXPECT_EQ(kit.Dialogs().Shown(), std::vector<std::string>{Dialog});
}

TEST_F(RoundTrip, BuildMarkingKeepsTheJsonAsPassedAndGivesTheDialogsText) {
    Start();
    // Odd spacing, a lower-case letter and a foreign originator make the passed text differ from
    // the dialog's form, so the comparisons below can tell which of the two was stored.
    const std::string passed = R"({ "class" : "r", "rel" : ["B"], "org": "HQ" })";
    const std::string text = module->buildMarking(passed);
    EXPECT_EQ(text, form->markingStr);
    EXPECT_NE(text.find("RESTRICTED"), std::string::npos) << text;
    EXPECT_EQ(sorvane::LastMarkingStr, text);
    // The caller's text is kept character for character, spaces included, and not the form the
    // dialog made from it.
    EXPECT_EQ(sorvane::LastXMarkingStr, passed);
    // Going through the dialog turns "r" into "R" and HQ into the configured ACME.
    EXPECT_EQ(form->xMarkingStr, Marking("R", R"("B"])")) << "the dialog's own form differs";

    // A configured letter that is no level: the dialog's error, nothing stored.
    EXPECT_THROW(module->buildMarking(R"({"class": "X"})"), rtl::Exception);
    // Still the text of the previous successful call: a build that fails must not replace it.
    EXPECT_EQ(sorvane::LastXMarkingStr, passed);

    // Loading alone shows nothing and never raises.
    module->setRelForm("no JSON");
    // Unreadable JSON does not keep the earlier class R and release B; the dialog falls back to
    // the first level with no releases.
    EXPECT_EQ(form->getXJSONStrFromRelForm(), Marking("U", "]")) << "the reset dialog";
    EXPECT_EQ(kit.Dialogs().Shown(), std::vector<std::string>{});
}

// No kit and no start-up here, so there is no list to look the letter up in. The function must
// still give a text, and R comes out as unknown.
TEST(MarkingClassTextAlone, WithoutTheDialogNoNameIsKnown) {
    EXPECT_EQ(sorvane::MarkingClassText(R"({"class": "R", "org": "HQ"})"),
              "Unknown classification (R), org HQ");
}

TEST_F(RoundTrip, MarkingClassText) {
    Start();
    // Two outcomes are kept apart. An object whose class is missing or not configured gives
    // "Unknown classification" with the letter in brackets, while text that is no JSON object,
    // such as an array, gives "unavailable". Only the letter is looked up, so the name RESTRICTED
    // in its place is unknown, and an empty org adds nothing.
    const struct {
        const char* marking;
        const char* text;
    } cases[] = {
        {R"({"class": "R"})", "RESTRICTED"},
        {R"({"class": "r", "rel": ["A"]})", "RESTRICTED"},
        {R"({"class": "C", "org": "HQ"})", "CONFIDENTIAL, org HQ"},
        {R"({"class": "Q"})", "Unknown classification (Q)"},
        {R"({"class": "Q", "org": "HQ"})", "Unknown classification (Q), org HQ"},
        {R"({"class": "RESTRICTED"})", "Unknown classification (RESTRICTED)"},
        {R"({"org": ""})", "Unknown classification ()"},
        {"not JSON", "(classification unavailable)"},
        {R"(["R"])", "(classification unavailable)"},
        {"", "(classification unavailable)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sorvane::MarkingClassText(c.marking), c.text) << c.marking;
}

TEST_F(RoundTrip, ConfirmationBoxesOfPendingAndClearedLabels) {
    Start();
    const std::string pending =
        "This document is classified as RESTRICTED, org HQ, but its visible classification marking "
        "has "
        "not yet been added.\r\rApply the Sorvane marking now?";
    // The same question is answered twice, Yes and then No, in the order of the two calls below,
    // which must return true and false.
    kit.Dialogs()
        .ExpectMessage(vcl::mtConfirmation, pending, vcl::mrYes)
        .ExpectMessage(vcl::mtConfirmation, pending, vcl::mrNo);
    EXPECT_TRUE(module->ConfirmPendingLabel(R"({"class": "R", "org": "HQ"})"));
    EXPECT_FALSE(module->ConfirmPendingLabel(R"({"class": "R", "org": "HQ"})"));

    const std::string readOnly =
        "The stored classification was cleared, but visible Sorvane markings may remain.\r\rThis "
        "document is "
        "read-only. Open it for editing to be offered removal of those markings.";
    const std::string cleared =
        "The stored classification of this document was cleared.\r\rRemove its remaining "
        "whole-document "
        "Sorvane markings too?\r\rOnly Sorvane headers, footers or slide labels are removed. "
        "Paragraph "
        "markings and manually typed text remain. Save the document to keep your choice.";
    // The read-only case has nothing to decide, so it gets an information box and returns false.
    // The second box is matched by caption instead of by answer, because its responder has to
    // press Enter to find out the default button.
    kit.Dialogs()
        .ExpectMessage(vcl::mtInformation, readOnly, vcl::mrOk)
        .Expect("Confirm",
                [&](TDialogUser& u) {
                    EXPECT_EQ(u.Text(), cleared);
                    u.PressEnter();  // No is the default
                })
        .ExpectMessage(vcl::mtConfirmation, cleared, vcl::mrYes);
    EXPECT_FALSE(module->ConfirmClearedLabel(true));
    EXPECT_FALSE(module->ConfirmClearedLabel(false));
    EXPECT_TRUE(module->ConfirmClearedLabel(false));
}

// ---- the date reminders ----

std::string ReviewBox(const std::string& classText, const std::string& date) {
    // classText appears twice, as the class that was due and as the one the dialog opens with,
    // because a review keeps the class and renews only the date.
    return "The classification of this document (" + classText + ") was due for review on " + date +
           ".\r\rSor Vane opens next, with " + classText +
           " and a new review date selected. Check it, change it if needed, and choose \"Apply "
           "classification\".\r\rIf you close Sor Vane without applying, the marking stays as it "
           "is and you "
           "are reminded the next time you open the document.";
}

std::string DowngradeBox(const std::string& date, const std::string& succText,
                         const std::string& classText) {
    // The successor's name appears twice and the present class once, at the end, as what stays if
    // the person does not apply.
    return "Since " + date + " this document is " + succText +
           " (downgrade).\r\rSor Vane opens next, with " + succText +
           " selected. Choose \"Apply classification\" to mark the document so.\r\rIf you close "
           "Sor "
           "Vane without applying, the marking stays " +
           classText + " and you are reminded the next time you open the document.";
}

// The locale's short date in these tests: day.month.year without leading zeros.
std::string LocaleDate(int days) {
    // Without padding, so 1 June 2025 reads 1.6.2025. It must match the ShortDateFormat set in
    // DateReminders.
    int y = 0, m = 0, d = 0;
    Parts(days, y, m, d);
    return std::to_string(d) + "." + std::to_string(m) + "." + std::to_string(y);
}

// The cases name only the members they need and leave the rest at these defaults. An empty box
// means no reminder at all, and then dialogMarking is not looked at.
struct TReminder {
    const char* what;
    std::string marking;
    bool reviewControl = true;
    std::string dateFormat;
    std::string box;            // '' when nothing is due
    std::string dialogMarking;  // what the dialog opens with
    bool apply = false;         // the person applies it, else cancels
};

// For each marking this checks the question whether a date is due, the box, what the dialog opens
// with, and what the host holds afterwards.
TEST_F(RoundTrip, DateReminders) {
    Start();
    // Fixes the date format so that the box texts do not depend on the machine's regional
    // settings.
    rtl::FormatSettings().ShortDateFormat = "d.m.yyyy";
    const std::string today = Iso(0), yesterday = Iso(-1), tomorrow = Iso(1), renewed = Iso(30);
    // Begins with a comma because it is appended after another member. It names U as the successor
    // class from today on.
    const std::string suc = R"(, "suc": {"dat": ")" + today + R"(", "class": "U", "rel": []})";
    // A date of today is already due, one of tomorrow is not. With C, a review due yesterday and
    // the successor U due today, only the downgrade box comes, and the dialog opens with U, no
    // releases and a review date 30 days ahead. Without an earlier review date none is added. A
    // date with slashes is not recognised, so nothing is shown.
    const TReminder cases[] = {
        {.what = "review today",
         .marking = R"({"class": "R", "rel": ["A"], "rev": ")" + today + R"("})",
         .box = ReviewBox("RESTRICTED", LocaleDate(0)),
         .dialogMarking = Marking("R", R"("A"], "rev": ")" + renewed + R"(")")},
        {.what = "review tomorrow", .marking = R"({"class": "R", "rev": ")" + tomorrow + R"("})"},
        {.what = "no review control",
         .marking = R"({"class": "R", "rev": ")" + yesterday + R"("})",
         .reviewControl = false},
        {.what = "both due: the downgrade only, its review renewed",
         .marking = R"({"org": "HQ", "class": "C", "rel": ["A"], "rev": ")" + yesterday + R"(")" +
                    suc + "}",
         .box = DowngradeBox(LocaleDate(0), "UNCLASSIFIED", "CONFIDENTIAL"),
         .dialogMarking = Marking("U", R"(], "rev": ")" + renewed + R"(")"),
         .apply = true},
        {.what = "downgrade only: the review stays unset",
         .marking = R"({"class": "C")" + suc + "}",
         .box = DowngradeBox(LocaleDate(0), "UNCLASSIFIED", "CONFIDENTIAL"),
         .dialogMarking = Marking("U", "]")},
        {.what = "a slashed date", .marking = R"({"class": "R", "rev": "2020/01/01"})"},
        {.what = "the configured date format",
         .marking = R"({"class": "R", "rev": ")" + yesterday + R"("})",
         .dateFormat = "yyyy.mm.dd",
         .box = ReviewBox("RESTRICTED", Iso(-1).replace(4, 1, ".").replace(7, 1, ".")),
         .dialogMarking = Marking("R", R"(], "rev": ")" + renewed + R"(")")},
        {.what = "with an originator",
         .marking = R"({"org": "HQ", "class": "R", "rev": ")" + today + R"("})",
         .box = ReviewBox("RESTRICTED", LocaleDate(0)),
         .dialogMarking = Marking("R", R"(], "rev": ")" + renewed + R"(")")},
    };
    for (const TReminder& c : cases) {
        SCOPED_TRACE(c.what);
        // Both settings are globals that would carry over to the next case, so each pass sets
        // them, the defaults included.
        sorvane::ReviewControl.enabled = c.reviewControl;
        sorvane::ReviewControl.dateFormat = c.dateFormat;
        host->Marking = c.marking;
        host->Applied.clear();
        // The query must agree with the reminder: true exactly when a box is expected.
        EXPECT_EQ(module->MarkingDatesDue(c.marking), !c.box.empty());
        // Nothing is queued when nothing is due, so the check that follows has no answer ready for
        // a box that should not appear.
        if (!c.box.empty()) {
            kit.Dialogs()
                .ExpectMessage(vcl::mtInformation, c.box, vcl::mrOk)
                .Expect(Dialog, [&](TDialogUser& u) {
                    // The renewed date is already in the dialog before the person does anything;
                    // cancelling is what keeps it from the document.
                    EXPECT_EQ(form->xMarkingStr, c.dialogMarking);
                    u.Click(c.apply ? "Apply classification" : "Cancel");
                });
        }
        module->CheckMarkingDates(c.marking);
        EXPECT_EQ(kit.Dialogs().Pending(), 0u);
        // The host receives exactly what the dialog opened with, since the person applies without
        // changing it.
        EXPECT_EQ(host->Applied,
                  c.apply ? std::vector<std::string>{c.dialogMarking} : std::vector<std::string>{});
        EXPECT_EQ(host->Marking, c.apply ? c.dialogMarking : c.marking)
            << "unapplied, the marking stays";
        EXPECT_FALSE(form->pnlDates->Visible());
    }
    EXPECT_EQ(kit.LogTexts(), std::vector<std::string>{});
}

// The counterpart to ClassifyDocument, which lets the host's error through: CheckMarkingDates
// catches it and writes a single log line, so the caller sees no exception.
TEST_F(RoundTrip, AFailingReminderIsLoggedOnce) {
    Start();
    UseRefusingHost();
    const std::string marking = R"({"class": "R", "rev": ")" + Iso(0) + R"("})";
    // First the reminder box, then the dialog. The box is matched by its caption alone, as its
    // text is covered by DateReminders.
    kit.Dialogs()
        .Expect("Information", [](TDialogUser& u) { u.Click("OK"); })
        .Expect(Dialog, [](TDialogUser& u) { u.Click("Apply classification"); });
    module->CheckMarkingDates(marking);
    EXPECT_EQ(kit.LogTexts(),
              std::vector<std::string>{
                  "ERROR - checking the review date / downgrade failed: the document is locked"});
    EXPECT_FALSE(form->pnlDates->Visible());
}

// ---- the configured look-ups ----

TEST_F(RoundTrip, LookUpsInTheConfiguredList) {
    Start();
    // The level is found by the configured letter without regard to case. Whatever cannot be
    // resolved gives -1: an unknown or missing class, a class-level that is no integer, or text
    // that is no JSON. A caller therefore has to treat -1 as no level and not as the lowest one.
    const struct {
        const char* marking;
        std::int32_t level;
    } levels[] = {
        {R"({"class": "C"})", 30},
        {R"({"class": "c", "org": "HQ"})", 30},
        {R"({"class": "U"})", 10},
        {R"({"class": "CONFIDENTIAL"})", -1},  // only the configured letter
        {R"({"class": "X"})", -1},             // "high" is no integer
        {R"({"class": "Q"})", -1},
        {R"({"rel": []})", -1},
        {"not JSON", -1},
        {"", -1},
    };
    for (const auto& c : levels) EXPECT_EQ(module->getClassLevel(c.marking), c.level) << c.marking;

    EXPECT_EQ(module->getIconForClass("U"), "stamp-u");
    EXPECT_EQ(module->getIconForClass("c"), "stamp-c");
    // An unknown letter and a level without an icon give the same empty text, so the result does
    // not tell the two apart.
    EXPECT_EQ(module->getIconForClass("R"), "") << "configured without an icon";
    EXPECT_EQ(module->getIconForClass("Q"), "");

    // The argument is a position in the configured list counted from zero, not a class-level. That
    // is why 30, the level of C, is among the invalid values below.
    EXPECT_EQ(module->getClassName(0), "UNCLASSIFIED");
    EXPECT_EQ(module->getClassName(3), "EXERCISE");
    // The raw name with its blanks, unlike MarkingClassText, which gives RESTRICTED for the same
    // level.
    EXPECT_EQ(module->getClassName(1), "  RESTRICTED ") << "as configured";
    // 4 is one past the last of the four levels and -1 lies before the first; both ends must raise
    // instead of giving an empty name.
    for (const std::int32_t outside : {4, -1, 30}) {
        try {
            module->getClassName(outside);
            ADD_FAILURE() << outside;
        } catch (const vcl::EStringListError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "List index out of bounds (" + std::to_string(outside) + ")");
        }
    }
}

// ---- custom document properties and PDF metadata ----

TEST(CustomProperties, WrittenAddedReplacedAndReadOnAWordDocument) {
    // These functions work on a document alone, so the test needs no module and no start-up.
    const auto app = com::MakeComObject<om::word::TWordApplication>();
    const auto doc = app->AddDocument();
    // A borrowed pointer: doc has to stay alive as long as d is used.
    com::IDispatch* d = doc.get();
    const auto props = com::DispGetObject(d, "CustomDocumentProperties");
    // Fetches the property by name on each use, so a check after a write sees the current object.
    const auto item = [&](const std::string& name) {
        return com::DispGetObject(props.get(), "Item", {com::TVariant(name)});
    };

    EXPECT_EQ(sorvane::ReadCustomDocProperty(d, "SorvaneMarking"), "") << "missing";
    sorvane::WriteCustomDocProperty(d, "SorvaneMarking", R"({"class":"R"})");
    EXPECT_EQ(com::DispGet(item("SorvaneMarking").get(), "Type").AsInteger(), 4)
        << "a text property";
    EXPECT_EQ(sorvane::ReadCustomDocProperty(d, "SorvaneMarking"), R"({"class":"R"})");

    // The name differs only in case. It must hit the existing property, or the document would
    // carry two contradicting markings.
    sorvane::WriteCustomDocProperty(d, "sorvanemarking", R"({"class":"C"})");
    EXPECT_EQ(com::DispGet(props.get(), "Count").AsInteger(), 1) << "replaced, not added";
    EXPECT_EQ(sorvane::ReadCustomDocProperty(d, "SorvaneMarking"), R"({"class":"C"})");

    // A number reads as its text.
    com::DispCall(
        props.get(), "Add",
        {com::TVariant("Pages"), com::TVariant(false), com::TVariant(1), com::TVariant(42)});
    EXPECT_EQ(sorvane::ReadCustomDocProperty(d, "Pages"), "42");

    // No property without a name.
    EXPECT_THROW(sorvane::WriteCustomDocProperty(d, "", "x"), rtl::Exception);
    // Two properties, the marking and Pages: the refused write with an empty name added nothing.
    EXPECT_EQ(com::DispGet(props.get(), "Count").AsInteger(), 2);

    // A closed document: reading gives '', writing raises the document's error.
    com::DispCall(d, "Close", {com::TVariant(false)});
    // Reading does not raise for a closed document, so an empty result can mean a missing property
    // or a document that is gone.
    EXPECT_EQ(sorvane::ReadCustomDocProperty(d, "SorvaneMarking"), "");
    try {
        // Writing must report the failure, because a marking that silently went nowhere would look
        // stored.
        sorvane::WriteCustomDocProperty(d, "SorvaneMarking", "{}");
        ADD_FAILURE() << "no exception";
    } catch (const com::EOleException& e) {
        EXPECT_STREQ(e.what(), "The object has been deleted.");
    }
    // A null document is accepted for reading and gives the same empty text.
    EXPECT_EQ(sorvane::ReadCustomDocProperty(nullptr, "SorvaneMarking"), "");
}

TEST_F(RoundTrip, PdfMetadataByNameWithoutRegardToCase) {
    Start();
    const std::string path = kit.ScratchPath("export.pdf");
    // A fresh PDF with two lines of text and no marking yet; the value is added to the file in the
    // next step.
    rtl::WriteFileAtomic(path, om::BuildTextPdf({"RESTRICTED", "Body"}, nullptr));
    sorvane::SetPdfMetadataValue(path, "SorvaneMarking", R"({"class":"R"})");
    EXPECT_EQ(module->getCustomPdfProp("SorvaneMarking", path), R"({"class":"R"})");
    EXPECT_EQ(module->getCustomPdfProp("SORVANEMARKING", path), R"({"class":"R"})");
    EXPECT_EQ(module->getCustomPdfProp("Other", path), "");
    // A file that does not exist reads as having no property, without an exception.
    EXPECT_EQ(module->getCustomPdfProp("SorvaneMarking", kit.ScratchPath("missing.pdf")), "");
    // Replaces the PDF at the same path, so the value read before must not come back from an
    // earlier read.
    rtl::WriteFileAtomic(path, "not a PDF");
    EXPECT_EQ(module->getCustomPdfProp("SorvaneMarking", path), "");
}

// ---- the default marking at start-up ----

TEST_F(RoundTrip, StartUpKeepsTheDialogsFormOfTheDefaultMarking) {
    Start();
    // The configured value as compact JSON, still with the lower-case letter and HQ; nothing has
    // been normalised here.
    EXPECT_EQ(sorvane::DefaultMarking, R"({"class":"r","rel":["B"],"org":"HQ"})");
    // The same marking after its way through the dialog: class R in the configured spelling and
    // ACME as originator. Compare with this one, not with DefaultMarking, when matching what the
    // dialog produces.
    EXPECT_EQ(sorvane::NormalisedDefaultMarking[0], Marking("R", R"("B"])"));
    EXPECT_EQ(sorvane::NormalisedDefaultMarking[1], sorvane::NormalisedDefaultMarking[0]);
    EXPECT_EQ(host->ConfigLoadedCalls, 1);
    EXPECT_EQ(kit.LogTexts(), std::vector<std::string>{});
}

TEST(DefaultMarkingAtStartUp, EmptyGivesTheResetDialogsMarking) {
    testkit::TModuleKit kit;
    // Takes the default out of the otherwise unchanged configuration, so the absence of that one
    // member is what is tested.
    kit.InstallConfiguration(Configuration([](rtl::TJSONObject& c) {
        sorvane::JsonRemoveKey(*sorvane::JsonGetObject(&c, "sorvane_control"), "default_marking");
    }));
    kit.Attach(sorvane::ohaPowerPoint);
    kit.FinishStartup();
    EXPECT_EQ(sorvane::DefaultMarking, "");
    const std::string reset = R"({"org": "ACME", "class": "U", "rel": []})";
    // With no default configured, the stored form is not empty: it is what the freshly reset
    // dialog gives, the first level U without releases.
    EXPECT_EQ(sorvane::NormalisedDefaultMarking[0], reset);
    EXPECT_EQ(sorvane::NormalisedDefaultMarking[1], reset);
    EXPECT_EQ(kit.Host()->ConfigLoadedCalls, 1);
}

// One missing member in the first level leaves the dialog without a usable list, and reading its
// selection then fails with index -1.
TEST(DefaultMarkingAtStartUp, NoClassificationFailsTheLoadAtTheDialog) {
    testkit::TModuleKit kit;
    // The first classification has no colour: the section ends before it.
    kit.InstallConfiguration(Configuration([](rtl::TJSONObject& c) {
        sorvane::JsonRemoveKey(
            *sorvane::JsonArrayObject(sorvane::JsonGetArray(&c, "classifications"), 0), "color");
    }));
    kit.Attach(sorvane::ohaWord);
    kit.FinishStartup();
    // The order shows the chain: first the section is reported, then the whole load fails because
    // nothing is selected.
    EXPECT_EQ(kit.LogTexts(),
              (std::vector<std::string>{
                  "ERROR - Configuration File has not defined the \"classifications\" section",
                  "ERROR - loading the configuration failed: List index out of bounds (-1)"}));
    // The host is told about a loaded configuration only after success, so it must not be called
    // here.
    EXPECT_EQ(kit.Host()->ConfigLoadedCalls, 0);
    EXPECT_EQ(sorvane::NormalisedDefaultMarking[0], "");
    // The module counts as ready even though the load failed, so readiness means that loading has
    // ended and not that it succeeded.
    EXPECT_TRUE(kit.Module().ConfigurationReady());
}

}  // namespace
