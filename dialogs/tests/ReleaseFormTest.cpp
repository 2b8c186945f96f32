/*
 * Checks the release form without user input: its state straight after construction, its lookup
 * tables, its column layout and its lifetime under the module. MakeForm sets the density on the
 * shared Screen and then builds an ownerless form, in that order, because the pixel values
 * compared later depend on the density at construction. The tests read the form's public fields or
 * call ApplyLayout directly. The last test takes the form from the module kit instead and follows
 * the global RelForm pointer from attach to detach.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/Sorvane_IMPL.h"
#include "dialogs/ReleaseForm.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/TextMetrics.h"
#include "testkit/ModuleKit.h"

namespace {

using namespace vcl;
using sorvane::TConfigList;
using sorvane::TRelForm;

// Without an owner, the returned pointer is what frees the form. The density stays set on Screen
// after the test, so a test that measures pixels passes its own value.
std::unique_ptr<TRelForm> MakeForm(int ppi) {
    Screen().SetPixelsPerInch(ppi);
    return std::make_unique<TRelForm>(nullptr);
}

TEST(RelForm, TheDesignCarriesEveryControlByItsName) {
    const auto form = MakeForm(96);
    for (const char* name :
         {"pnlColumns",  "rgClassifications", "Splitter1",      "gbRelease",     "cbRelGroups",
          "eFilterRel",  "clbRelTo",          "Splitter2",      "gbCategory",    "cbOnly",
          "eFilterCat",  "clbCategory",       "pnlDates",       "cbReview",      "dtpReview",
          "cbDowngrade", "dtpDowngrade",      "cbSucClass",     "btnSucRelease", "lblPreview",
          "reOutput",    "pnlFooter",         "btnQuickSelect", "btnAbout",      "btnInsert",
          "btnCancel"})
        EXPECT_NE(form->FindComponent(name), nullptr) << name;
    EXPECT_FALSE(form->Visible());
    EXPECT_EQ(form->ClientWidth(), 674);
    EXPECT_EQ(form->ClientHeight(), 315);
    EXPECT_EQ(form->Constraints().MinHeight, 300);
    EXPECT_EQ(form->FormStyle(), fsStayOnTop);
    EXPECT_EQ(form->BorderIcons(), biSystemMenu);
    EXPECT_EQ(form->Position(), poOwnerFormCenter);
    EXPECT_FALSE(form->pnlDates->Visible());
    EXPECT_EQ(form->btnInsert->ModalResult(), mrOk);
    EXPECT_TRUE(form->btnInsert->Default());
    EXPECT_EQ(form->btnCancel->ModalResult(), mrCancel);
    EXPECT_TRUE(form->btnCancel->Cancel());
    EXPECT_TRUE(form->reOutput->ReadOnly());
    EXPECT_FALSE(form->reOutput->WantReturns());
    EXPECT_EQ(form->clbRelTo->ItemHeight(), 17);
    // A negative height is the VCL way to give the character height without internal leading; 13
    // pixels at 96 per inch are 13 * 72 / 96 = 9.75, about 10 points.
    EXPECT_EQ(form->clbRelTo->Font().Height, -13);
    // From the top: the columns, the preview's label, the preview, the footer.
    EXPECT_LT(form->pnlColumns->Top() + form->pnlColumns->Height(), form->lblPreview->Top());
    EXPECT_LT(form->lblPreview->Top(), form->reOutput->Top());
    EXPECT_LE(form->reOutput->Top() + form->reOutput->Height(), form->pnlFooter->Top());
    EXPECT_EQ(form->pnlFooter->Top() + form->pnlFooter->Height(), form->ClientHeight());
}

TEST(RelForm, CreationSetsTextsSizesHintsAndTheEmptyTables) {
    for (const int ppi : {96, 144}) {
        SCOPED_TRACE(ppi);
        const auto form = MakeForm(ppi);
        // Integer division drops the fraction: at 144 S(28) is 42, S(220) is 330, and S(75) is
        // 112, not 112.5.
        const auto S = [ppi](int n) { return n * ppi / 96; };
        EXPECT_EQ(form->Caption(), "Sorvane - Classification");
        EXPECT_EQ(form->btnInsert->Caption(), "Apply classification");

        // "Apply classification" outgrows the button; its right edge and Cancel's gap stay.
        const int wanted =
            TextMetrics().TextWidth(form->btnInsert->Font(), "Apply classification") + S(28);
        // Guards the next check: if the text fitted the scaled 75 pixels, a button that had not
        // grown could be mistaken for a correct one.
        ASSERT_GT(wanted, S(75));
        EXPECT_EQ(form->btnInsert->Width(), wanted);
        // (within the pixel that scaling the design may round off)
        EXPECT_NEAR(form->btnInsert->Left() + form->btnInsert->Width(),
                    form->pnlFooter->ClientWidth() - S(6), 1);
        EXPECT_EQ(form->btnCancel->Left() + form->btnCancel->Width(),
                  form->btnInsert->Left() - S(8));

        EXPECT_EQ(form->cbDowngrade->Caption(), "Scheduled change on");
        EXPECT_EQ(
            form->cbDowngrade->Width(),
            TextMetrics().TextWidth(form->cbDowngrade->Font(), "Scheduled change on") + S(28));
        EXPECT_EQ(form->eFilterRel->TextHint(), "Filter release recipients");
        EXPECT_EQ(form->eFilterCat->TextHint(), "Filter categories");
        EXPECT_EQ(form->eFilterRel->TabOrder(), 1);
        EXPECT_EQ(form->clbRelTo->TabOrder(), 2);
        for (const TControl* c : std::initializer_list<const TControl*>{
                 form->cbReview, form->cbDowngrade, form->gbRelease, form->gbCategory, form->cbOnly,
                 form->cbRelGroups}) {
            EXPECT_FALSE(c->Hint().empty()) << c->Name();
            EXPECT_TRUE(c->ShowHint()) << c->Name();
        }
        EXPECT_EQ(form->gbCategory->Hint(),
                  "Categories describe handling or need-to-know restrictions. They are separate "
                  "from release "
                  "recipients.");

        EXPECT_EQ(form->FClassWidth, S(220));
        EXPECT_EQ(form->FReleaseWidth, S(214));
        EXPECT_EQ(form->FCategoryWidth, S(220));
        EXPECT_EQ(form->xHeaderRelStrDel, ", ");
        for (const TConfigList* list :
             {form->addClassStr.get(), form->transClasStr.get(), form->transRelStr.get(),
              form->transClasStr2.get(), form->transRelStr2.get(), form->colorStr.get(),
              form->realStr.get(), form->iconStr.get(), form->xHeaderClassStr.get(),
              form->xHeaderRelStr.get(), form->classLevel.get(), form->sensitivityLevelStr.get(),
              form->relToStrList.get(), form->relAs.get(), form->xHeaderCatStr.get(),
              form->FSucRel.get(), form->FForeignCat.get()}) {
            ASSERT_NE(list, nullptr);
            EXPECT_EQ(list->Count(), 0);
        }
        // The check lists show their items in their controls.
        form->RelTo->Add("ALPHA", "Alpha nation");
        form->Categories->Add("Medical", "");
        // The row shows the first argument of Add, not the longer second one.
        EXPECT_EQ(form->clbRelTo->Items().Strings(0), "ALPHA");
        EXPECT_EQ(form->clbCategory->Items().Strings(0), "Medical");
    }
}

TEST(RelForm, TablesAreSearchedWithoutRegardToCaseAndOwnTheirEntriesLists) {
    TConfigList list;
    list.Add("Alpha");
    // UTF-8 for Ä is C3 84 and for ä C3 A4, so folding ASCII letters alone would leave the two
    // spellings different and the lookup below would give -1.
    list.Add("\xC3\x84rger", {"a-U", "a-R"});  // "Ärger"
    EXPECT_EQ(list.IndexOf("ALPHA"), 0);
    EXPECT_EQ(list.IndexOf("\xC3\xA4RGER"), 1);  // "äRGER"
    EXPECT_EQ(list.IndexOf("Alph"), -1);
    EXPECT_EQ(list.Objects(1), (std::vector<std::string>{"a-U", "a-R"}));
    // An entry added without a list still answers with an empty one. A bad index throws, here 2,
    // which equals the count, and -1.
    EXPECT_TRUE(list.Objects(0).empty());
    EXPECT_THROW(list.Strings(2), EStringListError);
    EXPECT_THROW(list.Objects(-1), EStringListError);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

TEST(RelForm, ApplyLayoutShowsTheColumnsAndFitsTheWidth) {
    struct {
        bool release, category;
        TAlign classAlign, categoryAlign;
        bool splitter1, splitter2;
        int columns;
    } const cases[] = {
        // 12 padding + 220 classifications, + 4 + 214 releases, + 4 + 220 categories.
        {true, true, alLeft, alRight, true, true, 674},
        {true, false, alLeft, alRight, true, false, 450},
        {false, true, alLeft, alClient, true, false, 456},
        {false, false, alClient, alClient, false, false, 232},
    };
    // One form serves all rows, so a later call also has to undo what the row before left, such as
    // showing the category column again after the second row hid it.
    const auto form = MakeForm(96);
    // The footer: 12 padding + 140 + 75 + 75 + the grown "Apply" + 4 x 3 + 70.
    const int footer = 12 + 140 + 75 + 75 + form->btnInsert->Width() + 12 + 70;
    // The fixed parts add up to 384, so the grown button must be between 73 and 289 wide. Then the
    // first row takes its width from the columns (674) and the other three from the footer, and
    // both sides of the maximum below are exercised.
    ASSERT_GT(footer, 456);
    ASSERT_LT(footer, 674);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.release) + std::to_string(c.category));
        form->ApplyLayout(c.release, c.category);
        EXPECT_EQ(form->gbRelease->Visible(), c.release);
        EXPECT_EQ(form->gbCategory->Visible(), c.category);
        EXPECT_EQ(form->rgClassifications->Align(), c.classAlign);
        EXPECT_EQ(form->gbCategory->Align(), c.categoryAlign);
        EXPECT_EQ(form->Splitter1->Visible(), c.splitter1);
        EXPECT_EQ(form->Splitter2->Visible(), c.splitter2);
        EXPECT_EQ(form->ClientWidth(), std::max(c.columns, footer));
        // Compared with the outer Width, not the client width, because size constraints in VCL
        // include the window frame.
        EXPECT_EQ(form->Constraints().MinWidth, form->Width());
        EXPECT_EQ(form->Constraints().MinHeight, 300);
        // The columns keep their designed widths and sit in order.
        if (c.classAlign == alLeft) {
            EXPECT_EQ(form->rgClassifications->Width(), 220);
            EXPECT_EQ(form->Splitter1->Left(), form->rgClassifications->Left() + 220);
        }
        // Release and category widths are checked when both show, as the client width is then the
        // plain sum of the parts. In the other rows the footer makes the window wider than the
        // columns need, and an aligned column absorbs the rest.
        if (c.release && c.category) {
            EXPECT_EQ(form->gbRelease->Width(), 214);
            EXPECT_EQ(form->gbCategory->Width(), 220);
            EXPECT_EQ(form->Splitter2->Left() + 4, form->gbCategory->Left());
        }
    }
}

TEST(RelForm, TheModuleCreatesItHiddenAndFreesIt) {
    testkit::TModuleKit kit;
    sorvane::TAddInModule& module = kit.Attach(sorvane::ohaExcel);
    ASSERT_NE(sorvane::RelForm, nullptr);
    EXPECT_EQ(sorvane::RelForm->Owner(), &module);
    EXPECT_FALSE(sorvane::RelForm->Visible());
    // Kept before Detach because the global is null afterwards. The form is freed by then, so the
    // address is compared with the open forms and not dereferenced.
    const TForm* form = sorvane::RelForm;
    kit.Detach();
    EXPECT_EQ(sorvane::RelForm, nullptr);
    for (int i = 0; i < Screen().FormCount(); ++i) EXPECT_NE(Screen().Forms(i), form);
}

}  // namespace
