// The classification dialog at work: markings loaded and written, and a person choosing
// in the shown dialog.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/DebugTrace.h"
#include "core/JsonUtils.h"
#include "core/Sorvane_IMPL.h"
#include "dialogs/ReleaseForm.h"
#include "platform/rtl/DateTime.h"
#include "platform/vcl/Dialogs.h"
#include "testkit/ModuleKit.h"

namespace {

using sorvane::TRelForm;
using vcl::TDialogUser;

// Five levels in radio order, SECRET disabled between RESTRICTED and CONFIDENTIAL; five
// releases, one with a code that needs escaping; two categories; two release groups.
const char* const BaseConfiguration = R"({
  "version_control": { "versionNumber": "2.0", "date": "2025-06-01", "time": "08:30" },
  "sorvane_control": { "propertyKeyName": "SorvaneMarking", "originator": "ACME" },
  "classifications": [
    { "real": "PUBLIC", "class": "P", "color": "clBlack", "enabled": true },
    { "real": "UNCLASSIFIED", "class": "U", "color": "clGreen", "enabled": true },
    { "real": "OFFICIAL", "class": "O", "color": "clBlue", "enabled": true },
    { "real": "RESTRICTED", "class": "R", "color": "clRed", "enabled": true },
    { "real": "SECRET", "class": "S", "color": "clRed", "enabled": false },
    { "real": "CONFIDENTIAL", "class": "C", "color": "clRed", "enabled": true }
  ],
  "classification_formatting": {},
  "quickSelect": [],
  "release_markings": [
    { "real": "ALPHA", "rel": "A" }, { "real": "BRAVO", "rel": "B" }, { "real": "CHARLIE", "rel": "C" },
    { "real": "DELTA", "rel": "D" }, { "real": "ECHO", "rel": "E\"1" }
  ],
  "release_groups": [ { "display": "AB", "group": ["A", "B"] }, { "display": "BC", "group": ["B", "C"] } ],
  "categories": [ { "real": "Medical", "cat": "MED" }, { "real": "Staff", "cat": "STF" } ],
  "review_control": { "defaultReviewDays": 30, "defaultDowngradeDays": 10,
                      "writeReviewDate": true, "writeDowngrade": true },
  "outlook_control": {}, "word_document_control": {}, "excel_control": {}, "powerPoint_control": {},
  "crypto_control": { "stanag4774": true }
})";

// Parses the base text afresh on each call, so one test's edit cannot reach another's
// configuration. An empty edit function tests false and the base goes out unchanged.
std::string Configuration(const std::function<void(rtl::TJSONObject&)>& edit = {}) {
    const std::unique_ptr<rtl::TJSONObject> config =
        sorvane::ParseJsonObject(BaseConfiguration, "test configuration");
    if (edit) edit(*config);
    return config->ToJSON();
}

// Gives a reference into config's own tree, so changing it changes config. The index must exist:
// the base has 0 (PUBLIC) to 5 (CONFIDENTIAL).
rtl::TJSONObject& Classification(rtl::TJSONObject& config, int i) {
    return *sorvane::JsonArrayObject(sorvane::JsonGetArray(&config, "classifications"), i);
}

// A level whose code is none of the fixed scale's, appended last.
void AddExercise(rtl::TJSONObject& config) {
    // The new level lands at index 6, behind the six of the base. The signature fits the edit
    // parameter of Configuration, so a test can pass this function by name.
    sorvane::JsonGetArray(&config, "classifications")
        ->Add(sorvane::ParseJsonObject(
            R"({"real": "EXERCISE", "class": "X", "color": "clRed", "enabled": true})", "x"));
}

// Written without the code under test's date formatting.
std::string Iso(rtl::TDateTime date) {
    int y = 0, m = 0, d = 0;
    rtl::DecodeDate(date, y, m, d);
    // A date needs ten characters and the terminator; the zero padding gives the form 2031-02-03
    // that markings use.
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", y, m, d);
    return text;
}

// A TDateTime counts in days, so adding a whole number moves the date by that many days, across
// the end of a month or a year too.
std::string Today(int days = 0) {
    return Iso(rtl::Date() + days);
}

std::vector<std::string> Lines(const vcl::TStrings& items) {
    std::vector<std::string> lines;
    for (int i = 0; i < items.Count(); ++i) lines.push_back(items.Strings(i));
    return lines;
}

// Casts by reference: a control of another type throws std::bad_cast, and the driver's script
// fails there instead of working on a null.
template <class T>
T& Find(TDialogUser& u, const char* name) {
    return dynamic_cast<T&>(u.Control(name));
}

// The caption by which the driver matches the shown dialog to its script.
const char* const Dialog = "Sorvane - Classification";

class ClassificationDialog : public ::testing::Test {
  protected:
    void Start(const std::string& config = Configuration()) {
        // The configuration goes in before the module is attached and its start-up finished,
        // because the start-up reads it and sets up the dialog from it. A test that needs other
        // settings passes them here or changes the loaded globals afterwards.
        kit.InstallConfiguration(config);
        kit.Attach(sorvane::ohaWord);
        kit.FinishStartup();
        ASSERT_NE(sorvane::RelForm, nullptr);
        // Borrowed: the fixture uses the module's dialog and does not delete it.
        form = sorvane::RelForm;
    }
    // What a caller formatting a marking gets back, nothing shown.
    std::string Written(const std::string& marking) {
        // Loading fills the controls, and building writes what they hold into xMarkingStr. The
        // copy returned here stays as it is when the next marking is loaded.
        form->setRelFormFromXJSONStr(marking);
        form->buildMarking();
        return form->xMarkingStr;
    }
    // The classify button's way: loaded, the date band shown, shown modally; the
    // test has expected the dialogs before.
    int Classify(const std::string& marking) {
        // The date band has to be up before the dialog is shown, since Apply checks the dates only
        // while it is visible. Hiding it afterwards gives a second call in the same test the same
        // starting height.
        form->setRelFormFromXJSONStr(marking);
        form->ShowDates(true);
        const int result = form->ShowModal();
        form->ShowDates(false);
        return result;
    }

