// The paragraph-marking settings: the user-data file and the document's property as the
// watcher loads them when the person moves between documents, the short display form,
// and the settings dialog as a person uses it.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/JsonUtils.h"
#include "office/tests/WordParaFixture.h"
#include "platform/rtl/Files.h"

namespace {

using namespace paratest;

constexpr const char* Settings = "SorvaneParaMarkSettings";
constexpr const char* SettingsDialog = "Paragraph Marking Settings";

// Runs the settings code through the add-in's own paths: a document switch followed by a watcher
// tick loads the settings, and the settings command with an answered dialog changes them. Results
// are read back from the user file, the document's property, the global settings and the labels.
class TParaSettings : public ParaFixture {
  protected:
    // Makes doc the active document and lets the watcher tick once.
    void SwitchTo(TWordDocument& doc) {
        // Activating alone loads nothing; the settings are read when the watcher notices the
        // change, so the clock has to move on afterwards.
        Driver.Activate(doc);
        kit.Advance(400);
    }
    // Reads the file from disk on each call, so a test sees what was really saved. The caller owns
    // the object.
    std::unique_ptr<rtl::TJSONObject> UserData() const {
        return sorvane::LoadJsonFile(kit.UserDataFile());
    }
    static std::string Member(const rtl::TJSONObject& obj, const char* name) {
        const rtl::TJSONValue* v = sorvane::JsonGetValue(&obj, name);
        return v ? v->ToJSON() : "<none>";
    }
    // The settings command with the dialog answered by respond.
    void Settle(vcl::TDialogResponder respond) {
        // The answer has to be in place before the command runs, because the command opens the
        // dialog itself.
        kit.Dialogs().Expect(SettingsDialog, std::move(respond));
        host->ParaMarkSettingsClick(nullptr, nullptr);
    }
};

// What the user file's member and the document's property hold -> the three settings,
// starting from labels off and the generic release display.
TEST_F(TParaSettings, UserFileAndPropertyAsOneTable) {
    // The user file is applied first and the property over it. A value that is missing or not
    // understood leaves the earlier one, so a property naming just releaseDisplay changes that and
    // nothing else.
    struct {
        const char* what;
        std::optional<std::string> userMember;  // nullopt: no user file at all
        std::string property;                   // "" for none
        bool show;
        sorvane::TParaMarkReleaseDisplay release;
        std::string effective;
    } const rows[] = {
        {"neither", "{}", "", false, sorvane::prdGeneric, D},
        {"the user file", R"({"showLabel":true,"releaseDisplay":"actual"})", "", true,
         sorvane::prdActual, D},
        {"no releaseDisplay, showLabel as the string TRUE", R"({"showLabel":"TRUE"})", "", true,
         sorvane::prdGeneric, D},
        {"showLabel of another word, a release word in other case",
         R"({"showLabel":"yes","releaseDisplay":"Actual"})", "", false, sorvane::prdGeneric, D},
        {"no user file", std::nullopt, "", false, sorvane::prdGeneric, D},
        {"the property over the user file", R"({"showLabel":false,"releaseDisplay":"none"})",
         R"({"showLabel":true,"releaseDisplay":"actual","defaultMarking":{"class":"C","rel":["B"]}})",
         true, sorvane::prdActual, R"({"class":"C","rel":["B"]})"},
        {"a property that is no JSON", R"({"showLabel":true,"releaseDisplay":"none"})", "{not json",
         true, sorvane::prdNone, D},
        {"a property that is an array", R"({"showLabel":true})", "[1]", true, sorvane::prdGeneric,
         D},
        {"a defaultMarking string counts as none", "{}",
         R"({"releaseDisplay":"none","defaultMarking":"{\"class\":\"C\"}"})", false,
         sorvane::prdNone, D},
        {"a default with other characters comes back in escapes", "{}",
         R"({"defaultMarking":{"class":"C","org":"Zoë"}})", false, sorvane::prdGeneric,
         R"({"class":"C","org":"Zo\u00EB"})"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.userMember)
            kit.WriteUserData(R"({"ECC":{"myCert":""},"paragraphMarking":)" + *row.userMember +
                              "}");
        else
            kit.RemoveUserData();
        // A new document for each row makes the watcher see a change and load again.
        TWordDocument& doc = NewDoc("Alpha");
        if (!row.property.empty()) sorvane::WriteCustomDocProperty(&doc, Settings, row.property);
        sorvane::ParaMarkShowLabel = false;
        sorvane::ParaMarkReleaseDisplay = sorvane::prdGeneric;
        // If this value came through, a row would report class C. Rows without a default of their
        // own expect D, so loading has to reset the old document's default.
        sorvane::ParaMarkDocDefault = R"({"class":"C"})";  // the previous document's

        SwitchTo(doc);

        EXPECT_EQ(sorvane::ParaMarkShowLabel, row.show);
        EXPECT_EQ(sorvane::ParaMarkReleaseDisplay, row.release);
        EXPECT_EQ(host->EffectiveParaMarkDefault(), row.effective);
    }
    // Unreadable properties are passed over quietly: none of the rows, not even "{not json", may
    // report an error.
    EXPECT_EQ(Errors(), std::vector<std::string>{});
}

