// Word's floating quick-select window: its layout at 96 and 144 DPI, the entries'
// width, where it opens near the pointer, the fade as the pointer moves away below it,
// and what Esc and clicks do. The tests play Word's host: they fill the window and
// handle its two events.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dialogs/QuickSelectManager.h"
#include "dialogs/WordQuickSelectPopup.h"
#include "platform/vcl/Desktop.h"
#include "platform/vcl/ModalDriver.h"
#include "platform/win/MessageLoop.h"
#include "testkit/DialogDriver.h"

namespace {

using namespace sorvane;

// Each test builds its window through Make at a chosen screen density, then reads back bounds,
// opacity, visibility or events. Where behaviour over time matters, the pointer is placed by hand
// and the fixture's loop is advanced by one timer interval. Content has to be added before
// ShowNearCursor, because a window with neither stamp nor entries stays hidden. Showing places the
// window by the pointer, makes it opaque and starts the fade timer; hiding stops the timer and
// restores full opacity.
class WordQuickSelectPopupTest : public ::testing::Test {
  protected:
    // The window for a screen of ppi pixels per inch, filled with n entries (captions
    // "E1" ...) and the stamp button when asked.
    std::unique_ptr<TWordQuickSelectPopup> Make(int ppi, bool stamp, int n) {
        // Set before the window is created, so that everything in it is built and laid out at this
        // density.
        vcl::Screen().SetPixelsPerInch(ppi);
        auto popup = std::make_unique<TWordQuickSelectPopup>(nullptr);
        if (stamp) popup->AddClassifyEntry();
        // Captions count from 1, so "E2" is the second button. All entries carry the same marking,
        // so a chosen marking does not tell which one was clicked.
        for (int i = 1; i <= n; ++i)
            popup->AddEntry("E" + std::to_string(i), R"({"class":"R"})", "red");
        return popup;
    }
    void PointerAt(int x, int y) { vcl::Mouse().SetCursorPos(vcl::TPoint{x, y}); }
    // One tick of the fade with the pointer at that height.
    void FadeWithPointerAt(int y) {
        PointerAt(vcl::Mouse().CursorPos().X, y);
        // Exactly the fade timer's interval, so the timer fires once and the opacity reflects this
        // pointer position alone.
        Loop.Advance(40);
    }