    testkit::TModuleKit kit;
    TRelForm* form = nullptr;
};

TEST_F(ClassificationDialog, LoadsAMarkingAndWritesTheSelectionInTheDialogLayout) {
    Start();
    // Whatever the locale separates dates with, the marking's dates are yyyy-mm-dd.
    rtl::FormatSettings().DateSeparator = '.';
    rtl::FormatSettings().ShortDateFormat = "dd.mm.yyyy";
    // What is written follows the configuration, not the input: org is the configured originator
    // even when the marking names another, and "c", "A" come out as "A", "C". Configured
    // categories precede foreign ones. PUBLIC drops releases and categories, UNCLASSIFIED drops
    // only the releases, and only needs at least one category to be written.
    struct {
        const char* what;
        std::string in;
        std::string out;
    } const cases[] = {
        {"a class not configured selects the last", R"({"class": "Z", "rel": ["A"]})",
         R"({"org": "ACME", "class": "C", "rel": ["A"]})"},
        {"no class keeps the first", R"({"rel": ["A"], "cat": ["MED"]})",
         R"({"org": "ACME", "class": "P", "rel": []})"},
        {"a level code in another case", R"({"class": "r"})",
         R"({"org": "ACME", "class": "R", "rel": []})"},
        {"release codes not configured are dropped, others written as configured",
         R"({"class": "R", "rel": ["ZZ", "c", "A"]})",
         R"({"org": "ACME", "class": "R", "rel": ["A", "C"]})"},
        {"a release code is escaped", R"({"class": "R", "rel": ["E\"1"]})",
         R"({"org": "ACME", "class": "R", "rel": ["E\"1"]})"},
        {"foreign categories after the configured ones, escaped",
         R"({"class": "R", "cat": ["Z\u00e9\ud83d\ude00", "STF", "MED"]})",
         R"({"org": "ACME", "class": "R", "rel": [], "cat": ["MED", "STF", "Z\u00E9\uD83D\uDE00"]})"},
        {"U writes no releases", R"({"class": "U", "rel": ["A"], "cat": ["MED"]})",
         R"({"org": "ACME", "class": "U", "rel": [], "cat": ["MED"]})"},
        {"P writes neither releases nor categories",
         R"({"class": "P", "rel": ["A"], "cat": ["MED", "XYZ"], "only": true})",
         R"({"org": "ACME", "class": "P", "rel": []})"},
        {"only without categories is not written", R"({"class": "R", "only": true})",
         R"({"org": "ACME", "class": "R", "rel": []})"},
        {"only with categories", R"({"class": "R", "cat": ["XYZ"], "only": true})",
         R"({"org": "ACME", "class": "R", "rel": [], "cat": ["XYZ"], "only": true})"},
        {"a review date", R"({"class": "R", "rev": "2031-02-03"})",
         R"({"org": "ACME", "class": "R", "rel": [], "rev": "2031-02-03"})"},
        {"a bad review date skips the review only",
         R"({"class": "R", "rev": "2031/02/03", "rel": ["B"]})",
         R"({"org": "ACME", "class": "R", "rel": ["B"]})"},
        {"a bad downgrade date skips the successor only",
         R"({"class": "R", "suc": {"dat": "2030-13-01", "class": "U"}, "rev": "2031-02-03"})",
         R"({"org": "ACME", "class": "R", "rel": [], "rev": "2031-02-03"})"},
        {"a successor without date is no successor", R"({"class": "R", "suc": {"class": "U"}})",
         R"({"org": "ACME", "class": "R", "rel": []})"},
        {"a successor in another case is the configured class",
         R"({"class": "R", "rel": ["A"], "suc": {"dat": "2030-01-02", "class": "u", "rel": ["A"]}})",
         R"({"org": "ACME", "class": "R", "rel": ["A"], "suc": {"dat": "2030-01-02", "class": "U", "rel": []}})"},
        {"a successor keeps its releases as loaded",
         R"({"class": "R", "suc": {"dat": "2030-01-02", "class": "r", "rel": ["A", "X\\y"]}})",
         R"({"org": "ACME", "class": "R", "rel": [], "suc": {"dat": "2030-01-02", "class": "R", "rel": ["A", "X\\y"]}})"},
        {"a successor not offered for the level is dropped",
         R"({"class": "U", "suc": {"dat": "2030-01-02", "class": "R"}})",
         R"({"org": "ACME", "class": "U", "rel": []})"},
        {"every member",
         R"({"org": "other", "class": "C", "rel": ["B", "A"], "cat": ["STF", "X"], "only": true,
                             "rev": "2031-02-03", "suc": {"dat": "2030-01-02", "class": "O", "rel": ["A"]}})",
         R"({"org": "ACME", "class": "C", "rel": ["A", "B"], "cat": ["STF", "X"], "only": true, "rev": "2031-02-03", "suc": {"dat": "2030-01-02", "class": "O", "rel": ["A"]}})"},
        {"text that is no JSON leaves the reset state", "{\"class\": \"R\"",
         R"({"org": "ACME", "class": "P", "rel": []})"},
        {"duplicate names are refused", R"({"class": "R", "class": "C"})",
         R"({"org": "ACME", "class": "P", "rel": []})"},
        {"an array is no marking", R"([{"class": "R"}])",
         R"({"org": "ACME", "class": "P", "rel": []})"},
        {"empty text", "", R"({"org": "ACME", "class": "P", "rel": []})"},
    };
    // The optional parts fail separately: 2031/02/03 loses the review but keeps release B, and
    // month 13 in 2030-13-01 loses the successor but keeps the review. A successor's releases are
    // not matched with the configuration, so "X\\y" survives there, while an unknown code in the
    // main list is dropped.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each load starts from a full selection: nothing of it may remain.
        Written(R"({"class": "C", "rel": ["D"], "cat": ["X1"], "only": true, "rev": "2032-01-01",
                    "suc": {"dat": "2032-01-01", "class": "R", "rel": ["D"]}})");
        const std::string out = Written(c.in);
        EXPECT_EQ(out, c.out);
        // The function's result and the member filled by the build must be the same text, since
        // callers may use either.
        EXPECT_EQ(form->getXJSONStrFromRelForm(), out);
        // A strict reader takes what was written, and loading it writes it again.
        EXPECT_NO_THROW(sorvane::ParseJsonObject(out, "written marking"));
        EXPECT_EQ(Written(out), out);
    }
}