TEST_F(TParaSettings, TheWatcherReloadsWhenTheDocumentChangesOnly) {
    TWordDocument& own = NewDoc("Own default");
    sorvane::WriteCustomDocProperty(
        &own, Settings,
        R"({"showLabel":true,"releaseDisplay":"actual","defaultMarking":{"class":"C"}})");
    TWordDocument& plain = NewDoc("Plain");

    SwitchTo(own);
    EXPECT_EQ(host->EffectiveParaMarkDefault(), R"({"class":"C"})");
    SwitchTo(plain);
    // Nothing in this document names a default, so the admin default returns and the class C of
    // the document before is gone.
    EXPECT_EQ(host->EffectiveParaMarkDefault(), D);

    // While the Name stays, neither place is read again.
    kit.WriteUserData(
        R"({"ECC":{"myCert":""},"paragraphMarking":{"showLabel":false,"releaseDisplay":"none"}})");
    // This is five times the step SwitchTo uses, so the watcher has ticked, yet the file just
    // written has not been taken up.
    kit.Advance(2000);
    EXPECT_TRUE(sorvane::ParaMarkShowLabel);
    EXPECT_EQ(sorvane::ParaMarkReleaseDisplay, sorvane::prdActual);

    SwitchTo(own);
    EXPECT_TRUE(sorvane::ParaMarkShowLabel);  // the property wins
    EXPECT_EQ(host->EffectiveParaMarkDefault(), R"({"class":"C"})");
    SwitchTo(plain);
    // Only the return to this document reads the user file again, and without a property its new
    // values count.
    EXPECT_FALSE(sorvane::ParaMarkShowLabel);
    EXPECT_EQ(sorvane::ParaMarkReleaseDisplay, sorvane::prdNone);
}

TEST_F(TParaSettings, TheShortDisplayForm) {
    const std::string none = "(no document override - use the admin default)";
    sorvane::ParaMarkReleaseDisplay = sorvane::prdNone;  // codes shown all the same
    // A missing, unparsable or non-object marking gives the same text as having no override, so
    // the dialog can show it without an error.
    const std::pair<std::string, std::string> cases[] = {
        {"", none},
        {R"({"class":"S"})", "(S)"},
        {R"({"class":"S","rel":[]})", "(S)"},
        {R"({"class":"R","rel":["A","B"]})", "(R-A,B)"},
        {"not json", none},
        {"[]", none},
    };
    for (const auto& [marking, text] : cases)
        EXPECT_EQ(host->FormatMarkingForDisplay(marking), text) << marking;
}