    win::TVirtualMessageLoop Loop;
    testkit::TDialogDriver Dialogs;
};

// At 96 DPI an entry takes a cell of 154 x 46 and the border adds 3 on each side: six entries give
// 5 * 154 + 6 = 776 by 2 * 46 + 6 = 98. The stamp column adds 72 on the left, hence 848 for
// eleven. At 144 DPI the border of 4.5 rounds to 5 before it is doubled, so the width is 1155 + 10
// = 1165, not 1164. The separator stays one pixel wide at both densities.
TEST_F(WordQuickSelectPopupTest, TheLayoutFollowsTheEntriesAndTheScreensPixelsPerInch) {
    struct TCase {
        const char* Name;
        int Ppi;
        bool Stamp;
        int Entries;
        int Width, Height;
        // Centred vertically against the stamp when it is the lower of the two: (64 - 46) / 2 = 9,
        // and with no entries an empty block at 32, half of 64.
        vcl::TRect Block;      // the entries' panel
        // The stamp is centred in turn when the entries are higher: (138 - 64) / 2 = 37, and at
        // 144 DPI (207 - 96) / 2 = 55 after the half pixel is dropped.
        int StampTop;          // -1: no stamp button
        vcl::TRect Separator;  // empty: none
        int ButtonWidth;       // of every entry
    } const cases[] = {
        {"empty", 96, false, 0, 1, 1, {0, 0, 0, 0}, -1, {}, 0},
        {"the stamp alone", 96, true, 0, 78, 70, vcl::Bounds(72, 32, 0, 0), 0,
         vcl::Bounds(68, 6, 1, 52), 0},
        {"six entries: two rows of five",
         96,
         false,
         6,
         776,
         98,
         vcl::Bounds(0, 0, 770, 92),
         -1,
         {},
         142},
        {"eleven entries and the stamp: three rows", 96, true, 11, 848, 144,
         vcl::Bounds(72, 0, 770, 138), 37, vcl::Bounds(68, 6, 1, 126), 142},
        {"one entry beside the stamp", 96, true, 1, 232, 70, vcl::Bounds(72, 9, 154, 46), 0,
         vcl::Bounds(68, 6, 1, 52), 142},
        {"the stamp alone", 144, true, 0, 118, 106, vcl::Bounds(108, 48, 0, 0), 0,
         vcl::Bounds(102, 9, 1, 78), 0},
        {"six entries: two rows of five",
         144,
         false,
         6,
         1165,
         148,
         vcl::Bounds(0, 0, 1155, 138),
         -1,
         {},
         213},
        {"eleven entries and the stamp: three rows", 144, true, 11, 1273, 217,
         vcl::Bounds(108, 0, 1155, 207), 55, vcl::Bounds(102, 9, 1, 189), 213},
        {"one entry beside the stamp", 144, true, 1, 349, 106, vcl::Bounds(108, 13, 231, 69), 0,
         vcl::Bounds(102, 9, 1, 78), 213},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + " at " + std::to_string(c.Ppi));
        const auto popup = Make(c.Ppi, c.Stamp, c.Entries);
        EXPECT_EQ(popup->ClientWidth(), c.Width);
        EXPECT_EQ(popup->ClientHeight(), c.Height);
        // An empty window is only checked for its 1 x 1 size; there are no parts to measure.
        if (c.Width == 1) continue;
        EXPECT_EQ(popup->QuickPanel()->BoundsRect(), c.Block);
        // Stops the test on a mismatch, since the button is dereferenced below whenever a top is
        // expected.
        ASSERT_EQ(popup->ClassifyButton() != nullptr, c.StampTop >= 0);
        if (c.StampTop >= 0) {
            const int s64 = c.Ppi == 96 ? 64 : 96;
            EXPECT_EQ(popup->ClassifyButton()->BoundsRect(), vcl::Bounds(0, c.StampTop, s64, s64));
            EXPECT_EQ(popup->Separator()->BoundsRect(), c.Separator);
        }
        const vcl::TFlowPanel& block = *popup->QuickPanel();
        ASSERT_EQ(block.ControlCount(), c.Entries);
        for (int i = 0; i < c.Entries; ++i) {
            // Buttons are narrower than their cells, 142 against 154, and sit edge to edge. Five
            // take 710 of the block's 770 pixels and a sixth would need 852, which is why the row
            // breaks after five.
            EXPECT_EQ(block.Controls(i)->Width(), c.ButtonWidth) << i;
            // Five to a row, left to right.
            EXPECT_EQ(block.Controls(i)->Left(), (i % 5) * c.ButtonWidth) << i;
            EXPECT_EQ(block.Controls(i)->Top(), (i / 5) * (c.Ppi == 96 ? 40 : 60)) << i;
        }
    }
}

TEST_F(WordQuickSelectPopupTest, TheWindowIsAFramelessToolWindowOnTop) {
    const auto popup = Make(96, true, 1);
    EXPECT_EQ(popup->BorderStyle(), vcl::bsNone);
    EXPECT_EQ(popup->FormStyle(), vcl::fsStayOnTop);
    EXPECT_TRUE(popup->AlphaBlend());
    EXPECT_TRUE(popup->KeyPreview());
    // The tool window style, which keeps a window off the taskbar, is an extended style bit, so it
    // is read from the window record behind the handle.
    const vcl::TWindowInfo* info = vcl::Windows().Info(popup->Handle());
    ASSERT_NE(info, nullptr);
    EXPECT_NE(info->ExStyle & vcl::WS_EX_TOOLWINDOW, 0u);
    EXPECT_EQ(popup->Panel()->BorderWidth(), 3);
    EXPECT_FALSE(popup->FadeTimer().Enabled());
    EXPECT_EQ(popup->FadeTimer().Interval(), 40u);
}

