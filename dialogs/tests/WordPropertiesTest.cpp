// The document-properties form as a person uses it: shown on a document whose built-in
// properties live in a property bag, answered through the scripted dialog driver, on
// the user-data file in the kit's roaming folder.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/JsonUtils.h"
#include "core/Sorvane_IMPL.h"
#include "dialogs/WordProperties.h"
#include "platform/rtl/Files.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/StdCtrls.h"
#include "testkit/ModuleKit.h"
#include "testkit/PropertyBagDispatch.h"

namespace {

using namespace sorvane;
using Lines = std::vector<std::string>;
using TWrites = std::vector<std::pair<std::int32_t, std::string>>;

const char* const FormCaption = "Document properties";
// Vectors compare by position, so the order counts. The form shows this list when the user-data
// file could not be read.
const Lines DesignedCategories = {"Document", "Decision Sheet", "Record", "Minutes", "Policy"};

// The reference cast throws std::bad_cast when the named control is not a combo box, which fails
// the test instead of giving an empty list.
Lines ItemsOf(vcl::TDialogUser& u, std::string_view box) {
    const auto& combo = dynamic_cast<const vcl::TComboBox&>(u.Control(box));
    Lines lines;
    for (int i = 0; i < combo.Items().Count(); ++i) lines.push_back(combo.Items().Strings(i));
    return lines;
}

std::string TextOf(vcl::TDialogUser& u, std::string_view control) {
    return u.Control(control).Text();
}

// A module attached to Word over a given user-data file, and a document to show the
// form on.
class WordPropertiesTest : public ::testing::Test {
  protected:
    // An empty argument writes no file. Text goes to disk before the module attaches, because the
    // form fills its pick lists when it is created there.
    void Attach(const std::string& userData = {}) {
        if (!userData.empty()) kit.WriteUserData(userData);
        kit.Attach(ohaWord);
        ASSERT_NE(WordProp, nullptr);
    }

    // The form shown modally on the document, as the "Assign Metadata" command does;
    // responder is the person at the form, the nested dialogs follow in the script.
    int Show(vcl::TDialogResponder responder,
             const std::function<void(testkit::TDialogDriver&)>& nested = {}) {
        // Everything is scripted before ShowModal, which returns only once the form is closed. The
        // form's own entry comes first, and the boxes it opens follow in the order they appear.
        kit.Dialogs().Expect(FormCaption, std::move(responder));
        if (nested) nested(kit.Dialogs());
        // Set before showing, because the fields are read from the document at that moment;
        // cleared afterwards so the form, which outlives the call, keeps no reference to it.
        WordProp->activeDoc = com::TVariant(doc.get());
        const int result = WordProp->ShowModal();
        WordProp->activeDoc.Clear();
        return result;
    }

    // Raw bytes, for checks that the file was not rewritten at all; a rewrite could leave the JSON
    // equal and the bytes different.
    std::string FileText() const { return rtl::ReadFileBytes(kit.UserDataFile()); }
    std::string Member(const char* name) const {
        // Loaded afresh on each call, so the answer is what is on disk, not what the form holds.
        // "(missing)" tells an absent member from one holding null or an empty array.
        const auto data = LoadJsonFile(kit.UserDataFile());
        const rtl::TJSONValue* value = JsonGetValue(data.get(), name);
        return value != nullptr ? value->ToJSON() : "(missing)";
    }
    // Another Office process changes the file between two clicks.
    void ElsewhereSet(const char* name, const std::string& json) {
        // Only the named member is replaced, and the rest is written back as loaded. The open form
        // is not told, so its lists can be out of date from here on.
        const auto data = LoadJsonFile(kit.UserDataFile());
        JsonSetValue(*data, name, ParseJsonStrict(json, "test"));
        SaveJsonFile(data.get(), kit.UserDataFile(), nullptr, false);
    }