TEST_F(TParaSettings, NoneStoresItAndRemovesEveryLabel) {
    TWordDocument& doc = NewDoc("Alpha\rBeta\rGamma");
    SwitchTo(doc);
    // The middle paragraph stays unmarked, to show later that the clean-up of labels does not
    // touch the marks around it.
    Mark(doc, 1, C);
    Mark(doc, 3, D);
    ASSERT_EQ(Labels(doc), (std::vector<std::string>{"(C-A,B)", "(R-A)"}));

    Settle([this](vcl::TDialogUser& u) {
        EXPECT_EQ(u.Control("DefaultMarkingValue").Caption(), "(R-A) (admin default)");
        // Meanwhile another Office process saves its own member.
        auto other = UserData();
        sorvane::JsonSetStr(*other, "lastTemplate", "Memo");
        sorvane::SaveJsonFile(other.get(), kit.UserDataFile(), nullptr, false);
        // Entry 0 is None, which stores showLabel false together with the release display "none".
        u.Select("ReleaseDisplay", 0);
        u.Click("OK");
    });

    const auto data = UserData();
    const rtl::TJSONObject* stored = sorvane::JsonGetObject(data.get(), "paragraphMarking");
    EXPECT_EQ(Member(*stored, "showLabel"), "false");
    EXPECT_EQ(Member(*stored, "releaseDisplay"), R"("none")");
    EXPECT_EQ(Member(*data, "lastTemplate"), R"("Memo")");
    // No default was chosen, so the property has no defaultMarking and later changes of the admin
    // default still reach this document.
    EXPECT_EQ(Property(doc, Settings), R"({"showLabel":false,"releaseDisplay":"none"})");
    EXPECT_EQ(Labels(doc), std::vector<std::string>{});
    // The labels are gone, but both marks and their markings stay, so the labels can be drawn
    // again later.
    EXPECT_EQ(LiveBookmarks(doc), 2u);
    EXPECT_EQ(Picture(doc), "C/A,B|-|R/A");
    EXPECT_EQ(ProgressShows, 1);
}

TEST_F(TParaSettings, ChoosingOnlyTheDefaultRedrawsNothing) {
    TWordDocument& doc = NewDoc("Alpha");
    SwitchTo(doc);
    Mark(doc, 1, D);
    kit.Dialogs().Expect(SettingsDialog, [this](vcl::TDialogUser& u) {
        // The answer for the inner dialog is added while the outer one is open, and before the
        // click on Choose that opens it.
        kit.Dialogs().Expect(ClassificationDialog, [](vcl::TDialogUser& c) {
            c.Select("rgClassifications", "CONFIDENTIAL");
            c.Click("Apply classification");
        });
        u.Click("Choose");
        // A chosen default is shown without the "(admin default)" addition. Only the class was
        // selected; release A is still there.
        EXPECT_EQ(u.Control("DefaultMarkingValue").Caption(), "(C-A)");
        u.Click("OK");
    });
    host->ParaMarkSettingsClick(nullptr, nullptr);

    EXPECT_EQ(kit.Dialogs().Shown(),
              (std::vector<std::string>{SettingsDialog, ClassificationDialog}));
    // Existing marks do not depend on the default, so no redraw starts and the label on the page
    // stays (R-A).
    EXPECT_EQ(ProgressShows, 0);
    EXPECT_EQ(Labels(doc), std::vector<std::string>{"(R-A)"});
    EXPECT_EQ(sorvane::TRelForm::xClassFromXJSONStr(host->EffectiveParaMarkDefault()), "C");
    EXPECT_EQ(
        Property(doc, Settings),
        R"({"showLabel":true,"releaseDisplay":"actual","defaultMarking":{"org":"ACME","class":"C","rel":["A"]}})");
}

TEST_F(TParaSettings, AReleaseDisplayChangedWhileLabelsStayOffRedrawsNothing) {
    TWordDocument& doc = NewDoc("Alpha");
    // Labels off together with "actual" is a pair that the dialog cannot show as such: it opens
    // with None.
    sorvane::WriteCustomDocProperty(&doc, Settings,
                                    R"({"showLabel":false,"releaseDisplay":"actual"})");
    SwitchTo(doc);
    Mark(doc, 1, D);
    ASSERT_EQ(Labels(doc), std::vector<std::string>{});

    Settle([](vcl::TDialogUser& u) { u.Click("OK"); });  // None stays chosen

    // OK turns "actual" into "none" in the settings and the property, but no label was visible
    // before or after, so there is nothing to redraw.
    EXPECT_EQ(sorvane::ParaMarkReleaseDisplay, sorvane::prdNone);
    EXPECT_EQ(Property(doc, Settings), R"({"showLabel":false,"releaseDisplay":"none"})");
    EXPECT_EQ(ProgressShows, 0);
}

