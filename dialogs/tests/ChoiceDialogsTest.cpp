/*
 * Drives the modal choice and certificate dialogs through scripted user actions and checks their
 * return values, layout, fonts and clipboard use. Each test first registers a callback under the
 * dialog's caption and then makes the blocking call, during which the callback inspects the form
 * and closes it. Callbacks must therefore be registered before the call and must leave the dialog
 * closed. Parameterised suites cover the ways of closing, and single tests cover geometry, which
 * is computed from text metrics or given as pixels at 96 DPI.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "dialogs/SorvaneDialogs.h"
#include "platform/vcl/Desktop.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/ModalDriver.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/StdCtrlsBase.h"
#include "platform/vcl/TextMetrics.h"
#include "platform/win/MessageLoop.h"
#include "testkit/DialogDriver.h"

namespace {

using namespace vcl;
using sorvane::ShowCertificateChoice;
using sorvane::ShowChoice;

class ChoiceDialogsTest : public ::testing::Test {
  protected:
    // Fixes the resolution before any form exists; the pixel numbers in the layout tests hold at
    // 96 DPI.
    ChoiceDialogsTest() { Screen().SetPixelsPerInch(96); }
    // Declared before the driver, so the loop is created first and destroyed last.
    win::TVirtualMessageLoop Loop;
    testkit::TDialogDriver Dialogs;
};

// What a person does to a dialog; when it does not close the dialog the test closes it
// with the close box afterwards, after checking that nothing happened.
struct TAnswer {
    // Shown in the failure message when an action that should do nothing had an effect.
    std::string Name;
    std::function<void(TDialogUser&)> Act;
    // False means the action must leave the dialog open, and Answer then closes it itself.
    bool Closes = true;
};

// The caption is given without its ampersand: "Open for editing" finds the button made as "Open
// for &editing".
TAnswer ClickOn(const std::string& caption) {
    return {"Click" + caption, [caption](TDialogUser& u) { u.Click(caption); }};
}
TAnswer Enter(bool closes = true) {
    return {"Enter", [](TDialogUser& u) { u.PressEnter(); }, closes};
}
TAnswer Esc(bool closes = true) {
    return {"Esc", [](TDialogUser& u) { u.PressEsc(); }, closes};
}
TAnswer CloseBox() {
    return {"CloseBox", [](TDialogUser& u) { u.CloseBox(); }};
}

// Answers the next dialog; when the answer leaves it open, closes it by its close box.
void Answer(testkit::TDialogDriver& dialogs, const std::string& caption, const TAnswer& answer) {
    // The answer is captured by copy, as the callback is stored now and runs later, inside the
    // dialog call.
    dialogs.Expect(caption, [answer](TDialogUser& u) {
        answer.Act(u);
        if (answer.Closes) return;
        // Both checks come before the close box, which would itself set a result and hide the
        // form.
        EXPECT_EQ(u.Form().ModalResult(), mrNone) << answer.Name << " must do nothing";
        EXPECT_TRUE(u.Form().Visible());
        u.CloseBox();
    });
}

// ---------------------------------------------------------------------------
// ShowChoice

struct TChoiceCase {
    std::string Name;
    std::vector<std::string> Buttons;
    // Index of the button Enter clicks. Some cases put it outside the list on purpose, so that
    // there is no default button.
    std::int32_t Default;
    // Index of the button Esc clicks. The close box returns this number as it stands, even when no
    // button has it.
    std::int32_t Cancel;
    TAnswer Act;
    // For an action that does nothing, this is the result of the close box that follows.
    std::int32_t Expected;
};

// GoogleTest finds this overload through the argument's type and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const TChoiceCase& c, std::ostream* os) {
    *os << c.Name;
}

class ChoiceClosing : public ChoiceDialogsTest,
                      public ::testing::WithParamInterface<TChoiceCase> {};

// The answer has to be queued first, because ShowChoice does not return until the dialog closes.
TEST_P(ChoiceClosing, GivesTheButtonOrTheCancelAnswer) {
    const TChoiceCase& c = GetParam();
    Answer(Dialogs, "Open file", c.Act);
    EXPECT_EQ(ShowChoice("Open file", "Open the protected file?", "It is kept as a working copy.",
                         c.Buttons, c.Default, c.Cancel, 2),
              c.Expected);
}

const std::vector<std::string> Three = {"&Export", "Open for &editing", "Cancel"};

// With three buttons, default 3 is one past the end, so Enter does nothing and the following close
// box gives the cancel value 2. Likewise cancel 7 matches no button: Esc does nothing, yet the
// close box returns 7. With cancel -1 a click on the button captioned "Cancel" still returns its
// own index 2. The generator at the end uses the case names as test names, so they must be unique
// and contain no spaces.
INSTANTIATE_TEST_SUITE_P(
    ShowChoice, ChoiceClosing,
    ::testing::Values(
        TChoiceCase{"FirstButton", Three, 0, 2, ClickOn("Export"), 0},
        TChoiceCase{"SecondButton", Three, 0, 2, ClickOn("Open for editing"), 1},
        TChoiceCase{"ThirdButton", Three, 0, 2, ClickOn("Cancel"), 2},
        TChoiceCase{"ButtonWithoutCancelButton", Three, 0, -1, ClickOn("Cancel"), 2},
        TChoiceCase{"EnterClicksTheDefault", Three, 1, 2, Enter(), 1},
        TChoiceCase{"EnterWithoutDefaultDoesNothing", Three, 3, 2, Enter(false), 2},
        TChoiceCase{"EnterWithNegativeDefaultDoesNothing", Three, -1, -1, Enter(false), -1},
        TChoiceCase{"EscClicksTheCancelButton", Three, 0, 2, Esc(), 2},
        TChoiceCase{"EscClicksAnyCancelButton", Three, 0, 1, Esc(), 1},
        TChoiceCase{"EscWithoutCancelButtonDoesNothing", Three, 0, -1, Esc(false), -1},
        TChoiceCase{"CloseBoxGivesTheCancelButton", Three, 0, 2, CloseBox(), 2},
        TChoiceCase{"CloseBoxGivesMinusOne", Three, 0, -1, CloseBox(), -1},
        TChoiceCase{"CloseBoxGivesACancelOutsideTheButtons", Three, 5, 7, CloseBox(), 7},
        TChoiceCase{"EscWithACancelOutsideTheButtonsDoesNothing", Three, 0, 7, Esc(false), 7},
        TChoiceCase{"NoButtonsCloseBox", {}, 0, -1, CloseBox(), -1},
        TChoiceCase{"NoButtonsEnterDoesNothing", {}, 0, 4, Enter(false), 4}),
    [](const ::testing::TestParamInfo<TChoiceCase>& p) { return p.param.Name; });

// Takes one index inside the list, 1, and one just past it, 3.
TEST_F(ChoiceDialogsTest, TheDefaultButtonInRangeHasTheFocus) {
    for (const std::int32_t def : {1, 3}) {
        Dialogs.Expect("Open file", [def](TDialogUser& u) {
            const auto& focused = *u.Form().ActiveControl();
            // Out of range, the focus stays where the form puts it: the first button.
            EXPECT_EQ(focused.Name(), def == 1 ? "Button1" : "Button0");
            // Out of range the form has no default button at all, although a button holds the
            // focus.
            EXPECT_EQ(u.Form().DefaultButton() != nullptr, def == 1);
            u.Click("Export");
        });
        EXPECT_EQ(ShowChoice("Open file", "i", "t", Three, def, 2, 0), 0);
    }
}

TEST_F(ChoiceDialogsTest, IconAndFonts) {
    struct TIconCase {
        std::uint8_t Kind;
        TStockIcon Stock;
    };
    // Kinds 0 to 3 have their own meaning; 255 stands for values beyond them and must show the
    // same icon as 3.
    for (const TIconCase c :
         {TIconCase{0, siWarning}, TIconCase{1, siError}, TIconCase{2, siInformation},
          TIconCase{3, siQuestion}, TIconCase{255, siQuestion}}) {
        Dialogs.Expect("Kinds", [c](TDialogUser& u) {
            const auto& icon = dynamic_cast<const TImage&>(u.Control("Icon"));
            EXPECT_EQ(icon.Picture().Icon().Stock(), c.Stock) << int(c.Kind);
            EXPECT_TRUE(icon.Stretch());
            EXPECT_EQ(u.Form().Font().Name, "Segoe UI");
            EXPECT_EQ(u.Form().Font().Size(), 9);
            EXPECT_EQ(u.Control("Instruction").Font().Size(), 11);
            EXPECT_EQ(u.Control("Instruction").Font().Style, fsBold);
            EXPECT_EQ(u.Control("Footnote").Font().Size(), 8);
            EXPECT_EQ(u.Control("Footnote").Font().Color, clGrayText);
            EXPECT_EQ(u.Form().BorderStyle(), bsDialog);
            // The visible texts are joined from top to bottom, so this also checks their order.
            EXPECT_EQ(u.Text(), "The instruction\nThe text\nThe footnote");
            u.CloseBox();
        });
        ShowChoice("Kinds", "The instruction", "The text", {"OK"}, 0, 0, c.Kind, "The footnote");
    }
}

// The layout against the default text metrics: Segoe UI 9 pt at 96 DPI is 12 pixels
// high with lines of 16, so S(n) = n x 16 / 15: M 15, G 9, I 34, L 62, W 459; buttons at
// least 94 wide and 30 high, 30 wider than their caption; the instruction (11 pt bold)
// has lines of 20, the text 16, the footnote (8 pt) 15.
TEST_F(ChoiceDialogsTest, LayoutFollowsTheFontHeight) {
    // Copied out because the form belongs to the call and is not available afterwards. It stays
    // empty if the callback never runs, and the comparison below then fails.
    std::optional<TRect> client;
    Dialogs.Expect("Layout", [&](TDialogUser& u) {
        EXPECT_EQ(u.Control("Icon").BoundsRect(), Bounds(15, 15, 34, 34));
        EXPECT_EQ(u.Control("Instruction").BoundsRect(), Bounds(62, 15, 459, 20));
        EXPECT_EQ(u.Control("Text").BoundsRect(), Bounds(62, 44, 459, 16));
        EXPECT_THROW(u.Control("Footnote"), EUserActionError) << "an empty footnote makes no label";
        // Row top: max(M + I, 60) + S(18) = 79. "&Export" is measured as "Export" (36 + 30
        // is below the 94 minimum); "Open for &editing" as "Open for editing" (86 + 30).
        EXPECT_EQ(u.Control("Export").BoundsRect(), Bounds(302, 79, 94, 30));
        // The row is aligned to the right: 302 + 94 + 9 = 405, and 405 + 116 = 521, which is also
        // where the text column ends (62 + 459).
        EXPECT_EQ(u.Control("Open for editing").BoundsRect(), Bounds(405, 79, 116, 30));
        client = u.Form().ClientRect();
        u.Click("Export");
    });
    ShowChoice("Layout", "Title", "Short", {"&Export", "Open for &editing"}, 0, 1, 0, "");
    // L + W + M wide; T + BH + M high.
    EXPECT_EQ(client, Bounds(0, 0, 536, 124));

    Dialogs.Expect("Layout", [&](TDialogUser& u) {
        // The footnote starts one gap below the text: 44 + 16 + 9 = 69.
        EXPECT_EQ(u.Control("Footnote").BoundsRect(), Bounds(62, 69, 459, 15));
        // The footnote ends at 69 + 15 = 84, lower than the minimum of 60, so it decides where the
        // row starts. S(18) is 19.2, rounded to 19.
        EXPECT_EQ(u.Control("Export").Top(), 84 + 19);
        EXPECT_EQ(u.Form().ClientHeight(), 103 + 30 + 15);
        u.Click("Export");
    });
    ShowChoice("Layout", "Title", "Short", {"&Export"}, 0, 0, 0, "A footnote");
}

TEST_F(ChoiceDialogsTest, LongCaptionsWidenTheDialog) {
    const std::vector<std::string> captions = {"Keep the &original file and make another copy",
                                               "Replace the file that is already there", "&Skip"};
    // Must equal the dialog's own font, or the widths computed here would not match the measured
    // buttons.
    TFont font = DefaultFont();
    font.Name = "Segoe UI";
    font.SetSize(9);
    std::vector<int> widths;
    // Three buttons have two gaps of 9 between them.
    int row = 9 * 2;
    for (const char* text : {"Keep the original file and make another copy",
                             "Replace the file that is already there", "Skip"}) {
        // The same rule as in the layout test: caption plus 30, at least 94. The texts are written
        // without ampersands because those take no width.
        widths.push_back(std::max(94, TextMetrics().TextWidth(font, text) + 30));
        row += widths.back();
    }
    ASSERT_GT(widths[0], 94);
    // 536 is the normal client width. If the row fitted into it, the dialog would not grow and the
    // test would prove nothing.
    ASSERT_GT(2 * 15 + row, 536) << "the captions must be long enough for this test";
    Dialogs.Expect("Copy", [&](TDialogUser& u) {
        EXPECT_EQ(u.Form().ClientWidth(), 2 * 15 + row);
        int x = 15;
        for (int i = 0; i < 3; ++i) {
            const TControl& b = u.Control("Button" + std::to_string(i));
            EXPECT_EQ(b.BoundsRect(), Bounds(x, b.Top(), widths[static_cast<std::size_t>(i)], 30))
                << i;
            x += b.Width() + 9;
        }
        // The loop adds a gap after the last button too; without it the row ends exactly at the
        // right margin.
        EXPECT_EQ(x - 9, u.Form().ClientWidth() - 15);
        u.Click("Skip");
    });
    EXPECT_EQ(ShowChoice("Copy", "The file exists.", "What now?", captions, 2, 2, 0), 2);
}

TEST_F(ChoiceDialogsTest, CentresOnTheWorkAreaOfItsMonitor) {
    // The form starts at the top left of the desktop, which is the second monitor's; its
    // task bar is at the top.
    TMonitor primary;
    primary.Primary = true;
    primary.BoundsRect = TRect{1920, 0, 3840, 1080};
    // The work areas differ from the full bounds on different sides, so centring on the wrong
    // rectangle or monitor gives other numbers.
    primary.WorkareaRect = TRect{1920, 0, 3840, 1040};
    TMonitor second;
    second.BoundsRect = TRect{0, 0, 1600, 1200};
    second.WorkareaRect = TRect{0, 40, 1600, 1200};
    Screen().SetMonitors({primary, second});
    Dialogs.Expect("Where", [](TDialogUser& u) {
        const TForm& f = u.Form();
        EXPECT_EQ(f.Left(), (1600 - f.Width()) / 2);
        // The work area runs from 40 to 1200, so its height is 1160 and the offset 40 has to be
        // added.
        EXPECT_EQ(f.Top(), 40 + (1160 - f.Height()) / 2);
        u.CloseBox();
    });
    ShowChoice("Where", "i", "t", {"OK"}, 0, 0, 0);
}

TEST_F(ChoiceDialogsTest, LaysOutAgainEachTimeItIsShown) {
    // Builds the form directly, since ShowChoice would create a new one for each call and could
    // not show a second layout of the same form.
    sorvane::TChoiceForm form("Again", "Instruction", "Text", {"OK"}, 0, 0, 0, "");
    int widths[2] = {};
    for (int& width : widths) {
        Dialogs.Expect("Again", [&](TDialogUser& u) {
            width = u.Form().ClientWidth();
            u.Click("OK");
        });
        // The form's modal result for button 0 is 100, whereas ShowChoice reports that button as
        // 0.
        EXPECT_EQ(form.ShowModal(), 100);
        TFont bigger = form.Font();
        // Twice the usual 9 points. The change made after the first showing must take effect in
        // the second, where the client width has to exceed 536.
        bigger.SetSize(18);
        form.SetFont(bigger);
    }
    EXPECT_EQ(widths[0], 536);
    EXPECT_GT(widths[1], widths[0]);
}

// ---------------------------------------------------------------------------
// ShowCertificateChoice

struct TCertCase {
    std::string Name;
    bool TwoButtons;
    // Has an effect only together with TwoButtons; a dialog with the single OK button shows no
    // "Stop".
    bool WithStop;
    TAnswer Act;
    // The usual VCL modal results: 1 is OK, 2 Cancel, 6 Yes and 7 No.
    std::int32_t Expected;
};

void PrintTo(const TCertCase& c, std::ostream* os) {
    *os << c.Name;
}

class CertificateClosing : public ChoiceDialogsTest,
                           public ::testing::WithParamInterface<TCertCase> {};

TEST_P(CertificateClosing, GivesTheButtonsResult) {
    const TCertCase& c = GetParam();
    Answer(Dialogs, "Signer", c.Act);
    EXPECT_EQ(ShowCertificateChoice("Signer", "Trust this signer?", "AB:CD", c.TwoButtons,
                                    c.WithStop, "&Trust", "Do &not trust"),
              c.Expected);
}

// Enter and Esc choose the most cautious button on offer: "Stop" (2) if present, otherwise the
// refusal (7), and OK (1) when it is alone. The close box gives 2 in each set, so without "Stop" a
// caller can tell it from a refusal by button.
INSTANTIATE_TEST_SUITE_P(
    ShowCertificateChoice, CertificateClosing,
    ::testing::Values(
        TCertCase{"StopYes", true, true, ClickOn("Trust"), 6},
        TCertCase{"StopNo", true, true, ClickOn("Do not trust"), 7},
        TCertCase{"StopStop", true, true, ClickOn("Stop"), 2},
        TCertCase{"StopEnter", true, true, Enter(), 2}, TCertCase{"StopEsc", true, true, Esc(), 2},
        TCertCase{"StopCloseBox", true, true, CloseBox(), 2},
        TCertCase{"TwoYes", true, false, ClickOn("Trust"), 6},
        TCertCase{"TwoNo", true, false, ClickOn("Do not trust"), 7},
        TCertCase{"TwoEnter", true, false, Enter(), 7}, TCertCase{"TwoEsc", true, false, Esc(), 7},
        TCertCase{"TwoCloseBox", true, false, CloseBox(), 2},
        TCertCase{"OneOK", false, true, ClickOn("OK"), 1},
        TCertCase{"OneEnter", false, false, Enter(), 1}, TCertCase{"OneEsc", false, true, Esc(), 1},
        TCertCase{"OneCloseBox", false, false, CloseBox(), 2}),
    [](const ::testing::TestParamInfo<TCertCase>& p) { return p.param.Name; });

TEST_F(ChoiceDialogsTest, CertificateButtonsRunRightToLeftFromTheLast) {
    struct TSet {
        bool Two;
        bool Stop;
        std::vector<std::string> Shown;  // left to right
    };
    for (const TSet& set :
         {TSet{true, true, {"Trust", "Do not trust", "Stop"}},
          TSet{true, false, {"Trust", "Do not trust"}}, TSet{false, true, {"OK"}}}) {
        Dialogs.Expect("Signer", [&](TDialogUser& u) {
            const TForm& f = u.Form();
            // Measuring needs a canvas that can be changed, while the driver hands out a const
            // form. The font is set first, because the expected sizes depend on it.
            TCanvas& canvas = const_cast<TForm&>(f).Canvas();
            canvas.Font = f.Font();
            // The unit of this layout is the width of "MM", so margins, gaps and button widths
            // grow with the font.
            const int U = canvas.TextWidth("MM");
            int right = f.ClientWidth() - U;
            // Walks from the rightmost button to the left. The first must end one unit before the
            // client edge, and each next one half a unit left of its neighbour.
            for (auto it = set.Shown.rbegin(); it != set.Shown.rend(); ++it) {
                const TControl& b = u.Control(*it);
                EXPECT_EQ(b.Left() + b.Width(), right) << *it;
                // One unit of padding on either side of the caption, but never narrower than five
                // units.
                EXPECT_EQ(b.Width(), std::max(2 * U + canvas.TextWidth(b.Caption()), 5 * U)) << *it;
                EXPECT_EQ(b.Height(), 2 * canvas.TextHeight("Xg"));
                right = b.Left() - U / 2;
            }
            const auto& yes = dynamic_cast<const TButton&>(u.Control(set.Shown.front()));
            // The affirmative button is the default only when it is the sole button, so Enter
            // cannot grant trust by accident.
            EXPECT_EQ(yes.Default(), set.Shown.size() == 1);
            EXPECT_EQ(f.Position(), poScreenCenter);
            EXPECT_EQ(f.Font(), Application().DefaultFont());
            u.CloseBox();
        });
        ShowCertificateChoice("Signer", "Trust?", "", set.Two, set.Stop, "&Trust", "Do &not trust");
    }
}

TEST_F(ChoiceDialogsTest, CertificateWithoutFingerprintHasNoCopyButton) {
    Dialogs.Expect("Certificate", [](TDialogUser& u) {
        // An empty fingerprint creates neither the line nor its button, and looking up a missing
        // control throws.
        EXPECT_THROW(u.Control("Fingerprint"), EUserActionError);
        EXPECT_THROW(u.Control("Copy fingerprint"), EUserActionError);
        EXPECT_EQ(u.Text(), "Import the certificate?");
        u.Click("Yes");
    });
    EXPECT_EQ(ShowCertificateChoice("Certificate", "Import the certificate?", "", true, false,
                                    "Yes", "No"),
              6);
}

TEST_F(ChoiceDialogsTest, CopyFingerprintFillsTheClipboardAndKeepsTheDialog) {
    const std::string fingerprint = "3F:A0:11:9C:DE:42:07:B8";
    // Removes earlier text, so that a match later can come only from the click.
    Clipboard().Clear();
    Dialogs.Expect("Certificate", [&](TDialogUser& u) {
        const TControl& line = u.Control("Fingerprint");
        EXPECT_EQ(line.Caption(), fingerprint);
        EXPECT_EQ(line.Font().Name, "Consolas");
        EXPECT_EQ(line.Font().Size(), 10);
        EXPECT_EQ(line.Font().Style, fsBold);
        const TControl& copy = u.Control("Copy fingerprint");
        // The space between the fingerprint and the button equals the left margin of the message.
        EXPECT_EQ(copy.Top(), line.Top() + line.Height() + u.Control("Message").Left());
        // The second round shows that the button keeps working. Clearing the clipboard at the end
        // of each round stops the first copy from passing for the second.
        for (int i = 0; i < 2; ++i) {
            u.Click("Copy fingerprint");
            EXPECT_TRUE(u.Form().Visible());
            EXPECT_EQ(u.Form().ModalResult(), mrNone);
            EXPECT_EQ(Clipboard().AsText(), fingerprint);
            Clipboard().Clear();
        }
        u.Click("OK");
    });
    EXPECT_EQ(ShowCertificateChoice("Certificate", "Compare the fingerprint.", fingerprint, false,
                                    false, "", ""),
              1);
}

TEST_F(ChoiceDialogsTest, LoneCarriageReturnsBecomeLineBreaks) {
    Dialogs.Expect("Certificate", [](TDialogUser& u) {
        const TControl& message = u.Control("Message");
        // Just the lone carriage returns, after "Ana" and at the very end, gain a line feed. The
        // existing CR LF is not doubled, and the lone line feed before "42" stays as it is.
        EXPECT_EQ(message.Caption(), "Issued to: Ana\r\nValid until: 2030\r\nSerial\n42\r\n");
        TCanvas& canvas = u.Form().Canvas();
        canvas.Font = message.Font();
        // The message column is as wide as 70 letters "x" in its own font, whatever the text's
        // length.
        const int tw = canvas.TextWidth(std::string(70, 'x'));
        EXPECT_EQ(message.Width(), tw);
        EXPECT_EQ(u.Form().ClientWidth(), tw + 2 * canvas.TextWidth("MM"));
        EXPECT_EQ(message.Height(),
                  TextMetrics().WrappedHeight(message.Font(), message.Caption(), tw));
        // Four lines of text, plus the empty one after the closing line break.
        EXPECT_EQ(message.Height(), 5 * TextMetrics().LineHeight(message.Font()));
        u.PressEnter();
    });
    ShowCertificateChoice("Certificate", "Issued to: Ana\rValid until: 2030\r\nSerial\n42\r", "",
                          false, false, "", "");
}

}  // namespace
