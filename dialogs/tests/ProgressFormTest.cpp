/*
 * Drives the progress window through show, status, cancel and hide, then reads back its text, bar
 * position, bounds and cancel flag. Shows that ask for a lock are checked through the enabled
 * state of other registered windows, because the lock disables whichever window is in the
 * foreground and hiding or destroying the form gives it back. Most tests work on a form the
 * fixture owns. The last one attaches an add-in module instead and follows the shared form pointer
 * from creation to its reset to null.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/Sorvane_IMPL.h"
#include "dialogs/ProgressBar.h"
#include "platform/vcl/Desktop.h"
#include "platform/vcl/ModalDriver.h"
#include "platform/win/MessageLoop.h"
#include "testkit/DialogDriver.h"
#include "testkit/ModuleKit.h"

namespace {

using namespace vcl;
using sorvane::TProgressForm;

class ProgressFormTest : public ::testing::Test {
  protected:
    ProgressFormTest() { Screen().SetPixelsPerInch(96); }

    std::string Status() const { return Form->lblStatus->Caption(); }
    int Bar() const { return Form->pb->Position(); }

    // Members are destroyed in reverse order, so Form goes first, while the loop and the dialog
    // driver still exist.
    win::TVirtualMessageLoop Loop;
    testkit::TDialogDriver Dialogs;
    std::unique_ptr<TProgressForm> Form = std::make_unique<TProgressForm>(nullptr);
};

TEST_F(ProgressFormTest, StatusShowsCountsAndPercentage) {
    struct TCase {
        std::int32_t Done;
        std::int32_t Total;
        std::string Text;
        int Position;  // after 5 / 10 had put the bar at 50
    };
    // The bar shows done x 100 / total as a whole number: 100 / 3 gives 33. For 30000000 the
    // product is 3000000000, above the signed 32-bit limit of 2147483647, and the bar must still
    // reach 50.
    const std::vector<TCase> cases = {
        {5, 10, "5 / 10", 50},
        {1, 3, "1 / 3", 33},
        {3, 0, "3 / 0", 50},  // no total: the bar stays where it was
        {3, -4, "3 / -4", 50},
        {30000000, 60000000, "30000000 / 60000000", 50},  // done x 100 beyond 32 bits
        {std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::max(),
         "2147483647 / 2147483647", 100},
        {0, 7, "0 / 7", 0},
    };
    for (const TCase& c : cases) {
        // One form serves all cases, so each show must clear the text and bar that the previous
        // case left, such as 100 after the largest counts.
        Form->ShowWithStatus(false);
        EXPECT_EQ(Status(), "");
        EXPECT_EQ(Bar(), 0);
        // A start at 50 tells a bar that was left alone from one that was reset to 0.
        Form->SetStatus(5, 10);
        Form->SetStatus(c.Done, c.Total);
        EXPECT_EQ(Status(), c.Text);
        EXPECT_EQ(Bar(), c.Position) << c.Text;
        Form->Hide();
    }
}

TEST_F(ProgressFormTest, CancelIsSeenAfterTheNextStatusAndKeepsTheWindow) {
    Form->ShowWithStatus(false);
    TDialogUser user(*Form);
    // The click waits in the loop, as a window message does, until the host's next status.
    Loop.Post([&] { user.Click("Cancel"); });
    // Posting runs nothing by itself; SetStatus lets the loop deliver the click, and the host
    // learns of it by asking Cancelled.
    EXPECT_FALSE(Form->Cancelled());
    Form->SetStatus(1, 10);
    EXPECT_TRUE(Form->Cancelled());
    EXPECT_TRUE(Form->Visible());

    Form->Hide();
    Form->ShowWithStatus(false);
    EXPECT_FALSE(Form->Cancelled());
    // Clicked directly, without the loop, so that ShowCompact has a cancel to clear just as
    // ShowWithStatus had.
    user.Click("Cancel");
    Form->Hide();
    Form->ShowCompact();
    EXPECT_FALSE(Form->Cancelled());
}

TEST_F(ProgressFormTest, LayoutsAtTheScreensPixelsPerInch) {
    for (int ppi : {96, 144}) {
        Screen().SetPixelsPerInch(ppi);
        // Built after the density is set, since the fixture's own form was made before this loop.
        auto form = std::make_unique<TProgressForm>(nullptr);
        // MulDiv rounds to the nearest whole number: at 144, 260 becomes 390, while 11 becomes
        // 16.5 and then 17. Offsets are scaled one by one before they are subtracted, so the
        // label's width is 390 - 24 = 366.
        const auto S = [ppi](int n) { return MulDiv(n, ppi, 96); };
        EXPECT_EQ(form->BorderStyle(), bsNone);
        EXPECT_FALSE(form->HasCloseBox());
        EXPECT_EQ(form->Caption(), "Sorvane_ProgressBar");
        EXPECT_EQ(form->Font().Name, "Tahoma");
        EXPECT_EQ(form->Font().Height, -S(11));
        EXPECT_FALSE(form->Visible());

        form->ShowWithStatus(false);
        EXPECT_EQ(form->ClientRect(), Bounds(0, 0, S(260), S(76))) << ppi;
        EXPECT_EQ(form->lblStatus->BoundsRect(), Bounds(S(8), S(6), S(260) - S(16), S(16)));
        EXPECT_EQ(form->lblStatus->Alignment(), taCenter);
        EXPECT_EQ(form->pb->BoundsRect(), Bounds(S(8), S(26), S(260) - S(16), S(20)));
        EXPECT_EQ(form->pb->BarColor(), clRed);
        EXPECT_EQ(form->btnCancel->BoundsRect(), Bounds((S(260) - S(80)) / 2, S(50), S(80), S(22)));

        form->Hide();
        form->ShowCompact();
        EXPECT_EQ(form->ClientRect(), Bounds(0, 0, S(201), S(24))) << ppi;
        EXPECT_EQ(form->pb->BoundsRect(), Bounds(0, 0, S(201), S(24)));
        EXPECT_FALSE(form->lblStatus->Visible());
        EXPECT_FALSE(form->btnCancel->Visible());
        // Back to the full window: status and Cancel come back.
        form->Hide();
        form->ShowWithStatus(false);
        EXPECT_TRUE(form->lblStatus->Showing());
        EXPECT_TRUE(form->btnCancel->Showing());
    }
}

TEST_F(ProgressFormTest, LockDisablesTheForegroundWindowUntilHidden) {
    // Registering a window also brings it to the foreground, which makes it the one the next lock
    // takes.
    const HWND word = Windows().RegisterExternalWindow("Document1 - Word");
    Form->ShowWithStatus(true);
    EXPECT_FALSE(Windows().IsWindowEnabled(word));
    EXPECT_TRUE(Form->Visible());
    Form->Hide();
    EXPECT_TRUE(Windows().IsWindowEnabled(word));

    // Hiding twice enables once: a later lock by someone else stays.
    Form->ShowWithStatus(true);
    Form->Hide();
    Windows().EnableWindow(word, false);
    Form->Hide();
    EXPECT_FALSE(Windows().IsWindowEnabled(word));
}

TEST_F(ProgressFormTest, LockTakesNothingThatIsDisabledOrItself) {
    const HWND word = Windows().RegisterExternalWindow("Document1 - Word");
    Windows().EnableWindow(word, false);
    Form->ShowWithStatus(true);
    Form->Hide();
    EXPECT_FALSE(Windows().IsWindowEnabled(word)) << "a window it did not disable stays disabled";

    Windows().EnableWindow(word, true);
    Form->ShowWithStatus(false);  // now the progress window is in the foreground
    // Without the form in front, the locked show below would take another window and prove nothing
    // about the form sparing itself.
    ASSERT_EQ(Windows().GetForegroundWindow(), Form->Handle());
    Form->ShowWithStatus(true);
    EXPECT_TRUE(Form->Enabled());
    // No lock is held here, so Hide must leave this window as it finds it.
    Windows().EnableWindow(word, false);
    Form->Hide();
    EXPECT_FALSE(Windows().IsWindowEnabled(word));
}

TEST_F(ProgressFormTest, ANewLockReleasesTheOldOne) {
    const HWND first = Windows().RegisterExternalWindow("Book1 - Excel");
    Form->ShowWithStatus(true);
    // The second window comes to the front while the first is still locked, so the next show has
    // to swap one for the other.
    const HWND second = Windows().RegisterExternalWindow("Document1 - Word");
    Form->ShowWithStatus(true);
    EXPECT_TRUE(Windows().IsWindowEnabled(first));
    EXPECT_FALSE(Windows().IsWindowEnabled(second));
    Form->Hide();
    EXPECT_TRUE(Windows().IsWindowEnabled(second));

    // Freed while it holds a lock, it lets go too.
    Form->ShowWithStatus(true);
    EXPECT_FALSE(Windows().IsWindowEnabled(second));
    Form.reset();
    EXPECT_TRUE(Windows().IsWindowEnabled(second));
}

TEST(ProgressFormModuleTest, TheModuleMakesOneHiddenStayOnTopWindow) {
    testkit::TModuleKit kit;
    sorvane::TAddInModule& module = kit.Attach(sorvane::ohaWord);
    ASSERT_NE(sorvane::ProgressForm, nullptr);
    EXPECT_EQ(sorvane::ProgressForm->Owner(), &module);
    EXPECT_EQ(sorvane::ProgressForm->FormStyle(), fsStayOnTop);
    EXPECT_FALSE(sorvane::ProgressForm->Visible());
    // The host plays its part: place, show, report, hide.
    sorvane::ProgressForm->SetBounds(100, 200, sorvane::ProgressForm->Width(),
                                     sorvane::ProgressForm->Height());
    sorvane::ProgressForm->ShowWithStatus(false);
    EXPECT_TRUE(Windows().Info(sorvane::ProgressForm->Handle())->Topmost);
    EXPECT_EQ(sorvane::ProgressForm->Left(), 100);
    sorvane::ProgressForm->SetStatus(2, 4);
    EXPECT_EQ(sorvane::ProgressForm->pb->Position(), 50);
    sorvane::ProgressForm->SetVisible(false);

    // Kept for comparing addresses; the form is gone after Detach, so this pointer must not be
    // dereferenced.
    const TForm* progress = sorvane::ProgressForm;
    kit.Detach();
    EXPECT_EQ(sorvane::ProgressForm, nullptr);
    for (int i = 0; i < Screen().FormCount(); ++i) EXPECT_NE(Screen().Forms(i), progress);
}

}  // namespace