TEST_F(TParaSettings, CancelWritesNothing) {
    TWordDocument& doc = NewDoc("Alpha");
    SwitchTo(doc);
    // Comparing the raw bytes also catches a rewrite that keeps the values and changes only the
    // layout of the file.
    const std::string before = rtl::ReadFileBytes(kit.UserDataFile());
    Settle([](vcl::TDialogUser& u) {
        // Something is changed first, so that Cancel really has a choice to throw away.
        u.Select("ReleaseDisplay", 0);
        u.Click("Cancel");
    });
    EXPECT_EQ(rtl::ReadFileBytes(kit.UserDataFile()), before);
    EXPECT_EQ(Property(doc, Settings), "");
    EXPECT_TRUE(sorvane::ParaMarkShowLabel);
}

TEST_F(TParaSettings, ALockedUserFileReachesTheCallerAndLeavesTheDocumentAlone) {
    TWordDocument& doc = NewDoc("Alpha");
    SwitchTo(doc);
    Mark(doc, 1, D);
    // Held until the end of the test, so the save behind OK cannot get the lock.
    const sorvane::TFileUpdateLock held(kit.UserDataFile());  // another process saves
    kit.Dialogs().Expect(SettingsDialog, [](vcl::TDialogUser& u) {
        u.Select("ReleaseDisplay", 0);
        u.Click("OK");
    });
    const std::string error =
        omtest::ErrorOf([this] { host->ParaMarkSettingsClick(nullptr, nullptr); });
    // The error leaves the command instead of being swallowed, and its text names the lock.
    EXPECT_NE(error.find("lock"), std::string::npos) << error;
    // The user file is saved before the document is touched, so a failure there leaves the
    // property unwritten and the labels as they were.
    EXPECT_EQ(Property(doc, Settings), "");
    EXPECT_EQ(Labels(doc), std::vector<std::string>{"(R-A)"});
}

// The property is ASCII: a default with other characters is stored in \u escapes that a
// JSON reader of its own turns back into them.
TEST_F(TParaSettings, APropertyWithOtherCharactersReadsBackElsewhere) {
    TWordDocument& doc = NewDoc("Alpha");
    // The property is put in with plain UTF-8 characters; OK without any change is enough to have
    // it written again in escapes.
    sorvane::WriteCustomDocProperty(
        &doc, Settings, R"({"showLabel":true,"defaultMarking":{"class":"C","org":"Zoë Ünal €"}})");
    SwitchTo(doc);
    Settle([](vcl::TDialogUser& u) { u.Click("OK"); });

    const std::string text = Property(doc, Settings);
    // The cast is needed because char may be signed: a byte of 0x80 or more would then be negative
    // and pass the comparison.
    for (const char c : text) EXPECT_LT(static_cast<unsigned char>(c), 0x80u) << text;
    EXPECT_NE(text.find(R"(\u00EB)"), std::string::npos) << text;
    // rfind with position 0 tests for a prefix. The stored property had no releaseDisplay; the
    // rewritten one holds the value in force.
    EXPECT_EQ(text.rfind(R"({"showLabel":true,"releaseDisplay":"actual","defaultMarking":)", 0), 0u)
        << text;

    const std::string file = kit.ScratchPath("property.json");
    rtl::WriteFileAtomic(file, text);
    int status = 0;
    // A separate JSON reader is used so that writer and reader cannot share the same mistake about
    // escapes.
    const std::string out = omtest::RunCommand(
        "/usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))"
        "[\"defaultMarking\"][\"org\"])' " +
            file,
        status);
    EXPECT_EQ(status, 0);
    // The line break at the end comes from Python's print, not from the property.
    EXPECT_EQ(out, "Zoë Ünal €\n");
}

}  // namespace