TEST_F(ClassificationDialog, TheOriginatorIsQuotedByUtf16Units) {
    Start(Configuration([](rtl::TJSONObject& c) {
        // The literal is split after \xBC because a hex escape takes as many hex digits as follow,
        // and the d of the name would become part of it.
        sorvane::JsonSetStr(*sorvane::JsonGetObject(&c, "sorvane_control"), "originator",
                            "Nord\t\"S\xC3\xBC"
                            "d\"\\/\xF0\x9F\x98\x80\x01\x7F");
    }));
    EXPECT_EQ(Written(R"({"class": "U"})"), R"({"org": "Nord\t\"S\u00FCd\"\\/\uD83D\uDE00\u0001)"
                                            "\x7F"
                                            R"(", "class": "U", "rel": []})");
}

TEST_F(ClassificationDialog, WithoutAnOriginatorTheMarkingComesFromSorvane) {
    Start(Configuration([](rtl::TJSONObject& c) {
        sorvane::JsonRemoveKey(*sorvane::JsonGetObject(&c, "sorvane_control"), "originator");
    }));
    // The marking's own org is not used as a substitute: with the originator gone from the
    // configuration, ACME is replaced by the fixed name.
    EXPECT_EQ(Written(R"({"org": "ACME", "class": "U"})"),
              R"({"org": "Sorvane", "class": "U", "rel": []})");
}

TEST_F(ClassificationDialog, TheReadersGiveClassAndReleasesAsWritten) {
    struct {
        const char* in;
        const char* cls;
        const char* rel;
    } const cases[] = {
        {R"({"class": "r", "rel": ["A", "b", null]})", "r", "A,b,"},
        {R"({"class": "ZZ"})", "ZZ", ""},
        {"", "", ""},
        {"no json", "", ""},
        {R"({"rel": ["A"], "rel": ["B"]})", "", ""},
    };
    // The readers are static and need no dialog, so nothing is started here. They do not match
    // codes with the configuration: "r" and "ZZ" come back as they stand. A null release counts as
    // an empty item, hence the comma at the end of "A,b,". Text that does not parse, duplicate
    // names included, gives empty strings and no exception.
    for (const auto& c : cases) {
        EXPECT_EQ(TRelForm::xClassFromXJSONStr(c.in), c.cls) << c.in;
        EXPECT_EQ(TRelForm::xRelFromXJSONStr(c.in), c.rel) << c.in;
    }
}

TEST_F(ClassificationDialog, APersonsTicksKeepTheForeignCategoriesLast) {
    Start();
    kit.Dialogs().Expect(Dialog, [](TDialogUser& u) {
        u.ToggleRow("clbCategory", 1);  // Staff
        u.ToggleRow("clbRelTo", 3);     // DELTA
        u.Click("Apply classification");
    });
    ASSERT_EQ(Classify(R"({"class": "R", "cat": ["XYZ"], "rel": ["A"]})"), vcl::mrOk);
    // D is written after A, in the configured order, and the newly ticked STF goes before XYZ
    // although XYZ was there first. The foreign category has no row of its own, yet it survives
    // the ticking.
    EXPECT_EQ(form->xMarkingStr,
              R"({"org": "ACME", "class": "R", "rel": ["A", "D"], "cat": ["STF", "XYZ"]})");
}