TEST_F(WordQuickSelectPopupTest, EveryEntryIsAsWideAsTheWidestWithinItsBounds) {
    for (const int ppi : {96, 144}) {
        SCOPED_TRACE(ppi);
        // Scales a 96 DPI length with rounding, as in s(41) = 61.5, which becomes 62 at 144 DPI.
        const auto s = [ppi](int n) { return vcl::MulDiv(n, ppi, 96); };
        const auto popup = Make(ppi, false, 0);
        const auto widths = [&] {
            std::vector<int> w;
            for (int i = 0; i < popup->QuickPanel()->ControlCount(); ++i)
                w.push_back(popup->QuickPanel()->Controls(i)->Width());
            return w;
        };
        popup->AddEntry("A", "{}", "");
        // A short caption gets the minimum entry width of 148, of which the button takes 6 less:
        // 142 at 96 DPI, 213 at 144.
        EXPECT_EQ(widths(), std::vector<int>{s(148) - s(6)});
        const std::string middle = "Restricted for the project";
        // Text width depends on the font, so the canvas must use the button's own. That needs one
        // entry to exist already.
        popup->Canvas().Font = popup->QuickPanel()->Controls(0)->Font();
        const int measured = popup->Canvas().TextWidth(middle) + s(41);
        // These two guards keep the caption strictly between the minimum and the maximum, so the
        // next check sees the measured width and not a limit.
        ASSERT_GT(measured, s(148));
        ASSERT_LT(measured, s(300));
        popup->AddEntry(middle, "{}", "");
        // The first button grows too: a wider entry resizes those added before it.
        EXPECT_EQ(widths(), (std::vector<int>{measured - s(6), measured - s(6)}));
        popup->AddEntry(std::string(200, 'W'), "{}", "");
        // 200 wide letters run into the maximum of 300, which leaves buttons of 294 at 96 DPI and
        // 441 at 144.
        EXPECT_EQ(widths(), std::vector<int>(3, s(300) - s(6)));
        // A shorter one later keeps the widest.
        popup->AddEntry("B", "{}", "");
        EXPECT_EQ(widths(), std::vector<int>(4, s(300) - s(6)));
        EXPECT_EQ(popup->EntryWidth(), s(300));
    }
}

TEST_F(WordQuickSelectPopupTest, EntriesWithoutTextOrMarkingAreLeftOutAndWithoutColourHaveNoGlyph) {
    const auto popup = Make(96, true, 0);
    // A caption without a marking, or a marking without a caption, adds no button. The literal
    // "{}" used elsewhere counts as a marking, since only an empty string is refused.
    popup->AddEntry("", R"({"class":"R"})", "red");
    popup->AddEntry("Restricted", "", "red");
    EXPECT_EQ(popup->QuickPanel()->ControlCount(), 0);
    // The stamp button alone still makes a window that shows.
    PointerAt(960, 500);
    popup->ShowNearCursor();
    EXPECT_TRUE(popup->Visible());
    popup->Hide();

    popup->AddEntry("Plain", R"({"class":"U"})", "");
    popup->AddEntry("Red", R"({"class":"R"})", "red");
    // The cast to a reference throws if the panel holds another kind of control, so the test fails
    // there instead of reading a wrong object.
    auto& plain = dynamic_cast<TQuickSelectButton&>(*popup->QuickPanel()->Controls(0));
    auto& red = dynamic_cast<TQuickSelectButton&>(*popup->QuickPanel()->Controls(1));
    EXPECT_TRUE(plain.Glyph().Empty());
    EXPECT_EQ(red.Glyph().Width(), 20);
    // The centre pixel is compared with a glyph drawn separately for the same colour and size, so
    // the test holds no colour value of its own.
    EXPECT_EQ(red.Glyph().Pixel(10, 10), StampGlyph("red", 20)->Pixel(10, 10));
    EXPECT_EQ(red.MarkingJSON, R"({"class":"R"})");
    EXPECT_EQ(popup->ClassifyButton()->Glyph().Width(), 64);

    // Clearing takes the stamp and its separator away along with the entries, so the window is
    // back to 1 x 1 and refuses to show.
    popup->ClearEntries();
    EXPECT_EQ(popup->QuickPanel()->ControlCount(), 0);
    EXPECT_EQ(popup->ClassifyButton(), nullptr);
    EXPECT_EQ(popup->Separator(), nullptr);
    EXPECT_EQ(popup->ClientWidth(), 1);
    popup->ShowNearCursor();
    EXPECT_FALSE(popup->Visible());
}