    testkit::TModuleKit kit;
    std::shared_ptr<testkit::TPropertyBag> bag = std::make_shared<testkit::TPropertyBag>();
    // Built from bag, so it must stay declared after it. Test and document share the one property
    // bag, which lets a test preset Values and read Writes while the form sees only the document.
    com::TComPtr<com::IDispatch> doc = testkit::NewPropertyBagDocument(bag);
};

// ---- creation ----

TEST_F(WordPropertiesTest, CreationFillsThePickListsFromTheFileAndSkipsElementsThatAreNoTemplates) {
    Attach(
        R"({"categories":["Minutes","Agenda"],"keywords":["alpha","beta"],)"
        R"("templates":[{"templateName":"Monthly"},"loose",7,{"title":"no name"},{"templateName":"Weekly"}],)"
        R"("font":{"size":10},"quickSelect":[],"ECC":{"myCert":""}})");
    EXPECT_EQ(WordProp->Owner(), &kit.Module());
    EXPECT_FALSE(WordProp->Visible());
    EXPECT_EQ(Show([](vcl::TDialogUser& u) {
                  EXPECT_EQ(ItemsOf(u, "cbCategories"), (Lines{"Minutes", "Agenda"}));
                  EXPECT_EQ(ItemsOf(u, "cbKeywords"), (Lines{"alpha", "beta"}));
                  EXPECT_EQ(ItemsOf(u, "cbSelectTemplate"), (Lines{"Monthly", "", "Weekly"}));
                  u.Click("Button2");
              }),
              vcl::mrCancel);
    kit.Detach();
    EXPECT_EQ(WordProp, nullptr);
}

TEST_F(WordPropertiesTest, AUtf16FileShowsTheErrorKeepsTheFileAndLeavesTheDesignedCategories) {
    // The UTF-16 little-endian mark FF FE, followed by {} with a zero byte after each character.
    // The length is given because a C string would end at the first zero.
    const std::string utf16("\xFF\xFE{\0}\0", 6);
    kit.WriteUserData(utf16);
    // Scripted before attaching, since the form is created during Attach and shows the error
    // there.
    kit.Dialogs().ExpectMessage(
        vcl::mtError,
        "\"" + kit.UserDataFile() + "\" is saved as UTF-16 - it must be saved as UTF-8.",
        vcl::mrOk);
    kit.Attach(ohaWord);
    // Attaching went on past the form.
    EXPECT_NE(RelForm, nullptr);
    EXPECT_NE(ProgressForm, nullptr);
    EXPECT_EQ(FileText(), utf16);
    Show([](vcl::TDialogUser& u) {
        // Nothing was loaded, so the categories from the design remain; the keywords box has none
        // in the design.
        EXPECT_EQ(ItemsOf(u, "cbCategories"), DesignedCategories);
        EXPECT_EQ(ItemsOf(u, "cbKeywords"), Lines{});
        u.Click("Button2");
    });
}

TEST_F(WordPropertiesTest, TheFormIsLaidOutAsDesigned) {
    Attach();
    Show([](vcl::TDialogUser& u) {
        EXPECT_EQ(u.Caption(), "Document properties");
        EXPECT_EQ(u.Form().ClientWidth(), 561);
        EXPECT_EQ(u.Form().ClientHeight(), 370);
        // Each rectangle is pinned on its own, and coordinates count from the parent: btKeyAdd at
        // {160, 14, 208, 35} is 48 wide and 21 high. Memo3 and Memo4 differ by one pixel in top
        // and bottom, so they cannot share a value.
        struct {
            const char* control;
            const char* caption;
            vcl::TRect bounds;  // left, top, right, bottom in the parent
        } const designed[] = {
            {"gbKeywords", "Keywords", {1, 0, 281, 99}},
            {"gbCategory", "Category", {285, 0, 565, 100}},
            {"gbFormat", "Format", {287, 161, 567, 202}},
            {"gbTemplate", "Template", {1, 309, 281, 359}},
            {"gbDocument", "Document", {285, 326, 565, 376}},
            {"cbKeywords", "", {5, 14, 150, 35}},
            {"btKeyAdd", "Add", {160, 14, 208, 35}},
            {"btCatDel", "Delete", {214, 14, 274, 35}},
            {"Memo4", "", {2, 37, 278, 97}},
            {"Memo3", "", {2, 38, 278, 98}},
            {"cbSelectTemplate", "", {3, 20, 148, 41}},
            {"btNewTemplate", "New", {161, 20, 192, 41}},
            {"btEditTemplate", "Edit", {203, 20, 234, 41}},
            {"btDeleteTemplate", "Delete", {245, 20, 276, 41}},
            {"Button1", "Update", {14, 16, 89, 41}},
            {"Button2", "Cancel", {184, 16, 259, 41}},
        };
        for (const auto& d : designed) {
            SCOPED_TRACE(d.control);
            const vcl::TControl& control = u.Control(d.control);
            EXPECT_EQ(control.BoundsRect(), d.bounds);
            // An empty caption in the table means that it is not checked, as for the combo boxes
            // and memos, whose content is text.
            if (*d.caption != 0) {
                EXPECT_EQ(control.Caption(), d.caption);
            }
        }
        // Memos and edits without a pick list fill their group.
        for (const char* control :
             {"Memo1", "Memo2", "Memo5", "Edit2", "Edit13", "Edit14", "Edit15", "Edit16"}) {
            SCOPED_TRACE(control);
            // The groups listed above are 280 wide, and their memos run from 2 to 278, which
            // leaves 2 pixels on each side.
            EXPECT_EQ(u.Control(control).Width(), 276);
        }
        EXPECT_EQ(dynamic_cast<vcl::TMemo&>(u.Control("Memo1")).ScrollBars(), vcl::ssVertical);
        u.Click("Button2");
    });
}

// ---- showing and updating ----

TEST_F(WordPropertiesTest, ShowReadsAllTenPropertiesAndUpdateWritesThemBackInItsOrder) {
    Attach();
    // The keys are Word's built-in property numbers, for example 1 for the title, 3 for the author
    // and 18 for the category. The line break in the category checks that CR LF survives the trip
    // through the memo.
    bag->Values = {{1, "Title"},    {2, "Subject"},    {18, "Cat\r\nline 2"}, {4, "Key"},
                   {5, "Comment"},  {7, "Last Saver"}, {3, "Author Name"},    {19, "A4"},
                   {20, "Manager"}, {21, "Company"}};
    EXPECT_EQ(Show([](vcl::TDialogUser& u) {
                  const std::vector<std::pair<const char*, const char*>> shown = {
                      {"Memo1", "Title"},        {"Memo2", "Subject"}, {"Memo3", "Cat\r\nline 2"},
                      {"Memo4", "Key"},          {"Memo5", "Comment"}, {"Edit2", "Last Saver"},
                      {"Edit13", "Author Name"}, {"Edit14", "A4"},     {"Edit15", "Manager"},
                      {"Edit16", "Company"}};
                  for (const auto& [control, text] : shown)
                      EXPECT_EQ(TextOf(u, control), text) << control;
                  u.Type("Memo1", "New title");
                  // Update writes all ten, not just the changed title, in the order of the form's
                  // fields: 1, 2, 18, 4, 5, 7, 3, 19, 20, 21. The comparison is by position, so a
                  // reordering fails too.
                  u.Click("Button1");
              }),
              vcl::mrOk);
    // "Last saved by" goes back as the document held it.
    EXPECT_EQ(bag->Writes, (TWrites{{1, "New title"},
                                    {2, "Subject"},
                                    {18, "Cat\r\nline 2"},
                                    {4, "Key"},
                                    {5, "Comment"},
                                    {7, "Last Saver"},
                                    {3, "Author Name"},
                                    {19, "A4"},
                                    {20, "Manager"},
                                    {21, "Company"}}));
}

TEST_F(WordPropertiesTest, ARefusedPropertyIsListedInTheWarningAndTheOtherNineAreWritten) {
    Attach();
    bag->Values = {{1, "T"}, {19, "Letter"}};
    // Reading and writing are refused for different properties, so the test can tell them apart: a
    // failed read just leaves the field empty, while a failed write adds a line to the warning.
    bag->RefuseRead[2] = "Not readable.";
    bag->RefuseWrite[19] = "The property is read-only.";
    EXPECT_EQ(Show(
                  [](vcl::TDialogUser& u) {
                      EXPECT_EQ(TextOf(u, "Memo1"), "T");
                      EXPECT_EQ(TextOf(u, "Memo2"), "");  // could not be read
                      u.Click("Update");
                  },
                  [&](testkit::TDialogDriver& d) {
                      // One line for each refused write, made of the error's own text. The refused
                      // read of property 2 is not listed, and the form still closes with mrOk.
                      d.ExpectMessage(vcl::mtWarning,
                                      "Some document properties could not be saved:\r\n  - The "
                                      "property is read-only.",
                                      vcl::mrOk);
                  }),
              vcl::mrOk);
    TWrites written;
    // The write order with 19 left out. Index 2 is there with the empty text its field showed, as
    // are the properties the bag was not given.
    for (const std::int32_t index : {1, 2, 18, 4, 5, 7, 3, 20, 21})
        written.emplace_back(index, index == 1 ? "T" : "");
    EXPECT_EQ(bag->Writes, written);
    EXPECT_EQ(bag->Values[19], "Letter");
}

TEST_F(WordPropertiesTest, WithoutADocumentTheFieldsShowEmptyAndEveryWriteIsListed) {
    Attach();
    doc = nullptr;
    std::string expected = "Some document properties could not be saved:";
    // Ten failed writes, ten equal lines: messages are not merged, and one failure does not stop
    // the next write. The failed reads bring no box of their own.
    for (int i = 0; i < 10; ++i) expected += "\r\n  - Variant is not an automation object";
    Show(
        [](vcl::TDialogUser& u) {
            EXPECT_EQ(TextOf(u, "Memo1"), "");
            u.Click("Update");
        },
        [&](testkit::TDialogDriver& d) { d.ExpectMessage(vcl::mtWarning, expected, vcl::mrOk); });
}

// ---- pick lists ----

TEST_F(WordPropertiesTest,
       AChosenLineIsAppendedToItsMemoAndTypedTextThatChoosesNoLineChangesNothing) {
    Attach(R"({"categories":["Minutes","Policy"],"keywords":["alpha"]})");
    Show([](vcl::TDialogUser& u) {
        u.Type("Memo3", "Minutes");
        u.Select("cbCategories", "Policy");
        EXPECT_EQ(TextOf(u, "Memo3"), "Minutes, Policy");
        u.Select("cbCategories", "Policy");
        // Choosing the same line again appends it again; there is no check for duplicates.
        EXPECT_EQ(TextOf(u, "Memo3"), "Minutes, Policy, Policy");
        u.Type("cbCategories", "Polic");
        // "Polic" is only the start of a line, so no line is chosen and the memo stays.
        EXPECT_EQ(TextOf(u, "Memo3"), "Minutes, Policy, Policy");
        // An empty memo takes the line alone.
        u.Select("cbKeywords", "alpha");
        EXPECT_EQ(TextOf(u, "Memo4"), "alpha");
        u.Click("Button2");
    });
    EXPECT_EQ(bag->Writes, TWrites{});
}

TEST_F(WordPropertiesTest, AddStoresAtOnceAndCancelOfTheFormKeepsItButWritesNoProperty) {
    Attach(R"({"categories":["Minutes"],"keywords":["Minutes"],"mine":{"a":1}})");
    EXPECT_EQ(
        Show(
            [this](vcl::TDialogUser& u) {
                u.Click("btCatAdd");
                // Read while the form is still open: Add saves at once and does not wait for
                // Update.
                EXPECT_EQ(Member("categories"), R"(["Minutes","Minutes"])");
                EXPECT_EQ(ItemsOf(u, "cbCategories"), (Lines{"Minutes", "Minutes"}));
                u.Click("btKeyAdd");
                const std::string afterAdd = FileText();
                u.Click("btKeyAdd");  // cancelled: nothing
                EXPECT_EQ(FileText(), afterAdd);
                EXPECT_EQ(ItemsOf(u, "cbKeywords"), (Lines{"Minutes", "beta"}));
                u.Click("Button2");
            },
            [&](testkit::TDialogDriver& d) {
                d.Expect("Add value to Category selection box",
                         [](vcl::TDialogUser& u) {
                             EXPECT_EQ(TextOf(u, "Prompt"), "Please type an additional Catagory");
                             u.Type("Value", "Minutes");  // duplicates are allowed
                             u.Click("OK");
                         })
                    .Expect("Add value to Keywords selection box",
                            [](vcl::TDialogUser& u) {
                                EXPECT_EQ(TextOf(u, "Prompt"), "Please type an additional Keyword");
                                u.Type("Value", "beta");
                                u.Click("OK");
                            })
                    .Expect("Add value to Keywords selection box",
                            [](vcl::TDialogUser& u) { u.Click("Cancel"); });
            }),
        vcl::mrCancel);
    EXPECT_EQ(Member("keywords"), R"(["Minutes","beta"])");
    // A member the form does not know survives the rewriting of its neighbours.
    EXPECT_EQ(Member("mine"), R"({"a":1})");
    EXPECT_EQ(bag->Writes, TWrites{});
}

TEST_F(WordPropertiesTest, AFileErrorEndsAddInTheErrorBoxAndTheValueStaysInTheOpenList) {
    Attach(R"({"categories":["Minutes"]})");
    const std::string utf16("\xFF\xFE{\0}\0", 6);
    Show(
        [&](vcl::TDialogUser& u) {
            // Replaced while the form is open, so Add meets the unreadable file when it goes back
            // to disk with the typed value.
            rtl::WriteFileAtomic(kit.UserDataFile(), utf16);  // an editor saved it so
            u.Click("btCatAdd");
            // The new line is not taken back when storing fails, so from here the open list and
            // the file disagree.
            EXPECT_EQ(ItemsOf(u, "cbCategories"), (Lines{"Minutes", "Agenda"}));
            u.Click("Button2");
        },
        [&](testkit::TDialogDriver& d) {
            d.Expect("Add value to Category selection box",
                     [](vcl::TDialogUser& u) {
                         u.Type("Value", "Agenda");
                         u.Click("OK");
                     })
                .ExpectMessage(vcl::mtError,
                               "\"" + kit.UserDataFile() +
                                   "\" is saved as UTF-16 - it must be saved as UTF-8.",
                               vcl::mrOk);
        });
    EXPECT_EQ(FileText(), utf16);
}

TEST_F(WordPropertiesTest,
       DeleteAsksFirstAndRemovesTheChosenValueEvenAfterAnotherWriterInsertedOneInFront) {
    // Categories and keywords run the same steps; just the names and texts differ. The messages
    // are compared exactly, capitals included: the first text has "category" in lower case but
    // "Keyword" with a capital.
    struct TList {
        const char* member;
        const char* box;
        const char* button;
        const char* none;
        const char* confirm;
        const char* done;
    } const lists[] = {
        {"categories", "cbCategories", "btCatDel",
         "No category selected. First select a category, then it can be deleted.",
         "The Category Policy will be deleted. Please confirm or cancel.",
         "Category Policy has been deleted."},
        {"keywords", "cbKeywords", "btKeyDel",
         "No Keyword selected. First select a Keyword, then it can be deleted.",
         "The Keyword Policy will be deleted. Please confirm or cancel.",
         "Keyword Policy has been deleted."},
    };
    Attach(R"({"categories":["Minutes","Policy"],"keywords":["Minutes","Policy"]})");
    for (const TList& list : lists) {
        SCOPED_TRACE(list.member);
        Show(
            [&](vcl::TDialogUser& u) {
                u.Click(list.button);  // nothing chosen yet
                u.Select(list.box, "Policy");
                const std::string before = FileText();
                u.Click(list.button);  // cancelled
                EXPECT_EQ(FileText(), before);
                ElsewhereSet(list.member, R"(["Inserted","Minutes","Policy"])");
                u.Click(list.button);
                EXPECT_EQ(Member(list.member), R"(["Inserted","Minutes"])");
                // The list is filled again from the file, which is how Inserted appears in it.
                EXPECT_EQ(ItemsOf(u, list.box), (Lines{"Inserted", "Minutes"}));
                u.Click("Button2");
            },
            [&](testkit::TDialogDriver& d) {
                // Four boxes for three clicks: the notice that nothing is chosen, the cancelled
                // question, and the confirmed question with its closing notice.
                d.ExpectMessage(vcl::mtInformation, list.none, vcl::mrOk)
                    .ExpectMessage(vcl::mtConfirmation, list.confirm, vcl::mrCancel)
                    .ExpectMessage(vcl::mtConfirmation, list.confirm, vcl::mrOk)
                    .ExpectMessage(vcl::mtInformation, list.done, vcl::mrOk);
            });
    }
}

// ---- templates ----

TEST_F(WordPropertiesTest, NewTemplateRefusesADuplicateNameButTakesOneThatDiffersInCase) {
    Attach(R"({"templates":[{"templateName":"Board"}]})");
    // empty: nothing
    const std::string before = FileText();
    Show(
        [&](vcl::TDialogUser& u) {
            // Each field gets a different text, so a value stored under the wrong member shows up
            // in the JSON below.
            u.Type("Memo1", "T1");
            u.Type("Memo2", "S2");
            u.Type("Memo3", "C3");
            u.Type("Memo4", "K4");
            u.Type("Memo5", "N5");
            u.Type("Edit2", "L7");
            u.Type("Edit13", "A3");
            u.Type("Edit14", "F19");
            u.Type("Edit15", "M20");
            u.Type("Edit16", "Co21");
            // Three attempts: Board is refused as an exact match, board is accepted because case
            // counts, and the last is confirmed with no name typed and passes without a further
            // box or a write.
            u.Click("btNewTemplate");
            EXPECT_EQ(FileText(), before);
            u.Click("btNewTemplate");
            EXPECT_EQ(ItemsOf(u, "cbSelectTemplate"), (Lines{"Board", "board"}));
            const std::string afterNew = FileText();
            u.Click("btNewTemplate");
            EXPECT_EQ(FileText(), afterNew);
            u.Click("Button2");
        },
        [&](testkit::TDialogDriver& d) {
            d.Expect("Create New Template",
                     [](vcl::TDialogUser& u) {
                         EXPECT_EQ(TextOf(u, "Prompt"),
                                   "Please type the name for the new Template");
                         u.Type("Value", "Board");
                         u.Click("OK");
                     })
                .ExpectMessage(
                    vcl::mtError,
                    "The template Board exists already. The template names must be unique.",
                    vcl::mrOk)
                .Expect("Create New Template",
                        [](vcl::TDialogUser& u) {
                            u.Type("Value", "board");
                            u.Click("OK");
                        })
                .ExpectMessage(vcl::mtInformation, "New Template with name board has been created",
                               vcl::mrOk)
                .Expect("Create New Template", [](vcl::TDialogUser& u) { u.Click("OK"); });
        });
    // The text is compared, so member order counts. It is not the order of the property writes:
    // author comes before lastauthor here, while Update writes 7 before 3, and format is last.
    EXPECT_EQ(
        Member("templates"),
        R"([{"templateName":"Board"},{"templateName":"board","title":"T1","subject":"S2","category":"C3",)"
        R"("keywords":"K4","comments":"N5","author":"A3","lastauthor":"L7","manager":"M20","company":"Co21",)"
        R"("format":"F19"}])");
    EXPECT_EQ(bag->Writes, TWrites{});
}

TEST_F(WordPropertiesTest, EditReplacesTheFirstOfTwoEqualNamesAndDeleteGoesByName) {
    // Two templates share the name T, which New would refuse but a file can still hold.
    Attach(R"({"templates":[{"templateName":"T","title":"one"},{"templateName":"T","title":"two"},)"
           R"({"templateName":"X","title":"x"}]})");
    const std::string question =
        "The entries of template T will YES=Overwrite, NO=Add all current property values. "
        "CANCEL=no change.";
    Show(
        [&](vcl::TDialogUser& u) {
            u.Click("btEditTemplate");
            u.Click("btDeleteTemplate");
            // Chosen by line number, as the name T fits two lines. Choosing at once asks how to
            // apply the template, so each Select needs its own answer in the script.
            u.Select("cbSelectTemplate", 0);  // T; the question answered Cancel
            // Cancel does not load the title "one", but the line stays chosen, so Edit below has a
            // template to work on.
            EXPECT_EQ(TextOf(u, "Memo1"), "");
            u.Type("Memo1", "edited");
            const std::string before = FileText();
            u.Click("btEditTemplate");  // cancelled
            EXPECT_EQ(FileText(), before);
            u.Click("btEditTemplate");
            // The first T is replaced as a whole and keeps its place: fields left empty are stored
            // as empty strings. The second T keeps its title "two".
            EXPECT_EQ(
                Member("templates"),
                R"([{"templateName":"T","title":"edited","subject":"","category":"","keywords":"","comments":"",)"
                R"("author":"","lastauthor":"","manager":"","company":"","format":""},)"
                R"({"templateName":"T","title":"two"},{"templateName":"X","title":"x"}])");
            // Another process puts a template in front of X before it is deleted.
            u.Select("cbSelectTemplate", "X");
            ElsewhereSet("templates",
                         R"([{"templateName":"New"},{"templateName":"T"},{"templateName":"X"}])");
            u.Click("btDeleteTemplate");  // cancelled
            u.Click("btDeleteTemplate");
            EXPECT_EQ(Member("templates"), R"([{"templateName":"New"},{"templateName":"T"}])");
            // Filled again from the changed file: New appears and one T is left, where the form
            // had shown two.
            EXPECT_EQ(ItemsOf(u, "cbSelectTemplate"), (Lines{"New", "T"}));
            u.Click("Button2");
        },
        [&](testkit::TDialogDriver& d) {
            // Ten boxes in click order. A notice answers each click made without a choice, each
            // Select brings one question, and Edit and Delete bring a question plus, when
            // confirmed, a closing notice.
            d.ExpectMessage(vcl::mtInformation,
                            "No template selected. First select a template, then it can be edited",
                            vcl::mrOk)
                .ExpectMessage(
                    vcl::mtInformation,
                    "No template selected. First select a template, then it can be deleted.",
                    vcl::mrOk)
                .ExpectMessage(vcl::mtConfirmation, question, vcl::mrCancel)
                .ExpectMessage(vcl::mtConfirmation,
                               "The template T will be updated with the current settings. Please "
                               "confirm or cancel.",
                               vcl::mrCancel)
                .ExpectMessage(vcl::mtConfirmation,
                               "The template T will be updated with the current settings. Please "
                               "confirm or cancel.",
                               vcl::mrOk)
                .ExpectMessage(vcl::mtInformation, "Template with name T has been updated.",
                               vcl::mrOk)
                .ExpectMessage(vcl::mtConfirmation,
                               "The entries of template X will YES=Overwrite, NO=Add all current "
                               "property values. CANCEL=no change.",
                               vcl::mrCancel)
                .ExpectMessage(vcl::mtConfirmation,
                               "The template X will be deleted. Please confirm or cancel.",
                               vcl::mrCancel)
                .ExpectMessage(vcl::mtConfirmation,
                               "The template X will be deleted. Please confirm or cancel.",
                               vcl::mrOk)
                .ExpectMessage(vcl::mtInformation, "Template with name X has been deleted.",
                               vcl::mrOk);
        });
}

TEST_F(WordPropertiesTest, ChoosingATemplateOverwritesWithYesAppendsWithNoAndCancelChangesNothing) {
    Attach(
        R"({"templates":[{"templateName":"Plan","title":"B","company":"Pellomar","lastauthor":"Q"}]})");
    // The typed values are title A, subject keep, last saved by P and an empty company; the
    // columns give what must be shown after each answer. The answer No joins without a separator,
    // A + B = AB and P + Q = PQ, unlike the pick lists, and a member the template lacks adds
    // nothing, so keep stays.
    struct {
        int answer;
        const char* title;
        const char* company;
        const char* subject;
        const char* lastSavedBy;
    } const cases[] = {
        {vcl::mrCancel, "A", "", "keep", "P"},
        {vcl::mrYes, "B", "Pellomar", "", "Q"},  // members the template lacks become empty
        {vcl::mrNo, "AB", "Pellomar", "keep", "PQ"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        Show(
            [&](vcl::TDialogUser& u) {
                u.Type("Memo1", "A");
                u.Type("Memo2", "keep");
                u.Type("Edit2", "P");
                u.Type("Edit16", "");
                u.Select("cbSelectTemplate", "Plan");
                EXPECT_EQ(TextOf(u, "Memo1"), c.title);
                EXPECT_EQ(TextOf(u, "Edit16"), c.company);
                EXPECT_EQ(TextOf(u, "Memo2"), c.subject);
                EXPECT_EQ(TextOf(u, "Edit2"), c.lastSavedBy);
                u.Click("Button2");
            },
            [&](testkit::TDialogDriver& d) {
                d.ExpectMessage(vcl::mtConfirmation,
                                "The entries of template Plan will YES=Overwrite, NO=Add all "
                                "current property values. CANCEL=no change.",
                                c.answer);
            });
    }
}

// ---- the array helper ----

TEST(ReplaceJsonArrayItem, ReplacesInPlaceClampsTheIndexAndMovesTheMemberToTheEnd) {
    // The index is brought into the range 0 to the array's length: -5 becomes 0 and replaces 1,
    // while 3 and 99 both become 3, one past the last item, and append without filling a gap. A
    // member that is absent or is no array, like "text", gives way to a new array holding just the
    // item.
    struct {
        const char* before;
        int index;
        const char* after;
    } const cases[] = {
        {R"({"a":[1,2,3],"b":0})", 1, R"({"b":0,"a":[1,"x",3]})"},
        {R"({"a":[1,2,3],"b":0})", -5, R"({"b":0,"a":["x",2,3]})"},
        {R"({"a":[1,2,3],"b":0})", 3, R"({"b":0,"a":[1,2,3,"x"]})"},
        {R"({"a":[1,2,3],"b":0})", 99, R"({"b":0,"a":[1,2,3,"x"]})"},
        {R"({"b":0})", 2, R"({"b":0,"a":["x"]})"},
        {R"({"a":"text","b":0})", 0, R"({"b":0,"a":["x"]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before + std::string(" @") + std::to_string(c.index));
        const auto obj = ParseJsonObject(c.before, "test");
        ReplaceJsonArrayItem(*obj, "a", c.index, ParseJsonStrict("\"x\"", "test"));
        // Comparing the text also checks the place of the member: "a" comes after "b" in each
        // result, even where it stood first before.
        EXPECT_EQ(obj->ToJSON(), c.after);
    }
}

}  // namespace