TEST_F(ClassificationDialog, TheControlsFollowTheChosenLevel) {
    Start();
    kit.Dialogs().Expect(Dialog, [this](TDialogUser& u) {
        // The successors run from the lowest enabled level upwards. RESTRICTED and CONFIDENTIAL
        // include themselves, because keeping the level and releasing to more nations counts as a
        // downgrade; PUBLIC and UNCLASSIFIED write no releases, so they do not offer themselves.
        struct {
            const char* level;
            bool releases, categories;
            std::vector<std::string> successors;
        } const cases[] = {
            {"PUBLIC", false, false, {"(no downgrade)"}},
            {"UNCLASSIFIED", false, true, {"(no downgrade)", "PUBLIC"}},
            {"RESTRICTED",
             true,
             true,
             {"(no downgrade)", "PUBLIC", "UNCLASSIFIED", "OFFICIAL", "RESTRICTED"}},
            // SECRET is not enabled, so it is no successor.
            {"CONFIDENTIAL",
             true,
             true,
             {"(no downgrade)", "PUBLIC", "UNCLASSIFIED", "OFFICIAL", "RESTRICTED",
              "CONFIDENTIAL"}},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.level);
            u.Select("rgClassifications", c.level);
            EXPECT_EQ(u.Control("clbRelTo").Enabled(), c.releases);
            EXPECT_EQ(u.Control("eFilterRel").Enabled(), c.releases);
            EXPECT_EQ(u.Control("cbRelGroups").Enabled(), c.releases);
            EXPECT_EQ(u.Control("clbCategory").Enabled(), c.categories);
            EXPECT_EQ(u.Control("eFilterCat").Enabled(), c.categories);
            EXPECT_EQ(u.Control("cbOnly").Enabled(), c.categories);
            EXPECT_TRUE(u.Control("cbOnly").Visible());
            EXPECT_EQ(Lines(Find<vcl::TComboBox>(u, "cbSucClass").Items()), c.successors);
            // One line means just "(no downgrade)", which leaves nothing to choose, so the box is
            // disabled.
            EXPECT_EQ(u.Control("cbSucClass").Enabled(), c.successors.size() > 1);
            // Nothing scheduled yet.
            EXPECT_FALSE(u.Control("cbDowngrade").Enabled());
            EXPECT_FALSE(u.Control("dtpDowngrade").Enabled());
            EXPECT_FALSE(u.Control("btnSucRelease").Enabled());
            EXPECT_TRUE(u.Control("dtpReview").Enabled());
        }
        // The releases a person ticked at a level that takes them are not written for U
        // (PUBLIC above has cleared the earlier ticks).
        u.Select("rgClassifications", "RESTRICTED");
        u.ToggleRow("clbRelTo", 2);  // CHARLIE
        // The marking is rebuilt with each choice and not first at Apply, so it can be read here
        // while the dialog is still open.
        EXPECT_EQ(form->xMarkingStr, R"({"org": "ACME", "class": "R", "rel": ["C"]})");
        u.Select("rgClassifications", "UNCLASSIFIED");
        EXPECT_EQ(form->xMarkingStr, R"({"org": "ACME", "class": "U", "rel": []})");
        // ONLY keeps its tick while P disables it.
        u.Select("rgClassifications", "RESTRICTED");
        u.Click("cbOnly");
        u.Select("rgClassifications", "PUBLIC");
        // Disabling the box does not untick it; the build leaves only out because PUBLIC writes no
        // categories. A person who goes back to a higher level finds the tick again.
        EXPECT_TRUE(Find<vcl::TCheckBox>(u, "cbOnly").Checked());
        EXPECT_EQ(form->xMarkingStr, R"({"org": "ACME", "class": "P", "rel": []})");
        u.Click("Cancel");
    });
    EXPECT_EQ(Classify(R"({"class": "R", "rel": ["A"], "cat": ["MED"]})"), vcl::mrCancel);
}

TEST_F(ClassificationDialog, OnlyIsOfferedWithTheConfidentialityLabelOnly) {
    Start(Configuration([](rtl::TJSONObject& c) {
        // The base configuration sets this member to true, which is why the box is visible in the
        // other tests. A missing member counts as false.
        sorvane::JsonRemoveKey(*sorvane::JsonGetObject(&c, "crypto_control"), "stanag4774");
    }));
    form->setRelFormFromXJSONStr(R"({"class": "R"})");
    form->buildMarking();
    EXPECT_FALSE(form->cbOnly->Visible());
}

TEST_F(ClassificationDialog, SuccessorsOfferedForLevelsTheConfigurationCannotRank) {
    // PUBLIC disabled, and the last level's code is none of the scale's.
    Start(Configuration([](rtl::TJSONObject& c) {
        // With PUBLIC out of the way, UNCLASSIFIED is the lowest level left and has no successor
        // to offer, and OFFICIAL offers UNCLASSIFIED and itself.
        sorvane::JsonSetBool(Classification(c, 0), "enabled", false);
        AddExercise(c);
    }));
    // The start-up load left the dialog reset for the default marking; a load alone
    // leaves the last level selected.
    kit.Module().LoadConfiguration(&kit.Module());
    // Selecting the last level at load rebuilt in vain, but the load went on.
    for (const std::string& line : kit.LogTexts())
        EXPECT_EQ(line.find("\"classifications\""), std::string::npos) << line;
    EXPECT_EQ(form->rgClassifications->ItemIndex(), 6);
    // Backs up the check of the log: the five releases are in the list, so the load filled it
    // although the rebuild for level 6 had failed.
    EXPECT_EQ(form->RelTo->Count(), 5);

    struct {
        const char* marking;
        std::vector<std::string> successors;
    } const cases[] = {
        {R"({"class": "U"})", {"(no downgrade)"}},
        {R"({"class": "O"})", {"(no downgrade)", "UNCLASSIFIED", "OFFICIAL"}},
    };
    for (const auto& c : cases) {
        form->setRelFormFromXJSONStr(c.marking);
        form->buildMarking();
        EXPECT_EQ(Lines(form->cbSucClass->Items()), c.successors) << c.marking;
    }
    // A code that is no level stops every build at the categories, before a successor
    // could be offered for it.
    form->setRelFormFromXJSONStr(R"({"class": "X"})");
    // Loading such a marking does not throw and selects its level; the exception comes with the
    // build. Code that formats markings must therefore be ready for it at buildMarking and
    // getXJSONStrFromRelForm.
    EXPECT_EQ(form->rgClassifications->ItemIndex(), 6);
    EXPECT_THROW(form->buildMarking(), rtl::Exception);
    EXPECT_THROW(form->getXJSONStrFromRelForm(), rtl::Exception);
}

