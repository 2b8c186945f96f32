/*
 * Runs the modal prompts for a password, an encryption mode and paragraph marking settings, with a
 * scripted person answering them. A test first registers a callback for the expected caption and
 * then calls the prompt; the callback runs while the dialog is open, inspects its controls and has
 * to answer it so that the call can return. After that the test compares the result and the values
 * handed back. Layout is measured the same way, at two screen densities and with a prompt too long
 * for its label.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "dialogs/SorvaneDialogs.h"
#include "platform/rtl/Secret.h"
#include "platform/vcl/ModalDriver.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/StdCtrlsBase.h"
#include "platform/vcl/TextMetrics.h"
#include "platform/win/MessageLoop.h"
#include "testkit/DialogDriver.h"

namespace {

using namespace vcl;
using rtl::SecretString;

// The density belongs to the shared screen and the layout test leaves it at 144, so the
// constructor sets 96 again before each test.
class PromptsTest : public ::testing::Test {
  protected:
    PromptsTest() { Screen().SetPixelsPerInch(96); }
    win::TVirtualMessageLoop Loop;
    testkit::TDialogDriver Dialogs;
};

// The cast is to a reference, so a control of another type throws std::bad_cast instead of giving
// a null pointer.
const TEdit& SecretEdit(TDialogUser& u) {
    return dynamic_cast<const TEdit&>(u.Control("Secret"));
}

// ---------------------------------------------------------------------------
// Layout in 96-DPI units, scaled once

using TBoundsMap = std::map<std::string, TRect>;

// Describes one prompt for the layout test. Name is also the key into the table of expected
// bounds, Controls are the component names to look up, and Show runs the prompt until it is
// answered and drops the answer.
struct TPromptKind {
    std::string Name;
    std::string Caption;
    std::vector<std::string> Controls;
    std::function<void()> Show;
};

const std::vector<TPromptKind>& PromptKinds() {
    // Built on the first call and then shared, so the returned reference stays valid for the rest
    // of the run.
    static const std::vector<TPromptKind> kinds = {
        {"Secret",
         "Password",
         {"Prompt", "Secret", "ShowSecret", "OK", "Cancel"},
         [] {
             SecretString s;
             sorvane::PromptSecret("Password", "Enter the password.", s);
         }},
        {"Mode",
         "Export",
         {"Prompt", "Modes", "Info", "OK", "Cancel"},
         [] {
             std::string mode;
             sorvane::PromptEncryptionMode("Export", "How should the file be protected?", mode);
         }},
        {"ParaMark",
         "Paragraph Marking Settings",
         {"ReleaseDisplay", "DefaultMarkingCaption", "DefaultMarkingValue", "Choose", "Clear", "OK",
          "Cancel"},
         [] {
             // These values merely open the dialog; Measure leaves with Esc and looks at bounds,
             // not at answers.
             bool show = true;
             std::int32_t display = 1;
             std::string json;
             sorvane::EditParaMarkSettings(show, display, json, "RESTRICTED", nullptr);
         }},
    };
    return kinds;
}

// What the person sees of the prompt at the screen's pixels per inch.
TBoundsMap Measure(testkit::TDialogDriver& dialogs, const TPromptKind& kind) {
    TBoundsMap seen;
    // The callback captures locals by reference. That holds because kind.Show() below runs the
    // dialog to its end before this function returns.
    dialogs.Expect(kind.Caption, [&](TDialogUser& u) {
        for (const std::string& name : kind.Controls) seen[name] = u.Control(name).BoundsRect();
        // The client area shares the map with the controls, so no control listed in a TPromptKind
        // may be called "client".
        seen["client"] = u.Form().ClientRect();
        EXPECT_EQ(u.Form().BorderStyle(), bsDialog);
        EXPECT_EQ(u.Form().Position(), poScreenCenter);
        EXPECT_EQ(u.Form().Font(), Application().DefaultFont());
        // The dialog is modal: without an answer Show would not come back. Esc closes it with
        // nothing accepted.
        u.PressEsc();
    });
    kind.Show();
    return seen;
}

TEST_F(PromptsTest, DesignedAt96AndScaledOnceTo144) {
    // Bounds takes left, top, width and height, not the far corner. In the first prompt OK ends at
    // 392 + 75 = 467, which leaves 6 before Cancel at 473.
    const std::map<std::string, TBoundsMap> at96 = {
        {"Secret",
         {{"Prompt", Bounds(12, 12, 536, 60)},
          {"Secret", Bounds(12, 80, 350, 21)},
          {"ShowSecret", Bounds(372, 82, 160, 26)},
          {"OK", Bounds(392, 118, 75, 25)},
          {"Cancel", Bounds(473, 118, 75, 25)},
          {"client", Bounds(0, 0, 560, 160)}}},
        {"Mode",
         {{"Prompt", Bounds(12, 12, 496, 32)},
          {"Modes", Bounds(12, 48, 496, 140)},
          {"Info", Bounds(12, 196, 496, 52)},
          {"OK", Bounds(358, 256, 75, 25)},
          {"Cancel", Bounds(439, 256, 75, 25)},
          {"client", Bounds(0, 0, 520, 296)}}},
        {"ParaMark",
         {{"ReleaseDisplay", Bounds(12, 12, 406, 120)},
          {"DefaultMarkingValue", Bounds(12, 164, 406, 32)},
          {"Choose", Bounds(12, 202, 100, 25)},
          {"Clear", Bounds(120, 202, 75, 25)},
          {"OK", Bounds(262, 242, 75, 25)},
          {"Cancel", Bounds(343, 242, 75, 25)},
          {"client", Bounds(0, 0, 430, 282)}}},
    };
    for (const TPromptKind& kind : PromptKinds()) {
        Screen().SetPixelsPerInch(96);
        const TBoundsMap small = Measure(Dialogs, kind);
        // Walks the expected table rather than the measured map, so a control without an entry is
        // not compared here, while an entry that was not measured makes at() throw.
        for (const auto& [name, rect] : at96.at(kind.Name))
            EXPECT_EQ(small.at(name), rect) << kind.Name << " " << name;
        // The caption label sizes itself to its text.
        if (kind.Name == "ParaMark") {
            EXPECT_EQ(small.at("DefaultMarkingCaption").Left, 12);
            EXPECT_EQ(small.at("DefaultMarkingCaption").Top, 144);
        }

        // The prompt is opened a second time after the change, so a new form is built and measured
        // at 144.
        Screen().SetPixelsPerInch(144);
        const TBoundsMap large = Measure(Dialogs, kind);
        for (const auto& [name, r] : small) {
            // A label that sizes itself has its text's size at the screen's font, which the
            // scaling then enlarges again; only its place is a design value.
            if (name == "DefaultMarkingCaption") {
                EXPECT_EQ(large.at(name).Left, 18);
                EXPECT_EQ(large.at(name).Top, 216);
                continue;
            }
            // 144 / 96 is 3 / 2, applied to place and size separately. The password edit's width
            // of 350 must become 525, where scaling twice would give 788; its height of 21 becomes
            // 31.5, which MulDiv rounds to 32.
            const TRect scaled = Bounds(MulDiv(r.Left, 3, 2), MulDiv(r.Top, 3, 2),
                                        MulDiv(r.Width(), 3, 2), MulDiv(r.Height(), 3, 2));
            EXPECT_EQ(large.at(name), scaled) << kind.Name << " " << name;
        }
    }
}

TEST_F(PromptsTest, ALongPromptMovesEverythingBelowItDownByOneAmount) {
    const std::string longPrompt =
        "The identity file could not be opened with the password that is stored for it. Enter the "
        "password of "
        "the identity that signs and opens your protected files. It was chosen when the identity "
        "was made and it "
        "is not the password of your account. Ask your administrator when you have lost it, "
        "because nobody can "
        "recover it and the identity must then be made again from the beginning, with new "
        "certificates for "
        "everyone who sends you protected files.";
    const TFont font = Application().DefaultFont();
    // 536 is the width of the prompt label in the table above, so the text is wrapped here as the
    // label wraps it.
    const int lines =
        TextMetrics().WrappedHeight(font, longPrompt, 536) / TextMetrics().LineHeight(font);
    ASSERT_EQ(lines, 5) << "the prompt must wrap to five lines";
    // The label is 60 high by design, so the form has to grow by what five lines need beyond that.
    // With a line height of 13, for example, it would be 65 - 60 = 5.
    const int extra = 5 * TextMetrics().LineHeight(font) - 60;
    // With nothing extra, the checks below would pass even if no control moved.
    ASSERT_GT(extra, 0);

    // Filled by the short prompt and read by the long one, so the short prompt has to come first.
    // Being empty is what marks the first pass.
    std::map<std::string, TRect> oneLine;
    for (const std::string& prompt : {std::string("Enter the password."), longPrompt}) {
        Dialogs.Expect("Password", [&](TDialogUser& u) {
            std::map<std::string, TRect> seen;
            for (const char* name : {"Prompt", "Secret", "ShowSecret", "OK", "Cancel"})
                seen[name] = u.Control(name).BoundsRect();
            seen["client"] = u.Form().ClientRect();
            if (oneLine.empty()) {
                oneLine = seen;
                EXPECT_EQ(seen["client"].Height(), 160);
            } else {
                // The label takes up the extra height itself; the controls under it keep their
                // size checks out of this test and are compared by place.
                EXPECT_EQ(seen["Prompt"].Height(), oneLine["Prompt"].Height() + extra);
                EXPECT_EQ(seen["client"].Height(), 160 + extra);
                for (const char* name : {"Secret", "ShowSecret", "OK", "Cancel"}) {
                    EXPECT_EQ(seen[name].Top, oneLine[name].Top + extra) << name;
                    EXPECT_EQ(seen[name].Left, oneLine[name].Left) << name;
                }
            }
            u.PressEsc();
        });
        SecretString secret;
        EXPECT_FALSE(sorvane::PromptSecret("Password", prompt, secret));
    }
}

// ---------------------------------------------------------------------------
// PromptSecret and PromptSecretAnsi

TEST_F(PromptsTest, ShowPasswordTogglesTheMaskOnly) {
    Dialogs.Expect("Password", [](TDialogUser& u) {
        // The edit must have the focus on opening, because the next line types without naming a
        // control.
        EXPECT_EQ(u.Form().ActiveControl(), &u.Control("Secret"));
        // The two escaped bytes are one letter in UTF-8, so the mask and the result are also tried
        // with text outside ASCII.
        u.Type("s3cr\xC3\xABt");
        EXPECT_EQ(SecretEdit(u).PasswordChar(), '*');
        u.Click("Show password");
        EXPECT_EQ(SecretEdit(u).PasswordChar(), '\0');
        EXPECT_EQ(SecretEdit(u).Text(), "s3cr\xC3\xABt");
        u.Click("Show password");
        EXPECT_EQ(SecretEdit(u).PasswordChar(), '*');
        EXPECT_EQ(SecretEdit(u).Text(), "s3cr\xC3\xABt");
        // The dialog's text, which an unanswered dialog's warning would log, holds no secret.
        EXPECT_EQ(u.Text().find("s3cr"), std::string::npos);
        u.PressEnter();
    });
    SecretString secret;
    EXPECT_TRUE(sorvane::PromptSecret("Password", "Enter the password.", secret));
    // The accepted text comes back whole, byte for byte, whatever the mask was switched to in
    // between.
    EXPECT_EQ(secret.Reveal(), "s3cr\xC3\xABt");
}

TEST_F(PromptsTest, SecretAnswers) {
    // Default goes into the prompt, Act answers it, and Result and Secret are what the caller must
    // then hold.
    struct TCase {
        std::string Name;
        std::string Default;
        std::function<void(TDialogUser&)> Act;
        bool Result;
        std::string Secret;
    };
    // An emptied edit with OK is an accepted answer of "", while the three ways of cancelling also
    // give "" but return false. A caller can tell the two apart by the result alone.
    const std::vector<TCase> cases = {
        {"TypedAndOK", "",
         [](TDialogUser& u) {
             u.Type("Secret", "pw");
             u.Click("OK");
         },
         true, "pw"},
        {"DefaultKept", "1234", [](TDialogUser& u) { u.PressEnter(); }, true, "1234"},
        {"EmptyIsAnAnswer", "1234",
         [](TDialogUser& u) {
             u.Type("Secret", "");
             u.Click("OK");
         },
         true, ""},
        {"Cancel", "1234",
         [](TDialogUser& u) {
             u.Type("Secret", "pw");
             u.Click("Cancel");
         },
         false, ""},
        {"Esc", "1234", [](TDialogUser& u) { u.PressEsc(); }, false, ""},
        {"CloseBox", "1234", [](TDialogUser& u) { u.CloseBox(); }, false, ""},
    };
    for (const TCase& c : cases) {
        Dialogs.Expect("PIN", [&](TDialogUser& u) {
            EXPECT_EQ(SecretEdit(u).Text(), c.Default) << c.Name;
            // The default is already in the edit at this moment, yet the dialog's text must be the
            // prompt and nothing else.
            EXPECT_EQ(u.Text(), "Enter the PIN of the file.") << c.Name;
            c.Act(u);
        });
        // Starts filled, so the cancelled cases prove that the value is emptied and not just left
        // untouched.
        SecretString secret("left over");
        EXPECT_EQ(sorvane::PromptSecret("PIN", "Enter the PIN of the file.", secret,
                                        SecretString(c.Default)),
                  c.Result)
            << c.Name;
        EXPECT_EQ(secret.Reveal(), c.Secret) << c.Name;
    }
}

TEST_F(PromptsTest, AnsiSecretsAreWindows1252) {
    struct TCase {
        std::string Default;  // Windows-1252
        std::string Shown;    // UTF-8
        std::string Typed;    // UTF-8
        std::string Secret;   // Windows-1252
    };
    // The literals are split after \x80 because a hex escape takes in every hex digit that follows
    // it; written together, the 1 and 2 would become part of the escape.
    const std::vector<TCase> cases = {
        {"\x80"
         "12",
         "\xE2\x82\xAC"
         "12",
         "\xE2\x82\xAC"
         "12",
         "\x80"
         "12"},  // the euro sign is 0x80
        {"", "", "caf\xC3\xA9", "caf\xE9"},
        {"", "", "\xCE\xA9mega", "?mega"},        // Greek capital omega is not in the code page
        {"", "", "pin\xF0\x9F\x94\x91", "pin?"},  // neither is a key emoji (4 bytes in UTF-8)
        {"\xFF", "\xC3\xBF", "", ""},
    };
    for (const TCase& c : cases) {
        Dialogs.Expect("PIN", [&](TDialogUser& u) {
            EXPECT_EQ(SecretEdit(u).Text(), c.Shown);
            // Typing replaces the text that was there: in the last case the default is shown
            // first, and typing "" leaves an empty secret.
            u.Type("Secret", c.Typed);
            u.Click("OK");
        });
        SecretString secret;
        EXPECT_TRUE(
            sorvane::PromptSecretAnsi("PIN", "Enter the PIN.", secret, SecretString(c.Default)));
        // A character the code page lacks becomes one question mark, not one per byte: the two
        // bytes of omega and the four of the emoji each give a single "?".
        EXPECT_EQ(secret.Reveal(), c.Secret) << c.Typed;
    }
    Dialogs.Expect("PIN", [](TDialogUser& u) { u.PressEsc(); });
    // Both the old value and the default are non-empty, and neither may come back after Esc.
    SecretString secret("x");
    EXPECT_FALSE(sorvane::PromptSecretAnsi("PIN", "Enter the PIN.", secret, SecretString("\x80")));
    EXPECT_TRUE(secret.Empty());
}

// ---------------------------------------------------------------------------
// PromptEncryptionMode

TEST_F(PromptsTest, ModePromptWaitsForAChoice) {
    Dialogs.Expect("Export", [](TDialogUser& u) {
        const auto& modes = dynamic_cast<const TRadioGroup&>(u.Control("Modes"));
        // -1 is the radio group's index for no selection, so the dialog suggests no mode of its
        // own.
        EXPECT_EQ(modes.ItemIndex(), -1);
        EXPECT_EQ(modes.Caption(), "Who can open this file?");
        EXPECT_FALSE(u.Control("OK").Enabled());
        u.PressEnter();
        EXPECT_TRUE(u.Form().Visible()) << "Enter must do nothing before a choice";
        // A modal form stays open as long as its result is mrNone, so this shows that Enter did
        // not even begin to close it.
        EXPECT_EQ(u.Form().ModalResult(), mrNone);

        // Choosing an item does three things at once that are checked below: it fills in the
        // explanation, sets its colour and enables OK.
        u.Select("Modes", "Anyone with Sorvane");
        const TControl& info = u.Control("Info");
        EXPECT_EQ(info.Caption(),
                  "Anyone who has Sorvane can open the file - the content is NOT kept secret. It "
                  "keeps the "
                  "classification and your signature. To keep the content secret, choose PIN or "
                  "Certificate.");
        EXPECT_EQ(info.Font().Color, clMaroon);
        EXPECT_TRUE(u.Control("OK").Enabled());
        u.PressEnter();
    });
    // A value that is no mode shows that the answer really was written.
    std::string mode = "stale";
    EXPECT_TRUE(sorvane::PromptEncryptionMode("Export", "How should the file be protected?", mode));
    // The caller gets a fixed mode name, which differs from the item text the person picked.
    EXPECT_EQ(mode, "Generic");
}

TEST_F(PromptsTest, ModeChoicesTheirTextsAndAnswers) {
    struct TCase {
        std::string Item;
        std::string Info;
        TColor Color;
        std::string Mode;
    };
    // The remaining item, "Anyone with Sorvane", is covered by the test above. Maroon marks the
    // choices that do not keep the content secret; the other two use the normal text colour.
    const std::vector<TCase> cases = {
        {"No encryption",
         "Anyone can read the file. It carries the classification and your signature, nothing "
         "more.",
         clMaroon, "None"},
        {"Anyone with the PIN",
         "Give the PIN to the recipients by another way than the file itself (by phone, not in the "
         "same email).",
         clWindowText, "PIN"},
        {"Selected recipients (certificates)",
         "Only the recipients you select can open the file - each needs Sorvane and their own "
         "certificate.",
         clWindowText, "Certificate"},
    };
    for (const TCase& c : cases) {
        Dialogs.Expect("Export", [&](TDialogUser& u) {
            // A warning colour from an earlier choice does not stay.
            u.Select("Modes", "Anyone with Sorvane");
            // The maroon from the line before makes this a real change for the PIN and certificate
            // cases, which must return to clWindowText.
            u.Select("Modes", c.Item);
            EXPECT_EQ(u.Control("Info").Caption(), c.Info);
            EXPECT_EQ(u.Control("Info").Font().Color, c.Color) << c.Item;
            u.Click("OK");
        });
        std::string mode;
        EXPECT_TRUE(sorvane::PromptEncryptionMode("Export", "p", mode));
        EXPECT_EQ(mode, c.Mode);
    }
    // Each lambda has its own type, and a braced list in a range-for needs a single one, hence the
    // std::function wrappers. The second way cancels after a choice, which must not leak into the
    // answer.
    for (const std::function<void(TDialogUser&)>& cancel :
         {std::function<void(TDialogUser&)>([](TDialogUser& u) { u.PressEsc(); }),
          std::function<void(TDialogUser&)>([](TDialogUser& u) {
              u.Select("Modes", "No encryption");
              u.Click("Cancel");
          }),
          std::function<void(TDialogUser&)>([](TDialogUser& u) { u.CloseBox(); })}) {
        Dialogs.Expect("Export", cancel);
        std::string mode = "stale";
        EXPECT_FALSE(sorvane::PromptEncryptionMode("Export", "p", mode));
        EXPECT_EQ(mode, "");
    }
    // Nothing chosen is no mode at all, never a silent "Generic".
    const sorvane::TEncryptionModePromptForm form("Export", "p");
    EXPECT_EQ(form.SelectedMode(), "");
}

// ---------------------------------------------------------------------------
// EditParaMarkSettings

struct TParaCase {
    std::string Name;
    bool ShowLabel;
    std::int32_t ReleaseDisplay;
    bool WithCallback;
    // What the callback returns. It fills in its outputs either way, so a false here shows whether
    // the dialog ignores them.
    bool CallbackChooses;
    std::function<void(TDialogUser&)> Act;
    // Index 0 means no label; otherwise it is the display value held to 0 to 2, plus 1. So true
    // with 1 gives 2, true with 7 gives 3, and false with 2 gives 0. A negative display counts as
    // no label.
    int Selected;  // the choice shown when the dialog opens
    bool Result;
    bool OutShowLabel;
    // On OK the index is turned back: 0 gives false and 0, and n gives true and n - 1. An input of
    // false and 2 therefore comes out as false and 0, even though nothing was clicked but OK.
    std::int32_t OutReleaseDisplay;
    std::string OutJSON;
    std::string Shown;  // the default marking text when the person answered
};

// GoogleTest finds this by argument type and prints the case's name in messages, instead of a dump
// of the struct's bytes.
void PrintTo(const TParaCase& c, std::ostream* os) {
    *os << c.Name;
}

class ParaMarkSettings : public PromptsTest, public ::testing::WithParamInterface<TParaCase> {};

// The old and new values differ so that a result shows which of them was kept. The dialog starts
// with the old one.
const std::string OldJSON = R"({"class":"R"})";
const std::string NewJSON = R"({"class":"C"})";
// Shown in place of a marking once the override has been cleared, when the JSON returned on OK is
// empty.
const std::string NoOverride = "(no document override - use the admin default)";

// Shared by the cases that change nothing, to show how the opening values alone are brought into
// range.
void Ok(TDialogUser& u) {
    u.Click("OK");
}

TEST_P(ParaMarkSettings, GiveBackTheirValuesOnlyOnOK) {
    const TParaCase& c = GetParam();
    std::vector<std::string> asked;
    // Stays an empty std::function in cases without a callback, so those also cover a dialog that
    // has nothing to call.
    sorvane::TParaMarkChooseDefaultEvent choose;
    if (c.WithCallback)
        choose = [&](const std::string& current, std::string& json, std::string& display) {
            // Records the JSON the dialog passes in, so the test can check below that it was the
            // caller's current value.
            asked.push_back(current);
            json = NewJSON;
            display = "CONFIDENTIAL";
            return c.CallbackChooses;
        };
    Dialogs.Expect("Paragraph Marking Settings", [&](TDialogUser& u) {
        EXPECT_EQ(dynamic_cast<const TRadioGroup&>(u.Control("ReleaseDisplay")).ItemIndex(),
                  c.Selected);
        EXPECT_EQ(u.Control("DefaultMarkingValue").Font().Style, fsBold);
        c.Act(u);
        // Read after Act has answered, so the controls are still there once the closing click or
        // key has been handled.
        EXPECT_EQ(u.Control("DefaultMarkingValue").Caption(), c.Shown);
    });
    // Copies, because the three arguments are both input and output and the case itself must stay
    // as written.
    bool show = c.ShowLabel;
    std::int32_t display = c.ReleaseDisplay;
    std::string json = OldJSON;
    EXPECT_EQ(sorvane::EditParaMarkSettings(show, display, json, "RESTRICTED", choose), c.Result);
    EXPECT_EQ(show, c.OutShowLabel);
    EXPECT_EQ(display, c.OutReleaseDisplay);
    EXPECT_EQ(json, c.OutJSON);
    if (c.WithCallback && !asked.empty()) {
        // Comparing the whole list also requires that one click asked exactly once.
        EXPECT_EQ(asked, (std::vector<std::string>{OldJSON}));
    }
}

// The largest value cannot take the plus 1 of the index without overflow, so it has to be limited
// to 2 first, which then gives 3.
const std::int32_t MaxInt = std::numeric_limits<std::int32_t>::max();

// The last argument turns each case's Name into part of the test name, so names must be unique and
// made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    EditParaMarkSettings, ParaMarkSettings,
    ::testing::Values(
        TParaCase{"NoLabelWhateverTheDisplay", false, 2, false, false, Ok, 0, true, false, 0, OldJSON, "RESTRICTED"},
        TParaCase{"LabelWithReleaseMarker", true, 1, false, false, Ok, 2, true, true, 1, OldJSON, "RESTRICTED"},
        TParaCase{"DisplayAboveTwoIsTheLast", true, 7, false, false, Ok, 3, true, true, 2, OldJSON, "RESTRICTED"},
        TParaCase{"LargestDisplayIsTheLast", true, MaxInt, false, false, Ok, 3, true, true, 2, OldJSON, "RESTRICTED"},
        TParaCase{"NegativeDisplayIsNoLabel", true, -1, false, false, Ok, 0, true, false, 0, OldJSON, "RESTRICTED"},
        TParaCase{"ChoosingReleaseCodes", false, 0, false, false,
                  [](TDialogUser& u) {
                      // The last item has index 3, which comes back as label on and display 2.
                      u.Select("ReleaseDisplay", "Release codes - e.g. \"(R-ALB,BEL)\"");
                      u.Click("OK");
                  },
                  0, true, true, 2, OldJSON, "RESTRICTED"},
        TParaCase{"ChoosingNone", true, 0, false, false,
                  [](TDialogUser& u) {
                      // The first item switches the label off, and the display value goes back to
                      // 0 with it.
                      u.Select("ReleaseDisplay", "None - no label shown");
                      u.Click("OK");
                  },
                  1, true, false, 0, OldJSON, "RESTRICTED"},
        TParaCase{"ClearThenCancel", true, 2, false, false,
                  [](TDialogUser& u) {
                      u.Select("ReleaseDisplay", 0);
                      u.Click("Clear");
                      // Clearing shows in the dialog at once, but the caller's JSON must survive
                      // the Cancel that follows, as must the label and display values.
                      EXPECT_EQ(u.Control("DefaultMarkingValue").Caption(), NoOverride);
                      u.Click("Cancel");
                  },
                  3, false, true, 2, OldJSON, NoOverride},
        TParaCase{"ClearThenOK", true, 2, false, false,
                  [](TDialogUser& u) {
                      // Same click as above, now accepted: the JSON becomes empty while the label
                      // settings stay as they were.
                      u.Click("Clear");
                      u.Click("OK");
                  },
                  3, true, true, 2, "", NoOverride},
        TParaCase{"ChooseWithoutCallback", true, 0, false, false,
                  [](TDialogUser& u) {
                      // With nothing to call, the button changes neither the marking nor the
                      // dialog, which stays open for Enter to accept.
                      u.Click("Choose...");
                      u.PressEnter();
                  },
                  1, true, true, 0, OldJSON, "RESTRICTED"},
        TParaCase{"ChooseAMarking", true, 0, true, true,
                  [](TDialogUser& u) {
                      // The callback returns true, so its JSON is handed back on OK and its
                      // display text replaces "RESTRICTED".
                      u.Click("Choose...");
                      u.Click("OK");
                  },
                  1, true, true, 0, NewJSON, "CONFIDENTIAL"},
        TParaCase{"ChooseNothing", true, 0, true, false,
                  [](TDialogUser& u) {
                      // The callback has written its new values but returns false, so the old JSON
                      // and the old text must both remain.
                      u.Click("Choose...");
                      u.Click("OK");
                  },
                  1, true, true, 0, OldJSON, "RESTRICTED"},
        TParaCase{"ChooseThenEsc", true, 0, true, true,
                  [](TDialogUser& u) {
                      // The new text is already visible when Esc is pressed, yet the caller keeps
                      // the old JSON: the choice is held in the dialog until OK.
                      u.Click("Choose...");
                      u.PressEsc();
                  },
                  1, false, true, 0, OldJSON, "CONFIDENTIAL"},
        TParaCase{"CloseBox", false, 1, false, false, [](TDialogUser& u) { u.CloseBox(); }, 0, false, false, 1,
                  OldJSON, "RESTRICTED"}),
    [](const ::testing::TestParamInfo<TParaCase>& p) { return p.param.Name; });

}  // namespace
