// The classification dialog on the screen backend (Qt's offscreen platform), driven by
// synthetic clicks and keys on its widgets as a person would.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/Sorvane_IMPL.h"
#include "dialogs/ReleaseForm.h"
#include "platform/rtl/DateTime.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/ScreenForms.h"
#include "platform/vcl/TextMetrics.h"
#include "platform/win/Timers.h"
#include "testkit/ModuleKit.h"

namespace {

// The tests lean on a few of these values: the originator becomes "org" in the marking, RESTRICTED
// is written as its class R, and rows 0 and 1 of the release list are ALPHA and BRAVO, written as
// A and B.
const char* const Configuration = R"({
  "version_control": { "versionNumber": "2.0", "date": "2025-06-01", "time": "08:30" },
  "sorvane_control": { "propertyKeyName": "SorvaneMarking", "originator": "ACME" },
  "classifications": [
    { "real": "PUBLIC", "class": "P", "color": "clBlack", "enabled": true },
    { "real": "UNCLASSIFIED", "class": "U", "color": "clGreen", "enabled": true },
    { "real": "RESTRICTED", "class": "R", "color": "clRed", "enabled": true },
    { "real": "CONFIDENTIAL", "class": "C", "color": "clRed", "enabled": true }
  ],
  "classification_formatting": {},
  "quickSelect": [],
  "release_markings": [
    { "real": "ALPHA", "rel": "A" }, { "real": "BRAVO", "rel": "B" }, { "real": "CHARLIE", "rel": "C" }
  ],
  "release_groups": [],
  "categories": [ { "real": "Medical", "cat": "MED" } ],
  "review_control": { "defaultReviewDays": 30, "defaultDowngradeDays": 10,
                      "writeReviewDate": true, "writeDowngrade": true },
  "outlook_control": {}, "word_document_control": {}, "excel_control": {}, "powerPoint_control": {},
  "crypto_control": { "stanag4774": true }
})";

// Taken from the clock at run time, in the yyyy-mm-dd form the "rev" member uses, so the date is
// today whenever the test runs.
std::string Today() {
    int y = 0, m = 0, d = 0;
    rtl::DecodeDate(rtl::Date(), y, m, d);
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", y, m, d);
    return text;
}

class ScreenDialog : public ::testing::Test {
  protected:
    // The order matters: Qt reads its platform variable when the application object is created, so
    // it is set before the backend loads; the configuration is installed before the module
    // attaches; and RelForm is taken once startup is finished.
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        std::string reason;
        Screen = vcl::LoadScreenForms(reason);
        ASSERT_NE(Screen, nullptr) << reason;
        kit.InstallConfiguration(Configuration);
        kit.Attach(sorvane::ohaWord);
        kit.FinishStartup();
        form = sorvane::RelForm;
        ASSERT_NE(form, nullptr);
        vcl::SetModalDriver(Screen);
        // The person: one step each time the dialog waits.
        kit.Loop().OnIdle = [this] {
            ASSERT_LT(Step, Steps.size()) << "the dialog waits for more than the test does";
            // Step is raised before the step runs, so if the step opens a nested box that waits in
            // turn, the next step answers it and not the same one again.
            Steps[Step++]();
        };
    }
    // The idle handler captures this fixture and the modal driver is global, so both are put back
    // before the fixture goes away.
    void TearDown() override {
        kit.Loop().OnIdle = nullptr;
        vcl::SetModalDriver(&kit.Dialogs());
    }
    const SvBackend& B() const { return Screen->Backend(); }
    // The widget named so (a component name, or a button's caption) in the dialog on top.
    void Click(const char* name, int row = -1) {
        ASSERT_TRUE(B().SendClick(0, name, row, -1, -1)) << name;
    }
    void Type(const char* name, const std::string& text) {
        ASSERT_TRUE(B().SendKeys(0, name, text.data(), text.size())) << name;
    }
    void Key(int key) { ASSERT_TRUE(B().SendKey(0, "", key)); }

    vcl::TScreenForms* Screen = nullptr;
    testkit::TModuleKit kit;
    sorvane::TRelForm* form = nullptr;
    std::vector<std::function<void()>> Steps;
    std::size_t Step = 0;
};

TEST_F(ScreenDialog, APersonClassifiesWithClicksAndKeys) {
    int ticks = 0;
    win::TTimer timer(kit.Loop());
    timer.SetInterval(500);
    timer.OnTimer = [&](win::TTimer&) { ++ticks; };
    Steps = {
        [&] { Click("RESTRICTED"); },
        [&] { Click("clbRelTo", 0); },  // on the row's text: ticks it
        [&] { Click("clbRelTo", 1); },
        [&] { Type("eFilterRel", "char"); },
        [&] {
            ASSERT_EQ(form->clbRelTo->Items().Count(), 1);
            EXPECT_EQ(form->clbRelTo->Items().Strings(0), "CHARLIE");
            // A window timer fires while the dialog is open.
            kit.Advance(1200);
            // At 500 ms intervals, 1200 ms cover the ticks at 500 and 1000; a tick from time spent
            // before would just add to that.
            EXPECT_GE(ticks, 2);
            Key(13);  // Enter: Apply classification
        },
    };
    form->setRelFormFromXJSONStr(R"({"class": "P"})");
    ASSERT_EQ(form->ShowModal(), vcl::mrOk);
    EXPECT_EQ(Step, Steps.size());
    // Filtering on "char" left only CHARLIE in the list, yet the marking holds A and B: ticks on
    // rows the filter hides still count, and CHARLIE itself was not ticked.
    EXPECT_EQ(form->xMarkingStr, R"({"org": "ACME", "class": "R", "rel": ["A", "B"]})");
}

TEST_F(ScreenDialog, AReviewDateOfTodayIsRefusedInANestedBoxAndEscCancels) {
    Steps = {
        [&] { Key(13); },
        [&] {
            // The warning box on top of the dialog.
            vcl::TForm* box = vcl::Screen().ActiveForm();
            ASSERT_NE(box, nullptr);
            EXPECT_NE(box, form);
            EXPECT_EQ(box->DialogText(), "The review date must be in the future.");
            Click("OK");
        },
        [&] {
            EXPECT_TRUE(form->Visible());
            // The refusal has to leave the result at mrNone, since any other value would end the
            // modal loop before Esc is pressed.
            EXPECT_EQ(form->ModalResult(), vcl::mrNone);
            Key(27);
        },
    };
    // The pieces join to a JSON object with class R and today's date as "rev"; today is the latest
    // date that still fails the check for a future one.
    form->setRelFormFromXJSONStr(R"({"class": "R", "rev": ")" + Today() + R"("})");
    form->ShowDates(true);
    EXPECT_EQ(form->ShowModal(), vcl::mrCancel);
    form->ShowDates(false);
    EXPECT_EQ(Step, Steps.size());
}

}  // namespace