TEST_F(ClassificationDialog, ASuccessorTakesTheReleasesOfItsFirstChoiceAndGoesWithALowerLevel) {
    Start();
    // Ten is the defaultDowngradeDays of the base configuration. The loaded marking has no
    // successor, so the date shown is the one set by the reset.
    const std::string downgrade = Today(10);
    kit.Dialogs().Expect(Dialog, [&](TDialogUser& u) {
        // The first choice of a successor ticks the downgrade and copies the releases ticked at
        // that moment, A and B. The bytes at the end of the caption are the UTF-8 form of a small
        // down arrow.
        u.Select("cbSucClass", "OFFICIAL");
        EXPECT_TRUE(Find<vcl::TCheckBox>(u, "cbDowngrade").Checked());
        EXPECT_TRUE(u.Control("btnSucRelease").Enabled());
        EXPECT_EQ(u.Control("btnSucRelease").Caption(), "Release: A, B \xE2\x96\xBE");
        EXPECT_EQ(form->xMarkingStr,
                  R"({"org": "ACME", "class": "R", "rel": ["A", "B"], "suc": {"dat": ")" +
                      downgrade + R"(", "class": "O", "rel": ["A", "B"]}})");
        // The releases change; a second choice keeps the successor's.
        u.ToggleRow("clbRelTo", 1);
        // Row 1 is BRAVO, so the marking is now released to A alone while the successor still has
        // A and B. Copying the list again at the second choice would lose the wider release
        // planned for later.
        u.Select("cbSucClass", "RESTRICTED");
        EXPECT_EQ(form->xMarkingStr,
                  R"({"org": "ACME", "class": "R", "rel": ["A"], "suc": {"dat": ")" + downgrade +
                      R"(", "class": "R", "rel": ["A", "B"]}})");
        // A successor without releases shows none, and gets its list back when chosen again.
        u.Select("cbSucClass", "UNCLASSIFIED");
        EXPECT_FALSE(u.Control("btnSucRelease").Enabled());
        EXPECT_EQ(u.Control("btnSucRelease").Caption(), "Release: none \xE2\x96\xBE");
        u.Select("cbSucClass", "(no downgrade)");
        // Choosing no downgrade also unticks the box and drops the successor's list, unlike the
        // detour through UNCLASSIFIED, which only hid it.
        EXPECT_FALSE(Find<vcl::TCheckBox>(u, "cbDowngrade").Checked());
        EXPECT_EQ(form->xMarkingStr, R"({"org": "ACME", "class": "R", "rel": ["A"]})");
        // Chosen again after none, it takes the releases ticked now.
        u.Select("cbSucClass", "RESTRICTED");
        EXPECT_EQ(u.Control("btnSucRelease").Caption(), "Release: A \xE2\x96\xBE");
        // A lower level no longer offers RESTRICTED: the successor goes.
        u.Select("rgClassifications", "OFFICIAL");
        // OFFICIAL offers successors up to itself, so RESTRICTED is no longer in the box. The
        // selection falls back to the first line instead of moving to some other class that nobody
        // chose.
        EXPECT_EQ(Find<vcl::TComboBox>(u, "cbSucClass").Text(), "(no downgrade)");
        EXPECT_FALSE(u.Control("cbDowngrade").Enabled());
        EXPECT_EQ(form->xMarkingStr, R"({"org": "ACME", "class": "O", "rel": ["A"]})");
        u.Click("Apply classification");
    });
    ASSERT_EQ(Classify(R"({"class": "R", "rel": ["A", "B"]})"), vcl::mrOk);
    EXPECT_EQ(form->xMarkingStr, R"({"org": "ACME", "class": "O", "rel": ["A"]})");
}

TEST_F(ClassificationDialog, TheSuccessorsReleaseWindowListsEveryRelease) {
    Start();
    // A fixed screen of 800 by 600 with 40 pixels taken off the bottom makes the window's place
    // predictable, so its edges can be checked against 800 and 560.
    vcl::TMonitor monitor;
    monitor.Primary = true;
    monitor.BoundsRect = {0, 0, 800, 600};
    monitor.WorkareaRect = {0, 0, 800, 560};
    vcl::Screen().SetMonitors({monitor});
    // The scripts are used in the order in which the dialogs open: first the classification
    // dialog, then the release window twice. Both windows are answered while the first script is
    // still waiting inside its click on the release button.
    kit.Dialogs()
        .Expect(Dialog,
                [&](TDialogUser& u) {
                    u.Select("cbSucClass", "RESTRICTED");
                    // The filter leaves one row in the main list, ALPHA. The release window must
                    // still show five, with the ticks taken from the successor's list and not from
                    // the rows visible behind it.
                    u.Type("eFilterRel", "alp");
                    ASSERT_EQ(Find<vcl::TCheckListBox>(u, "clbRelTo").Count(), 1);
                    u.Click("btnSucRelease");
                    EXPECT_EQ(u.Control("btnSucRelease").Caption(), "Release: A, C \xE2\x96\xBE");
                    // The second window ticks DELTA and is cancelled, so the caption keeps A and C
                    // from the first.
                    u.Click("btnSucRelease");
                    EXPECT_EQ(u.Control("btnSucRelease").Caption(), "Release: A, C \xE2\x96\xBE");
                    u.Click("Cancel");
                })
        .Expect("Release after the downgrade",
                [](TDialogUser& u) {
                    const auto& list = Find<vcl::TCheckListBox>(u, "clbSucRelease");
                    EXPECT_EQ(
                        Lines(list.Items()),
                        (std::vector<std::string>{"ALPHA", "BRAVO", "CHARLIE", "DELTA", "ECHO"}));
                    EXPECT_TRUE(list.Checked(0));
                    EXPECT_TRUE(list.Checked(1));
                    EXPECT_FALSE(list.Checked(2));
                    // Inside the work area, below the button as far as it fits.
                    const vcl::TRect r = u.Form().BoundsRect();
                    EXPECT_LE(r.Right, 800);
                    EXPECT_LE(r.Bottom, 560);
                    EXPECT_EQ(u.Form().ClientWidth(), 240);
                    EXPECT_EQ(u.Form().ClientHeight(), 300);
                    // Unticks BRAVO and ticks CHARLIE, which turns the successor's A, B into the
                    // A, C expected on the button.
                    u.ToggleRow("clbSucRelease", 1);
                    u.ToggleRow("clbSucRelease", 2);
                    u.Click("OK");
                })
        .Expect("Release after the downgrade", [](TDialogUser& u) {
            u.ToggleRow("clbSucRelease", 3);
            u.Click("Cancel");
        });
    EXPECT_EQ(Classify(R"({"class": "R", "rel": ["A", "B"]})"), vcl::mrCancel);

    // The next showing starts without the filter.
    kit.Dialogs().Expect(Dialog, [](TDialogUser& u) {
        EXPECT_EQ(Find<vcl::TCheckListBox>(u, "clbRelTo").Count(), 5);
        u.Click("Cancel");
    });
    EXPECT_EQ(Classify(R"({"class": "R"})"), vcl::mrCancel);
}

