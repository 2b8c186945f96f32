// Quick select through the module: the ten slots filled from the user's list in the
// user-data file or the administrator's, an entry applied to the current document, the
// manager dialog on a real user-data file, and Word's popup filled from the slots as
// Word's host fills it.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/JsonUtils.h"
#include "core/Sorvane_IMPL.h"
#include "dialogs/ReleaseForm.h"
#include "dialogs/WordProperties.h"
#include "dialogs/WordQuickSelectPopup.h"
#include "platform/rtl/Files.h"
#include "platform/vcl/Desktop.h"
#include "platform/vcl/ModalDriver.h"
#include "platform/vcl/StdCtrls.h"
#include "testkit/ModuleKit.h"

namespace {

using namespace sorvane;
using vcl::TDialogUser;
using Lines = std::vector<std::string>;

// U's icon has no stamp, R has none configured, C's is the red stamp; one category.
const char* const Configuration = R"({
  "version_control": { "versionNumber": "3.1", "date": "2025-06-01" },
  "sorvane_control": { "propertyKeyName": "SorvaneMarking", "originator": "ACME" },
  "classifications": [
    { "real": "UNCLASSIFIED", "class": "U", "color": "clGreen", "class-level": 10, "icon": "stamp-u",
      "enabled": true },
    { "real": "RESTRICTED", "class": "R", "color": "clRed", "class-level": 20, "enabled": true },
    { "real": "CONFIDENTIAL", "class": "C", "color": "clRed", "class-level": 30, "icon": "red",
      "enabled": true }
  ],
  "classification_formatting": { "afterClassification": " " },
  "quickSelect": [ { "display": "Admin R", "title": "Restricted", "descr": "For the admin",
                     "icon": "amber", "marking": { "class": "R", "rel": ["A"] } } ],
  "release_markings": [ { "real": "ALPHA", "rel": "A" }, { "real": "BRAVO", "rel": "B" } ],
  "release_groups": [],
  "categories": [ { "real": "EXERCISE", "cat": "EX" } ],
  "review_control": { "defaultReviewDays": 30, "writeReviewDate": true },
  "outlook_control": { "banned_filetypes": [".exe"] }, "word_document_control": {},
  "excel_control": {}, "powerPoint_control": {}, "crypto_control": {}
})";

const char* const ClassificationDialog = "Sorvane - Classification";

// The argument is spliced in as raw JSON, not as a quoted string, so a case can make the member an
// array, null or a list of mixed elements. Passing "null" gives "quickSelect":null, which is still
// a readable file.
std::string UserData(const std::string& quickSelect) {
    return R"({"categories":[],"templates":[],"keywords":[],"font":{"size":10},"quickSelect":)" +
           quickSelect + R"(,"ECC":{"myCert":""}})";
}

// Reads slots 1 to 10 through the global AddInModule, so a module must be attached first. Hidden
// slots are not just skipped: each must equal a default-constructed slot, which catches a caption
// or marking left behind by an earlier load. The result is packed, so an index in the vector is
// not a slot number once a hidden slot lies before it.
std::vector<TQuickSelectSlot> VisibleSlots() {
    std::vector<TQuickSelectSlot> slots;
    for (int n = 1; n <= 10; ++n) {
        const TQuickSelectSlot slot = AddInModule->QuickSelectSlot(n);
        if (slot.Visible)
            slots.push_back(slot);
        else
            EXPECT_EQ(slot, TQuickSelectSlot{}) << n;
    }
    return slots;
}

// The pointers are borrowed from the kit and stay null until Start, or a test that does its own
// start-up, has attached the module.
class QuickSelect : public ::testing::Test {
  protected:
    // The configuration and the user data must be in place before FinishStartup, because the slots
    // are first loaded there. The ribbon callback is set before it too, so refreshes during
    // start-up are counted and tests must compare with a count taken beforehand. ASSERT_NE returns
    // only from Start, not from the calling test.
    void Start(const std::string& quickSelect = "[]") {
        kit.InstallConfiguration(Configuration);
        module = &kit.Attach(ohaWord);
        kit.WriteUserData(UserData(quickSelect));
        module->SetOnNativeRibbonInvalidate([this](vcl::TObject*) { ++ribbonRefreshes; });
        kit.FinishStartup();
        host = kit.Host();
        ASSERT_NE(RelForm, nullptr);
    }
    // The log lines written since the last call.
    Lines NewLog() {
        // seenLog is the number of lines already handed out and so the index of the first new one:
        // with 3 seen and 5 in the log, the last 2 are returned. This relies on the log only
        // growing between calls.
        const Lines all = kit.LogTexts();
        Lines fresh(all.begin() + static_cast<std::ptrdiff_t>(seenLog), all.end());
        seenLog = all.size();
        return fresh;
    }