TEST_F(WordQuickSelectPopupTest, ItOpensAboveThePointerInsideTheWorkAreaOfItsMonitor) {
    vcl::TMonitor second;
    second.MonitorNum = 1;
    second.BoundsRect = vcl::TRect{1920, 0, 3840, 1080};
    second.WorkareaRect = vcl::TRect{1920, 0, 3840, 1040};
    vcl::TMonitor primary = vcl::Screen().PrimaryMonitor();
    // The primary monitor is kept first and unchanged; the second continues to its right at x =
    // 1920, with a work area 40 pixels shorter than its bounds.
    vcl::Screen().SetMonitors({primary, second});
    // 232 x 70 at 96 DPI, 349 x 106 at 144; the 18 pixels to the pointer are not scaled.
    struct TCase {
        const char* Name;
        int Ppi;
        vcl::TPoint Pointer;
        // Centred case at 96 DPI: left 960 - 232 / 2 = 844, top 500 - 18 - 70 = 412. With the
        // pointer at y = 10 the top would be -78, so the window goes below, at 10 + 18 = 28. With
        // the pointer at x = 1910 the left is limited to 1920 - 232 = 1688, and at y = 1070 the
        // top to 1040 - 70 = 970.
        vcl::TPoint TopLeft;
    } const cases[] = {
        {"centred above", 96, {960, 500}, {844, 412}},
        {"at the top edge: 18 pixels below", 96, {960, 10}, {844, 28}},
        {"at the right edge: pushed left", 96, {1910, 500}, {1688, 412}},
        {"at the left edge", 96, {5, 500}, {0, 412}},
        {"below the work area: pushed up", 96, {960, 1070}, {844, 970}},
        {"on the second monitor's right edge", 96, {3835, 300}, {3608, 212}},
        {"centred above", 144, {960, 500}, {786, 376}},
        {"at the top edge: 18 pixels below", 144, {960, 10}, {786, 28}},
        {"at the right edge: pushed left", 144, {1910, 500}, {1571, 376}},
        {"below the work area: pushed up", 144, {960, 1070}, {786, 934}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + " at " + std::to_string(c.Ppi));
        const auto popup = Make(c.Ppi, true, 1);
        // Starts nearly transparent, so the check for 255 proves that showing resets the opacity.
        popup->SetAlphaBlendValue(10);
        PointerAt(c.Pointer.X, c.Pointer.Y);
        popup->ShowNearCursor();
        EXPECT_TRUE(popup->Visible());
        EXPECT_EQ((vcl::TPoint{popup->Left(), popup->Top()}), c.TopLeft);
        EXPECT_EQ(popup->AlphaBlendValue(), 255);
        EXPECT_TRUE(popup->FadeTimer().Enabled());
    }
}