TEST_F(ClassificationDialog, ApplyChecksTheReviewBeforeTheDowngrade) {
    Start();
    const std::string today = Today();
    kit.Dialogs()
        .Expect(Dialog,
                [&](TDialogUser& u) {
                    // Both dates are today, so both would be refused, but one message comes at a
                    // time and the review's is first. Unticking the review lets the second Apply
                    // reach the downgrade date. With the downgrade in five days and the review
                    // ticked again for tomorrow, the third Apply closes the dialog.
                    u.Click("Apply classification");
                    // Still open, the choices kept.
                    EXPECT_EQ(u.Form().ModalResult(), vcl::mrNone);
                    EXPECT_EQ(form->rgClassifications->ItemIndex(), 3);
                    EXPECT_TRUE(Find<vcl::TCheckBox>(u, "cbReview").Checked());
                    EXPECT_EQ(u.Control("cbSucClass").Text(), "UNCLASSIFIED");
                    u.Click("cbReview");
                    u.Click("Apply classification");
                    u.Type("dtpDowngrade", Today(5));
                    u.Click("cbReview");
                    // Tomorrow is the earliest date that passes: today was refused above.
                    u.Type("dtpReview", Today(1));
                    u.Click("Apply classification");
                })
        .ExpectMessage(vcl::mtWarning, "The review date must be in the future.", vcl::mrOk)
        .ExpectMessage(vcl::mtWarning, "The downgrade date must be in the future.", vcl::mrOk);
    ASSERT_EQ(Classify(R"({"class": "R", "rev": ")" + today + R"(", "suc": {"dat": ")" + today +
                       R"(", "class": "U"}})"),
              vcl::mrOk);
    EXPECT_EQ(form->xMarkingStr, R"({"org": "ACME", "class": "R", "rel": [], "rev": ")" + Today(1) +
                                     R"(", "suc": {"dat": ")" + Today(5) +
                                     R"(", "class": "U", "rel": []}})");
}

TEST_F(ClassificationDialog, ApplyRefusesASuccessorThatLowersNothing) {
    Start();
    kit.Dialogs()
        .Expect(Dialog,
                [](TDialogUser& u) {
                    // The downgrade date is three days ahead, so the date check passes and the
                    // rule about the level is the one that answers. The refusal leaves the dialog
                    // open, and Cancel is needed to end it.
                    u.Click("Apply classification");
                    u.Click("Cancel");
                })
        .ExpectMessage(
            vcl::mtWarning,
            "The downgrade must lower the classification, or keep it and release to more nations.",
            vcl::mrOk);
    // The same level with the same releases lowers nothing.
    EXPECT_EQ(Classify(R"({"class": "R", "rel": ["A"], "suc": {"dat": ")" + Today(3) +
                       R"(", "class": "R", "rel": ["A"]}})"),
              vcl::mrCancel);
}

TEST_F(ClassificationDialog, ApplyWithoutTheDateBandChecksNoDate) {
    Start();
    const std::string today = Today();
    kit.Dialogs().Expect(Dialog, [](TDialogUser& u) { u.PressEnter(); });
    // Loaded and shown without Classify, because that would bring up the date band. Today's review
    // date, refused when the band is visible, is accepted here and written unchanged, so a person
    // is not stopped by a date they cannot see. Enter works as Apply.
    form->setRelFormFromXJSONStr(R"({"class": "R", "rev": ")" + today + R"("})");
    ASSERT_FALSE(form->pnlDates->Visible());
    ASSERT_EQ(form->ShowModal(), vcl::mrOk);
    EXPECT_EQ(form->xMarkingStr,
              R"({"org": "ACME", "class": "R", "rel": [], "rev": ")" + today + R"("})");
}

TEST_F(ClassificationDialog, EveryOtherWayOutIsCancel) {
    Start();
    const std::function<void(TDialogUser&)> ways[] = {
        [](TDialogUser& u) { u.Click("Cancel"); },
        [](TDialogUser& u) { u.PressEsc(); },
        [](TDialogUser& u) { u.CloseBox(); },
    };
    for (const auto& way : ways) {
        // A level is changed first, so the dialog has something to discard when it closes. The
        // script refers to the loop's way, which is sound because Classify uses the script up
        // within the same round.
        kit.Dialogs().Expect(Dialog, [&](TDialogUser& u) {
            u.Select("rgClassifications", "CONFIDENTIAL");
            way(u);
        });
        EXPECT_EQ(Classify(R"({"class": "R"})"), vcl::mrCancel);
    }
}