    testkit::TModuleKit kit;
    TAddInModule* module = nullptr;
    testkit::TFakeHost* host = nullptr;
    int ribbonRefreshes = 0;
    std::size_t seenLog = 0;
};

// Builds the expected value of a visible slot. The braces follow the member order of
// TQuickSelectSlot, where the icon comes last, while the parameters take the icon third; keep the
// two orders apart when adding an argument.
TQuickSelectSlot Slot(std::string caption, std::string marking, std::string icon = "",
                      std::string tip = "", std::string super = "") {
    return {true,           std::move(caption), std::move(marking),
            std::move(tip), std::move(super),   std::move(icon)};
}

// One module goes through the cases in turn: each rewrites the user-data file, reloads the slots
// and compares them, the new log lines, and the two notifications, to the host and to the ribbon.
TEST_F(QuickSelect, TheSlotsComeFromTheUsersListElseTheAdministrators) {
    Start();
    // Two more entries than there are slots. The comma goes before each element but the first, so
    // the text starts [{"display":"E1", and ends with E12; E11 and E12 must be dropped without a
    // log line.
    std::string twelve = "[";
    for (int i = 1; i <= 12; ++i)
        twelve += (i > 1 ? "," : "") + std::string(R"({"display":"E)") + std::to_string(i) +
                  R"(","marking":{"class":"R"}})";
    twelve += "]";
    std::vector<TQuickSelectSlot> firstTen;
    for (int i = 1; i <= 10; ++i)
        firstTen.push_back(Slot("E" + std::to_string(i), R"({"class":"R"})"));

    // The administrator's entry as a slot: title becomes the tip, descr the longer tip, and the
    // icon "amber" gains the prefix "Stamp_". The marking is kept as compact JSON with its keys in
    // the configured order.
    const TQuickSelectSlot admin = Slot("Admin R", R"({"class":"R","rel":["A"]})", "Stamp_amber",
                                        "Restricted", "For the admin");
    struct TCase {
        const char* Name;
        std::string List;  // the user's quickSelect member
        std::vector<TQuickSelectSlot> Slots;
        Lines Log;
    };
    // Only a missing or empty list falls back to the administrator's; one with unusable elements,
    // such as ["R"], does not. A marking may be an object or a JSON text, but the text form
    // inherits no icon from its class: C as an object gives "Stamp_red", C as text gives none. A
    // named icon keeps its spelling, so "BLUE" gives "Stamp_BLUE".
    const TCase cases[] = {
        {"twelve objects fill slots 1 to 10", twelve, firstTen, {}},
        {"an empty list takes the administrator's", "[]", {admin}, {}},
        {"no list at all takes the administrator's", "null", {admin}, {}},
        {"a list holding only a string shows nothing", R"(["R"])", {}, {}},
        {"elements that are no objects use no slot",
         R"(["x", {"display":"A","marking":{"class":"R"}}, 5, null, {"display":"B","marking":"{\"class\":\"C\"}"}])",
         {Slot("A", R"({"class":"R"})"), Slot("B", R"({"class":"C"})")},
         {}},
        {"U with release codes loses them and says so",
         R"([{"display":"Open","title":"t","descr":"d","marking":{"class":"U","rel":["A","B"]}}])",
         {Slot("Open", R"({"class":"U","rel":[]})", "", "t", "d")},
         {"WARNING - Quick Select \"Open\": the release of a P/U marking is ignored"}},
        {"no icon and class C: C's icon, whose stamp exists",
         R"([{"display":"C","marking":{"class":"C"}}])",
         {Slot("C", R"({"class":"C"})", "Stamp_red")},
         {}},
        {"a named icon, found without regard to case",
         R"([{"display":"C","icon":"BLUE","marking":{"class":"C"}}])",
         {Slot("C", R"({"class":"C"})", "Stamp_BLUE")},
         {}},
        {"an icon name that is a path names nothing",
         R"([{"display":"C","icon":"../../x","marking":{"class":"C"}},)"
         R"({"display":"D","icon":"../quickselect/STAMP_RED.png","marking":{"class":"C"}}])",
         {Slot("C", R"({"class":"C"})"), Slot("D", R"({"class":"C"})")},
         {}},
        {"a marking given as text and no icon has no icon",
         R"([{"display":"T","marking":"{\"class\":\"C\"}"}])",
         {Slot("T", R"({"class":"C"})")},
         {}},
    };
    // The cases share the module, so their order adds a check: after ten filled slots, the
    // administrator's single entry must leave the other nine in their default state.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        kit.WriteUserData(UserData(c.List));
        // Throws away the lines logged so far, so that the comparison below sees only what this
        // reload writes.
        NewLog();
        // Start-up and the earlier cases have already raised both counters, so only the difference
        // tells about this reload.
        const int loaded = host->QuickSelectLoadedCalls;
        const int refreshes = ribbonRefreshes;
        module->LoadQuickSelectButtons();
        EXPECT_EQ(VisibleSlots(), c.Slots);
        EXPECT_EQ(NewLog(), c.Log);
        // Exactly one call to the host per reload, even when no slot ends up visible; a host that
        // redraws on this call would otherwise keep showing old entries.
        EXPECT_EQ(host->QuickSelectLoadedCalls, loaded + 1);
        EXPECT_EQ(ribbonRefreshes, refreshes + 1);
    }
}