TEST_F(WordQuickSelectPopupTest, ItFadesAsThePointerMovesAwayBelowAndHidesAt150Pixels) {
    // The distances are plain pixels, whatever the screen's pixels per inch.
    for (const int ppi : {96, 144}) {
        SCOPED_TRACE(ppi);
        const auto popup = Make(ppi, true, 1);
        PointerAt(960, 500);
        popup->ShowNearCursor();
        const int bottom = popup->Top() + popup->Height();
        // The pointer's 500 less the gap of 18. The window opens above the pointer, so its bottom
        // edge is the same at both densities although its height differs.
        ASSERT_EQ(bottom, 482);
        struct TStep {
            int Below;  // pixels below the window's bottom edge
            // Opaque up to 60 pixels, then falling evenly to nothing at 150. The values fit 255 -
            // (d - 60) * 255 / 90 in whole numbers: 61 gives 255 - 2 = 253, 105 gives 255 - 127 =
            // 128 and 120 gives 255 - 170 = 85.
            int Alpha;  // -1: hidden
        } const steps[] = {
            {-100, 255}, {0, 255},  {60, 255}, {61, 253},
            {105, 128},  {149, 3},  {-5, 255},  // back above while still visible: opaque again
            {120, 85},   {150, -1},
        };
        for (const TStep& s : steps) {
            SCOPED_TRACE(s.Below);
            FadeWithPointerAt(bottom + s.Below);
            if (s.Alpha < 0) {
                EXPECT_FALSE(popup->Visible());
                // Opacity is restored on hiding, so the next showing does not begin faded.
                EXPECT_EQ(popup->AlphaBlendValue(), 255);
                EXPECT_FALSE(popup->FadeTimer().Enabled());
            } else {
                EXPECT_TRUE(popup->Visible());
                EXPECT_EQ(popup->AlphaBlendValue(), s.Alpha);
            }
        }
        // Sideways movement does not fade it.
        PointerAt(960, 500);
        popup->ShowNearCursor();
        // Hundreds of pixels to the left of the window but only 30 below it: a straight-line
        // distance would have hidden it.
        PointerAt(0, bottom + 30);
        Loop.Advance(40);
        EXPECT_EQ(popup->AlphaBlendValue(), 255);
        EXPECT_TRUE(popup->Visible());
    }
}

TEST_F(WordQuickSelectPopupTest, EveryWayOfHidingStopsTheFadeAndMakesItOpaque) {
    const auto popup = Make(96, true, 1);
    PointerAt(960, 500);
    for (int way = 0; way < 3; ++way) {
        SCOPED_TRACE(way);
        popup->ShowNearCursor();
        FadeWithPointerAt(482 + 100);
        // Makes sure the window really is faded, at 142 for 100 pixels, or the opacity check after
        // hiding would prove nothing.
        ASSERT_LT(popup->AlphaBlendValue(), 255);
        if (way == 0) popup->Hide();
        if (way == 1) popup->Close();
        if (way == 2) popup->SetVisible(false);
        EXPECT_FALSE(popup->Visible());
        EXPECT_EQ(popup->AlphaBlendValue(), 255);
        EXPECT_FALSE(popup->FadeTimer().Enabled());
        // The next showing follows the pointer. Left at 582, it would put the bottom edge at 564,
        // and the pointer would then be too close to cause a fade.
        PointerAt(960, 500);
    }
}

TEST_F(WordQuickSelectPopupTest, EscHidesWithoutEventsAndAClickHidesBeforeItsEventFires) {
    const auto popup = Make(96, true, 2);
    std::vector<std::string> events;
    // The checks run inside the handler, so they see the window as the host does at that moment:
    // already hidden. The sender is the window, not the button clicked.
    popup->OnClassifyClick = [&](vcl::TObject* Sender) {
        EXPECT_EQ(Sender, popup.get());
        EXPECT_FALSE(popup->Visible());
        events.push_back("classify");
    };
    popup->OnQuickSelectChosen = [&](vcl::TObject* Sender, const std::string& marking) {
        EXPECT_EQ(Sender, popup.get());
        EXPECT_FALSE(popup->Visible());
        EXPECT_FALSE(popup->FadeTimer().Enabled());
        events.push_back(marking);
    };
    PointerAt(960, 500);

    popup->ShowNearCursor();
    vcl::TDialogUser(*popup).PressEsc();
    EXPECT_FALSE(popup->Visible());
    // Both handlers write to this list, so its being empty shows that Esc fired neither event.
    EXPECT_TRUE(events.empty());

    popup->ShowNearCursor();
    vcl::TDialogUser(*popup).Click("Classify");
    // The click before has hidden the window, so it must be shown again before an entry can be
    // clicked.
    popup->ShowNearCursor();
    vcl::TDialogUser(*popup).Click("E2");
    EXPECT_EQ(events, (std::vector<std::string>{"classify", R"({"class":"R"})"}));
}

}  // namespace