TEST_F(ClassificationDialog, AFailingBuildIsShownAndApplyKeepsTheDialogOpen) {
    Start(Configuration(AddExercise));
    // Expected twice: once when the level is selected and the marking rebuilt, and once when Apply
    // builds it again. Choosing a level that can be built is enough to recover, and the third
    // build gives the marking checked at the end.
    const std::string level = "Unsupported oRIVA classification \"X\".";
    kit.Dialogs()
        .Expect(Dialog,
                [](TDialogUser& u) {
                    u.Select("rgClassifications", "EXERCISE");
                    u.Click("Apply classification");
                    EXPECT_EQ(u.Form().ModalResult(), vcl::mrNone) << "still open";
                    u.Select("rgClassifications", "RESTRICTED");
                    u.Click("Apply classification");
                })
        .ExpectMessage(vcl::mtError, level, vcl::mrOk)
        .ExpectMessage(vcl::mtError, level, vcl::mrOk);
    ASSERT_EQ(Classify(R"({"class": "U"})"), vcl::mrOk);
    EXPECT_EQ(form->xMarkingStr, R"({"org": "ACME", "class": "R", "rel": []})");
}

TEST_F(ClassificationDialog, ReleaseGroupsTickAndUntickTheirMembers) {
    Start();
    kit.Dialogs().Expect(Dialog, [this](TDialogUser& u) {
        const auto& groups = Find<vcl::TComboBox>(u, "cbRelGroups");
        // The first two lines are fixed, a heading and the clearing command, so the configured
        // groups start at index 2. After a choice the box returns to the heading, which lets the
        // same group be chosen twice in a row.
        EXPECT_EQ(Lines(groups.Items()),
                  (std::vector<std::string>{"RELEASE", "Clear selection", "AB", "BC"}));
        EXPECT_EQ(groups.Text(), "RELEASE");
        EXPECT_EQ(groups.DropDownWidth(), 220);

        // A group adds its members to what is ticked: D stays, and the result is written in the
        // configured order.
        u.Select("cbRelGroups", "AB");
        EXPECT_EQ(form->xMarkingStr, R"({"org": "ACME", "class": "R", "rel": ["A", "B", "D"]})");
        // A complete group gets a check mark in front of its name, so a later choice in this
        // script has to use the changed text.
        EXPECT_EQ(Lines(groups.Items()), (std::vector<std::string>{"RELEASE", "Clear selection",
                                                                   "\xE2\x9C\x93 AB", "BC"}));
        EXPECT_EQ(groups.Text(), "RELEASE");
        // BC is partly ticked: the group ticks all of it.
        u.Select("cbRelGroups", "BC");
        EXPECT_EQ(form->xMarkingStr,
                  R"({"org": "ACME", "class": "R", "rel": ["A", "B", "C", "D"]})");
        // BC is complete now, so choosing it unticks B and C. That also takes B away from AB,
        // which is why A and D are left and AB is no longer complete.
        u.Select("cbRelGroups", "\xE2\x9C\x93 BC");
        EXPECT_EQ(form->xMarkingStr, R"({"org": "ACME", "class": "R", "rel": ["A", "D"]})");
        EXPECT_EQ(groups.Text(), "RELEASE");
        // Ticked by hand, a group shows as complete too.
        u.ToggleRow("clbRelTo", 1);
        EXPECT_EQ(groups.Items().Strings(2), "\xE2\x9C\x93 AB");
        u.Select("cbRelGroups", "Clear selection");
        EXPECT_EQ(form->xMarkingStr, R"({"org": "ACME", "class": "R", "rel": []})");
        EXPECT_EQ(groups.Text(), "RELEASE");
        // The heading is no command: choosing it changes no tick.
        u.Select("cbRelGroups", "RELEASE");
        EXPECT_EQ(form->xMarkingStr, R"({"org": "ACME", "class": "R", "rel": []})");
        u.Click("Cancel");
    });
    Classify(R"({"class": "R", "rel": ["D"]})");
}