// Start is not used here, because the file must already be unreadable and a slot already filled
// when start-up first loads the list.
TEST_F(QuickSelect, AUserDataFileThatCannotBeReadKeepsNoSlotAndTheConfigurationStillLoads) {
    kit.InstallConfiguration(Configuration);
    module = &kit.Attach(ohaWord);
    // The two keys differ only in case, which the reader counts as a duplicate. The file is
    // otherwise well-formed JSON, and the error names the second spelling.
    const std::string broken = R"({"quickSelect":[],"QuickSelect":[]})";
    kit.WriteUserData(broken);
    // A leftover planted before the load. It must be gone afterwards, so a failing load has to
    // clear the slots and not merely leave them alone.
    QuickSelectSlots[1] = Slot("old", "{}");
    kit.FinishStartup();
    EXPECT_EQ(VisibleSlots(), std::vector<TQuickSelectSlot>{});
    const std::string error = "Duplicate JSON key \"QuickSelect\" at $.";
    const std::string line = "ERROR - could not populate user Quick Select entries: " + error;
    // The quick-select line is expected twice and the line for the whole configuration once, in
    // this order, with the same error text in each.
    EXPECT_EQ(kit.LogTexts(),
              (Lines{line, line, "ERROR - loading the configuration failed: " + error}));
    // What comes after the quick-select section is there.
    EXPECT_EQ(BannedFileTypes, Lines{".EXE"});
    // Both configured release markings, ALPHA and BRAVO, reached the dialog although the user's
    // file failed.
    EXPECT_EQ(RelForm->RelTo->Count(), 2);
    // The manager cannot open either; the caller reports it.
    EXPECT_THROW(module->ManageQuickSelectClick(RelForm), rtl::Exception);
    // Neither the failed load nor the failed manager call may rewrite the file, or the user would
    // lose what it still holds.
    EXPECT_EQ(rtl::ReadFileBytes(kit.UserDataFile()), broken);
}