TEST_F(ClassificationDialog, TheDateBandShowsWhatTheConfigurationAllows) {
    Start();
    // Taken while the band is hidden, as the base to which the band's height is added below.
    const int height = form->ClientHeight();
    // The first five flags are settings and the last three the outcome. A pair of controls is
    // visible when the review control is enabled, its date is written and the layout shows it; the
    // band is visible when at least one pair is. In the third case the review fails on writeReview
    // and the downgrade passes.
    struct {
        const char* what;
        bool enabled, writeReview, writeDowngrade, showReview, showDowngrade;
        bool band, review, downgrade;
    } const cases[] = {
        {"both", true, true, true, true, true, true, true, true},
        {"review only", true, true, false, true, true, true, true, false},
        {"downgrade only, not written", true, false, true, false, true, true, false, true},
        {"no review control", false, true, true, true, true, false, false, false},
        {"nothing written", true, false, false, true, true, false, false, false},
        {"nothing shown", true, true, true, false, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The settings are changed in the loaded globals without loading a configuration again, so
        // ShowDates has to read them at each call.
        sorvane::ReviewControl.enabled = c.enabled;
        sorvane::ReviewControl.writeReviewDate = c.writeReview;
        sorvane::ReviewControl.writeDowngrade = c.writeDowngrade;
        sorvane::ReleaseFormLayout.showReview = c.showReview;
        sorvane::ReleaseFormLayout.showDowngrade = c.showDowngrade;
        form->ShowDates(true);
        EXPECT_EQ(form->pnlDates->Visible(), c.band);
        if (c.band) {
            EXPECT_EQ(form->ClientHeight(), height + form->pnlDates->Height());
            EXPECT_GT(form->pnlDates->Height(), 0);
            EXPECT_EQ(form->cbReview->Visible(), c.review);
            EXPECT_EQ(form->dtpReview->Visible(), c.review);
            for (const vcl::TControl* d : std::initializer_list<const vcl::TControl*>{
                     form->cbDowngrade, form->dtpDowngrade, form->cbSucClass, form->btnSucRelease})
                EXPECT_EQ(d->Visible(), c.downgrade) << d->Name();
            // Above the preview, below the columns.
            EXPECT_LE(form->pnlColumns->Top() + form->pnlColumns->Height(), form->pnlDates->Top());
            EXPECT_LE(form->pnlDates->Top() + form->pnlDates->Height(), form->lblPreview->Top());
            EXPECT_LT(form->lblPreview->Top(), form->reOutput->Top());
            // A second call with the band already up must not add its height again, or hiding it
            // once would leave the form too tall.
            form->ShowDates(true);
            EXPECT_EQ(form->ClientHeight(), height + form->pnlDates->Height()) << "shown once";
        } else {
            EXPECT_EQ(form->ClientHeight(), height);
        }
        form->ShowDates(false);
        EXPECT_FALSE(form->pnlDates->Visible());
        EXPECT_EQ(form->ClientHeight(), height);
    }
}

TEST_F(ClassificationDialog, RenewReviewMovesTheReviewFromToday) {
    Start();
    form->setRelFormFromXJSONStr(R"({"class": "R", "rev": "2020-01-01"})");
    // The new date counts from today and not from the old review: 2020-01-01 plus 30 days would
    // still be long past. The call also rebuilds the marking, so xMarkingStr is read without
    // buildMarking.
    form->RenewReview();
    EXPECT_EQ(form->xMarkingStr,
              R"({"org": "ACME", "class": "R", "rel": [], "rev": ")" + Today(30) + R"("})");
    // Five years without configured days.
    sorvane::ReviewControl.defaultReviewDays = 0;
    // Zero days does not mean today; it selects the fallback of 5 * 365 = 1825 days, leap days not
    // counted.
    form->RenewReview();
    EXPECT_EQ(form->xMarkingStr,
              R"({"org": "ACME", "class": "R", "rel": [], "rev": ")" + Today(1825) + R"("})");
    // The reset's dates come from today too.
    sorvane::ReviewControl.defaultDowngradeDays = 0;
    form->setRelFormFromXJSONStr(R"({"class": "R"})");
    EXPECT_EQ(Iso(form->dtpReview->Date()), Today(1825));
    // With zero configured days the downgrade falls on tomorrow, the first date that Apply
    // accepts.
    EXPECT_EQ(Iso(form->dtpDowngrade->Date()), Today(1));
}

TEST_F(ClassificationDialog, AboutTellsTheVersionAndTheConfiguration) {
    Start();
    const std::string configuration = "\rConfiguration 2.0, 2025-06-01";
    kit.Dialogs()
        .Expect(Dialog,
                [](TDialogUser& u) {
                    u.Click("About...");
                    // Cleared between the two clicks while the dialog is open: the text is put
                    // together at each click, and without a time the blank in front of it goes
                    // too.
                    sorvane::VersionControl.time.clear();
                    u.Click("About...");
                    u.Click("Cancel");
                })
        .ExpectMessage(vcl::mtInformation, sorvane::VersionTitle + configuration + " 08:30",
                       vcl::mrOk)
        .ExpectMessage(vcl::mtInformation, sorvane::VersionTitle + configuration, vcl::mrOk);
    Classify(R"({"class": "R"})");
}

TEST_F(ClassificationDialog, ManageQuickSelectFiresItsEvent) {
    Start();
    // The module's handler opens the manager; without one the button does nothing.
    form->OnManageQuickSelect = nullptr;
    std::vector<vcl::TObject*> senders;
    kit.Dialogs().Expect(Dialog, [&](TDialogUser& u) {
        u.Click("Manage Quick Select...");
        // Set while the dialog is shown, so the button has to look up the handler at the moment of
        // the click.
        form->OnManageQuickSelect = [&](vcl::TObject* Sender) { senders.push_back(Sender); };
        u.Click("Manage Quick Select...");
        u.Click("Cancel");
    });
    Classify(R"({"class": "R"})");
    // One sender, so the first click, made without a handler, left no trace. The sender is the
    // dialog itself and not its button.
    EXPECT_EQ(senders, (std::vector<vcl::TObject*>{form}));
}

TEST_F(ClassificationDialog, ThePreviewGrowsWithItsLines) {
    Start();
    form->reOutput->SetSelText("one\rtwo\rthree");
    // Setting the text is enough to resize the preview. The height needed depends on the width,
    // because long lines wrap, so the content is measured at the client width and five pixels are
    // added.
    EXPECT_EQ(form->reOutput->Height(),
              form->reOutput->ContentHeight(form->reOutput->ClientWidth()) + 5);
    // The equation above would hold for an empty preview too; this bound shows that the three
    // lines took up room.
    EXPECT_GT(form->reOutput->Height(), 25);
}

TEST(ExceptionTextTest, NamesWhatWasCaught) {
    const rtl::Exception e("The text.");
    EXPECT_EQ(sorvane::ExceptionText(&e), "The text.");
    // A bare nullptr would fit both the pointer and the exception_ptr form, so the cast picks the
    // one meant here.
    EXPECT_EQ(sorvane::ExceptionText(static_cast<const std::exception*>(nullptr)), "(unknown)");
    EXPECT_EQ(sorvane::ExceptionText(std::make_exception_ptr(e)), "The text.");
    // A thrown value that is no exception has no text, so the name of its type is given.
    EXPECT_EQ(sorvane::ExceptionText(std::make_exception_ptr(42)), "int");
    // An empty exception_ptr must be recognised before it is rethrown, since rethrowing one is
    // undefined behaviour.
    EXPECT_EQ(sorvane::ExceptionText(std::exception_ptr()), "(unknown)");
}

}  // namespace