// Clicks slots directly and looks at what reaches the host. The entry supplies class and releases,
// while the category and the review date come from the current marking.
TEST_F(QuickSelect, AnEntryIsAppliedOverTheCurrentMarkingOnlyWhenTheDialogKeepsItsClass) {
    // The five entries land in slots 1 to 5, the numbers the cases use. The text "not json" is
    // accepted when the slots are loaded and refused only when slot 4 is clicked.
    Start(R"([{"display":"R-A","marking":{"class":"R","rel":["A"]}},)"
          R"({"display":"S","marking":{"class":"S"}},)"
          R"({"display":"r","marking":{"class":"r","rel":["B"]}},)"
          R"({"display":"bad","marking":"not json"},)"
          R"({"display":"none","marking":{"rel":["A"]}}])");
    // Merged with slot 1 this gives class R and release A from the entry, category EX and review
    // date 2031-05-01 from here, and the configured originator ACME in place of HQ.
    const std::string current = R"({"org":"HQ","class":"C","cat":["EX"],"rev":"2031-05-01"})";
    const std::string refused = "ERROR - Quick Select: the marking could not be applied: ";
    struct TCase {
        const char* Name;
        int Slot;
        std::string Current;
        bool Ready;
        std::string Applied;  // the marking the host gets; '' for none
        Lines Log;
    } const cases[] = {
        {"R with one code onto C with a category and a review date",
         1,
         current,
         true,
         R"({"org": "ACME", "class": "R", "rel": ["A"], "cat": ["EX"], "rev": "2031-05-01"})",
         {}},
        {"a class the configuration lacks",
         2,
         current,
         true,
         "",
         {refused + "the classification \"S\" is not configured"}},
        {"the class without regard to case",
         3,
         current,
         true,
         R"({"org": "ACME", "class": "R", "rel": ["B"], "cat": ["EX"], "rev": "2031-05-01"})",
         {}},
        {"a marking that is no JSON",
         4,
         current,
         true,
         "",
         {refused + "Invalid JSON: quick select marking."}},
        {"a marking without class",
         5,
         current,
         true,
         "",
         {refused + "the marking names no classification"}},
        {"an unreadable current marking counts as empty",
         1,
         "{oops",
         true,
         R"({"org": "ACME", "class": "R", "rel": ["A"]})",
         {}},
        {"a host that is not ready sees nothing", 1, current, false, "", {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The host, the application name and the log are set anew for each case, since a click may
        // change them and the next case would then start from the wrong marking.
        host->Marking = c.Current;
        host->Ready = c.Ready;
        host->Applied.clear();
        ClassificationFormat.app = "";
        NewLog();
        const std::size_t toasts = kit.Toasts().size();
        module->QuickSelectSlotClick(c.Slot);
        // An empty Applied member stands for no call to the host at all, which is not the same as
        // one call with an empty marking.
        EXPECT_EQ(host->Applied, c.Applied.empty() ? Lines{} : Lines{c.Applied});
        EXPECT_EQ(NewLog(), c.Log);
        // An ERROR line is also a notification.
        EXPECT_EQ(kit.Toasts().size(), toasts + c.Log.size());
        // The application name is set for refused entries as well, so it cannot serve as a sign
        // that a marking was applied. For the host that is not ready the value is left unchecked.
        if (c.Ready) {
            EXPECT_EQ(ClassificationFormat.app, "Word");
        }
    }
    // Applying a slot does not record its marking as the last one, unlike applying from the
    // classification dialog.
    EXPECT_EQ(LastXMarkingStr, "");
}

// The person's way to the manager: the classify button, then "Manage Quick Select...".
class QuickSelectManagement : public QuickSelect {
  protected:
    // Both responders are queued before the button is clicked, because the click runs the dialogs
    // to their end before it returns. The manager opens inside the first responder, on top of the
    // classification dialog, which is then cancelled so that nothing reaches the host.
    void OpenManager(const vcl::TDialogResponder& manager) {
        kit.Dialogs().Expect(ClassificationDialog, [](TDialogUser& u) {
            u.Click("Manage Quick Select...");
            u.Click("Cancel");
        });
        kit.Dialogs().Expect("Manage Quick Select", manager);
        module->ClassifyButtonClick(module, nullptr);
        // Zero pending shows that the manager really opened; without this check its responder, and
        // the expectations inside it, could be passed over unnoticed.
        EXPECT_EQ(kit.Dialogs().Pending(), 0u);
        EXPECT_EQ(host->Applied, Lines{});
    }
    // The person adds the dialog's classification as an entry.
    void AddCurrent(TDialogUser& u, const std::string& display, const std::string& icon) {
        // Queued before the click on "Add Current", which opens this dialog and returns only once
        // it is closed.
        kit.Dialogs().Expect("Add Current Classification", [=](TDialogUser& e) {
            e.Type("Display", display);
            e.Select("Icon", icon);
            e.Click("OK");
        });
        u.Click("Add Current");
    }
};

// Traces the list through the manager: [Admin R], then [Conf, Admin R] after adding and moving up,
// then [Conf, Second] after the edit. Scratch is added and deleted again, so two entries are
// stored.
TEST_F(QuickSelectManagement, OkStoresTheEntriesInOrderBesideWhatAnotherWriterAddedMeanwhile) {
    Start();
    host->Marking = R"({"class":"C","cat":["EX"]})";
    OpenManager([&](TDialogUser& u) {
        // The user's list is empty: the administrator's entries are offered.
        const auto& list = dynamic_cast<const vcl::TListBox&>(u.Control("Entries"));
        ASSERT_EQ(list.Count(), 1);
        EXPECT_EQ(list.Items().Strings(0), "Admin R");
        // The offered defaults come from the level selected in the classification dialog, here C:
        // its name as the display text and its configured icon "red".
        kit.Dialogs().Expect("Add Current Classification", [](TDialogUser& e) {
            EXPECT_EQ(e.Control("Display").Text(), "CONFIDENTIAL");
            EXPECT_EQ(e.Control("Icon").Text(), "red");
            e.Type("Display", "Conf");
            e.Click("OK");
        });
        u.Click("Add Current");
        // No entry is selected first: the one just added is the current one, so Conf moves above
        // Admin R. Delete further down depends on the same behaviour to remove Scratch.
        u.Click("Move Up");
        kit.Dialogs().Expect("Edit Quick Select Entry", [](TDialogUser& e) {
            EXPECT_EQ(e.Control("Display").Text(), "Admin R");
            e.Type("Display", "Second");
            e.Select("Icon", "teal");
            e.Click("OK");
        });
        // Needed because Conf is still the selected entry after the move.
        u.Select("Entries", "Admin R");
        u.Click("Edit...");
        AddCurrent(u, "Scratch", "navy");
        u.Click("Delete");
        // Another process saves its own member meanwhile.
        const auto data = LoadUserData();
        // A copy from before the change; SaveUserData receives it together with the changed data,
        // so it must be taken before the member is set.
        const auto base = CloneJsonValue(data.get());
        JsonSetValue(*data, "paragraphMarking",
                     ParseJsonObject(R"({"showLabel":true,"releaseDisplay":"none"})", "test"));
        SaveUserData(data.get(), base->AsObject());
        // The manager opened before paragraphMarking was written. Storing its own earlier picture
        // of the file would drop that member, so only quickSelect may be replaced.
        u.Click("OK");
    });

    const auto stored = LoadUserData();
    // An edit sets display, title, descr and icon but leaves the marking alone: Second still has
    // the administrator's class R and release A, without an originator. The added entry carries
    // the dialog's full marking, including ACME and the empty release list.
    EXPECT_EQ(JsonGetValue(stored.get(), "quickSelect")->ToJSON(),
              R"([{"display":"Conf","title":"Conf","descr":"Conf","icon":"red",)"
              R"("marking":{"org":"ACME","class":"C","rel":[],"cat":["EX"]}},)"
              R"({"marking":{"class":"R","rel":["A"]},"display":"Second","title":"Second",)"
              R"("descr":"Second","icon":"teal"}])");
    EXPECT_EQ(JsonGetObject(stored.get(), "paragraphMarking")->ToJSON(),
              R"({"showLabel":true,"releaseDisplay":"none"})");
    // The slots follow the stored list.
    const std::vector<TQuickSelectSlot> slots = VisibleSlots();
    // Stops the test here if the count is wrong, since the lines below index the vector.
    ASSERT_EQ(slots.size(), 2u);
    EXPECT_EQ(slots[0].Caption, "Conf");
    EXPECT_EQ(slots[0].IconRes, "Stamp_red");
    EXPECT_EQ(slots[1].Caption, "Second");
    EXPECT_EQ(slots[1].IconRes, "Stamp_teal");
}

TEST_F(QuickSelectManagement, CancelLeavesTheFileByteForByte) {
    Start(R"([{"display":"Mine","icon":"green","marking":{"class":"U"}}])");
    // Comparing bytes rather than parsed content also catches a rewrite that changes nothing but
    // the formatting.
    const std::string before = rtl::ReadFileBytes(kit.UserDataFile());
    const std::vector<TQuickSelectSlot> slots = VisibleSlots();
    // An entry is added and moved before Cancel, so the manager has changes to discard.
    OpenManager([&](TDialogUser& u) {
        // The user's own list, not the administrator's.
        u.Select("Entries", "Mine");
        AddCurrent(u, "More", "blue");
        u.Click("Move Up");
        u.Click("Cancel");
    });
    EXPECT_EQ(rtl::ReadFileBytes(kit.UserDataFile()), before);
    EXPECT_EQ(VisibleSlots(), slots);
}

// Opens the manager through its click handler rather than through the button, with no level chosen
// in the dialog behind it.
TEST_F(QuickSelectManagement, WithoutASelectedLevelTheListCanStillBeEdited) {
    Start(
        R"([{"display":"One","marking":{"class":"U"}},{"display":"Two","marking":{"class":"R"}}])");
    // Index -1 means no row is selected, so there is no classification from which a default
    // marking could be made.
    RelForm->rgClassifications->SetItemIndex(-1);
    kit.Dialogs().Expect("Manage Quick Select", [&](TDialogUser& u) {
        kit.Dialogs().Expect("Add Current Classification", [](TDialogUser& e) {
            EXPECT_EQ(e.Control("Display").Text(), "");
            EXPECT_EQ(e.Control("Icon").Text(), "grey");
            e.Click("OK");
        });
        // Comes after OK in the add dialog. The failure is shown as a message and the manager
        // stays open, so the person can go on with the deletion below.
        kit.Dialogs().ExpectMessage(vcl::mtError, "Invalid JSON: default quick select marking.",
                                    vcl::mrOk);
        u.Click("Add Current");
        u.Select("Entries", "One");
        u.Click("Delete");
        u.Click("OK");
    });
    module->ManageQuickSelectClick(RelForm);
    const std::vector<TQuickSelectSlot> slots = VisibleSlots();
    // A count of one proves two things: One was deleted, and the failed add left no entry behind.
    ASSERT_EQ(slots.size(), 1u);
    EXPECT_EQ(slots[0].Caption, "Two");
}

// Repeats the filling done by the host on a popup of its own, then clicks an entry and compares
// what the callback delivers with the slot.
TEST_F(QuickSelect, TheSlotsFillWordsPopupAndAClickDeliversTheSlotsMarking) {
    Start(R"([{"display":"First","icon":"green","marking":{"class":"U"}},)"
          R"({"display":"Second","marking":{"class":"C","rel":["B"]}},)"
          R"({"display":"Third","icon":"../x","marking":{"class":"R"}}])");
    // As Word's host fills it whenever the slots are reloaded.
    TWordQuickSelectPopup popup(nullptr);
    std::vector<std::string> chosen;
    popup.OnQuickSelectChosen = [&](vcl::TObject*, const std::string& marking) {
        chosen.push_back(marking);
    };
    // Hiding and clearing come first, so that a refill starts from an empty popup instead of
    // adding to the previous entries.
    popup.Hide();
    popup.ClearEntries();
    popup.AddClassifyEntry();
    for (int n = 1; n <= 10; ++n) {
        const TQuickSelectSlot slot = module->QuickSelectSlot(n);
        if (!slot.Visible) continue;
        // The popup takes the bare icon name, so the six characters of the prefix are cut off:
        // "Stamp_green" becomes "green". A slot without an icon passes an empty name.
        const std::string icon = slot.IconRes.starts_with("Stamp_") ? slot.IconRes.substr(6) : "";
        popup.AddEntry(slot.Caption, slot.Marking, icon);
    }
    // The classify entry is not among these controls, so three slots give three. The assertion
    // also guards the access to index 2, the third button counted from zero.
    ASSERT_EQ(popup.QuickPanel()->ControlCount(), 3);
    const auto& third = dynamic_cast<const TQuickSelectButton&>(*popup.QuickPanel()->Controls(2));
    EXPECT_TRUE(third.Glyph().Empty());

    // The popup is placed by the cursor, so a fixed position makes the result independent of where
    // the real pointer is.
    vcl::Mouse().SetCursorPos(vcl::TPoint{900, 600});
    popup.ShowNearCursor();
    ASSERT_TRUE(popup.Visible());
    TDialogUser(popup).Click("Second");
    EXPECT_FALSE(popup.Visible());
    // One click delivers one marking, and it is the text of slot 2 unchanged; the popup does not
    // rebuild it.
    EXPECT_EQ(chosen, Lines{module->QuickSelectSlot(2).Marking});
    EXPECT_EQ(chosen[0], R"({"class":"C","rel":["B"]})");
}

}  // namespace
