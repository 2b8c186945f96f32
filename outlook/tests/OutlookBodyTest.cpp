// The banner and the subject prefix of mails being composed, in the stand-in's compose
// windows: new mails, replies quoting a marked original, re-marking, banners pasted or
// sharing their line, reopened drafts, editors that are protected, late or without
// content controls, the plain path without editor, and the search texts handed to
// Word's find.

#include "dialogs/ReleaseForm.h"
#include "outlook/OutlookHost.h"
#include "outlook/tests/OutlookTestKit.h"
#include "platform/om/word/WordDriver.h"
#include "platform/rtl/Strings.h"

namespace {

using namespace outlooktest;
using com::TVariant;
namespace wd = om::word;

constexpr const char* R = R"({"class":"R"})";
constexpr const char* C = R"({"class":"C"})";
constexpr const char* U = R"({"class":"U"})";

std::string Configuration() {
    std::string json = testkit::SampleConfiguration();
    const std::string restricted = R"({ "real": "RESTRICTED")";
    // The replaced length is 0, so this inserts the CONFIDENTIAL entry in front of the RESTRICTED
    // one and keeps the latter. If the sample no longer held the searched text, find would return
    // npos and replace would throw, so a changed sample can't go unnoticed.
    json.replace(
        json.find(restricted), 0,
        R"({ "real": "CONFIDENTIAL", "class": "C", "color": "clRed", "class-level": 4, "enabled": true },
    )");
    return json;
}

class OutlookBody : public OutlookWorld {
  protected:
    void SetUp() override {
        // The configuration goes in before the base set-up and before the host is built, so that
        // both already run with the CONFIDENTIAL entry in place.
        kit.InstallConfiguration(Configuration());
        OutlookWorld::SetUp();
        olApp.ConnectTo(app.get());
        host = std::make_unique<sorvane::TOutlookHost>(&kit.Module(), &olApp);
    }

    // In the rendered text, square brackets enclose a content control and each bar ends a
    // paragraph: "[RESTRICTED ]||Hello|" is a control in paragraph 1, an empty paragraph 2 and the
    // text in paragraph 3.
    static std::string Render(const wd::TWordDocument& doc) { return RenderStory(doc); }
    // The position of the n-th paragraph's start (from 1).
    static std::int32_t ParagraphStart(const wd::TWordDocument& doc, std::int32_t n) {
        return doc.MainStory()->ParagraphStart(n - 1);
    }
    static std::int32_t Caret(const wd::TWordDocument& doc) {
        // The caret is a selection of no length. A selection left open is reported as a failure
        // here, and the start is still returned so that the caller's own comparison runs too.
        EXPECT_EQ(doc.Window().SelStart->Pos(), doc.Window().SelEnd->Pos());
        return doc.Window().SelStart->Pos();
    }
    std::string Prop(ol::TOlItem& mail, std::string_view name) {
        return sorvane::GetItemProperty(mail.Dispatch(), name);
    }
    void SetPropText(ol::TOlItem& mail, std::string_view name, const std::string& v) {
        sorvane::SetItemProperty(mail.Dispatch(), name, v);
    }
    std::string Display(const std::string& marking) { return kit.Module().buildMarking(marking); }

    ol::TOutlookApplication olApp;
    // The host keeps working with the address of olApp, so it is declared after it: members are
    // destroyed in reverse order, and the host goes first.
    std::unique_ptr<sorvane::TOutlookHost> host;
};

// One compose window per case: the body and state it starts with, the marking written,
// and the body, caret and subject after.
TEST_F(OutlookBody, EdgeCasesInComposeWindows) {
    struct TCase {
        const char* Name;
        const char* Body;     // '' keeps the body of Prepare
        const char* Current;  // the marking the body shows already
        const char* Next;
        const char* Subject;
        std::function<ol::TOlItem&()> Prepare;  // nullptr: a new mail
        const char* Render;
        // Counted from 1, like the argument of ParagraphStart; 2 is the paragraph right below a
        // banner of one line.
        std::int32_t CaretParagraph;
        const char* SubjectAfter;
    };
    // Marks the original through the host itself, so that the reply quotes a real locked control
    // and not just text that looks like a banner. The original is saved and its window closed
    // before the answer is made.
    const auto reply = [this]() -> ol::TOlItem& {
        ol::TOlInspector& w = driver.Compose();
        ol::TOlItem& original = w.Item();
        original.SetBody("Budget");
        SetPropText(original, sorvane::NextMarkProperty, R);
        host->WriteBodyMarking(original.Dispatch());
        original.Save();
        driver.Close(w);
        return *driver.Respond(original, ol::TOutlookDriver::TResponse::rsReply);
    };
    // A new banner brings an empty paragraph with it, and the caret lands there. The wrapped
    // banner reuses the paragraph it already has, so nothing is added and paragraph 2 is the
    // person's own "Hello". The subject is cut literally: taking "[R]" out of "[Project X] [R]
    // Hello" leaves the blanks on both sides, hence two of them in the result.
    const std::vector<TCase> cases = {
        {"new mail", "Hello", "", R, "Hello", nullptr, "[RESTRICTED ]||Hello|", 2, "[R] Hello"},
        {"reply quoting the original's locked control", "", "", R, "RE: Hello", reply,
         "[RESTRICTED ]||From: |Sent: |To: |Subject: [R] ||RESTRICTED ||Budget|", 2,
         "[R] RE: Hello"},
        {"pasted banner wrapped", "RESTRICTED \r\nHello", R, C, "[R] Hello", nullptr,
         "[CONFIDENTIAL ]|Hello|", 2, "[C] Hello"},
        {"banner sharing its line stays, the new one above", "RESTRICTED and more\r\nHello", R, C,
         "[R] Hello", nullptr, "[CONFIDENTIAL ]||RESTRICTED and more|Hello|", 2, "[C] Hello"},
        {"first configured prefix cut, the person's brackets stay", "Hi", "", C,
         "[Project X] [R] Hello", nullptr, "[CONFIDENTIAL ]||Hi|", 2, "[C] [Project X]  Hello"},
        {"prefix after other text leaves two blanks", "Hi", "", C, "RE: [r] Hello", nullptr,
         "[CONFIDENTIAL ]||Hi|", 2, "[C] RE:  Hello"},
        {"subject without prefix", "", "", U, "Hello", nullptr, "[UNCLASSIFIED ]||", 2,
         "[U] Hello"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ol::TOlItem& mail = c.Prepare ? c.Prepare() : driver.Compose().Item();
        if (*c.Body) mail.SetBody(c.Body);
        // Set after Prepare, because a reply arrives with a subject of its own that would
        // otherwise replace the one under test.
        mail.Subject = c.Subject;
        // An empty entry leaves the property unwritten, so such a mail is handled as one that has
        // never been marked.
        if (*c.Current) SetPropText(mail, sorvane::CurrentMarkProperty, c.Current);
        SetPropText(mail, sorvane::NextMarkProperty, c.Next);
        host->WriteBodyMarking(mail.Dispatch());

        const wd::TWordDocument& doc = mail.Editor();
        EXPECT_EQ(Render(doc), c.Render);
        EXPECT_EQ(Caret(doc), ParagraphStart(doc, c.CaretParagraph));
        EXPECT_EQ(mail.Subject, c.SubjectAfter);
        // A successful write moves the marking from the pending property to the current one.
        // Comparing with c.Next also shows that the JSON is stored unchanged, character by
        // character.
        EXPECT_EQ(Prop(mail, sorvane::CurrentMarkProperty), c.Next);
        EXPECT_EQ(Prop(mail, sorvane::NextMarkProperty), "");
        const auto controls = doc.MainStory()->Controls();
        // One control in total: in the reply case the quoted original's control must be gone while
        // its text "RESTRICTED " stays. The check is fatal because the lines below index the list.
        ASSERT_EQ(controls.size(), 1u);
        // The tag and the property carry the same id, which ties the control in the body to this
        // mail; the id itself must parse as a GUID.
        EXPECT_EQ(controls[0]->Tag, "Sorvane_Mail_" + Prop(mail, sorvane::MarkingIdProperty));
        EXPECT_EQ(controls[0]->Title, "Classification");
        EXPECT_TRUE(controls[0]->LockContents && controls[0]->LockControl);
        EXPECT_TRUE(rtl::StringToGuid(Prop(mail, sorvane::MarkingIdProperty)).has_value());
    }
}

TEST_F(OutlookBody, RemarkRewritesTheSameControlAndKeepsTheCaretAfterIt) {
    ol::TOlItem& mail = driver.Compose().Item();
    mail.SetBody("Hello");
    mail.Subject = "[R] Hello";
    SetPropText(mail, sorvane::NextMarkProperty, R);
    host->WriteBodyMarking(mail.Dispatch());
    const std::string id = Prop(mail, sorvane::MarkingIdProperty);
    // Kept to compare identity later: a re-mark that deleted the control and made another would
    // render the same text but fail that comparison.
    const auto control = mail.Editor().MainStory()->Controls().at(0);
    wd::TWordDriver word(app->Word());
    // Moves the caret down to "Hello" first. Without this it would still stand in paragraph 2 from
    // the first write, and the caret check after the re-mark would prove less.
    word.Select(mail.Editor(), ParagraphStart(mail.Editor(), 3), ParagraphStart(mail.Editor(), 3));

    SetPropText(mail, sorvane::NextMarkProperty, C);
    host->WriteBodyMarking(mail.Dispatch());
    EXPECT_EQ(Render(mail.Editor()), "[CONFIDENTIAL ]||Hello|");
    EXPECT_EQ(mail.Editor().MainStory()->Controls().at(0), control);
    EXPECT_EQ(Prop(mail, sorvane::MarkingIdProperty), id);
    EXPECT_EQ(Caret(mail.Editor()), ParagraphStart(mail.Editor(), 2));
    EXPECT_EQ(mail.Subject, "[C] Hello");
    // The banner wears the marking format (12 points).
    EXPECT_EQ(mail.Editor().MainStory()->CharFormatAt(control->ContentStart()).Size, 12);

    // An empty marking takes the control with its text and the prefix away (its
    // paragraph stays).
    SetPropText(mail, sorvane::NextMarkProperty, "");
    host->WriteBodyMarking(mail.Dispatch());
    // An empty pending marking is an order to remove, not to do nothing. The two leading bars are
    // the banner's emptied paragraph and the blank one below it.
    EXPECT_EQ(Render(mail.Editor()), "||Hello|");
    EXPECT_EQ(mail.Subject, "Hello");
}

TEST_F(OutlookBody, SubjectNamesAndSwitches) {
    ol::TOlItem& mail = driver.Compose().Item();
    // Runs one subject through the path that works without an editor. Unlike the compose window
    // path, it closes the gap left by the old prefix: "RE: [R] Hello" becomes "[C] RE: Hello" with
    // a single blank.
    const auto plain = [&](const char* subject, const std::string& marking) {
        mail.Subject = subject;
        host->MarkSubjectPlain(mail.Dispatch(), marking);
        return mail.Subject;
    };
    EXPECT_EQ(plain("[R] Hello", C), "[C] Hello");
    EXPECT_EQ(plain("RE: [R] Hello", C), "[C] RE: Hello");
    EXPECT_EQ(plain("[Project X] [R] Hello", C), "[C] [Project X] Hello");
    EXPECT_EQ(plain("[Project X] Hello", C), "[C] [Project X] Hello");
    EXPECT_EQ(plain("  \tHello", U), "[U] Hello");

    sorvane::OutlookSwitches[6] = true;  // markSubjectWithRealName
    EXPECT_EQ(host->SubjectPrefix(C), "[CONFIDENTIAL] ");
    // With real names switched on, a prefix written earlier as a code must still be recognised and
    // cut; otherwise the subject would end up as "[CONFIDENTIAL] [R] Hello".
    EXPECT_EQ(plain("[R] Hello", C), "[CONFIDENTIAL] Hello");
    EXPECT_EQ(plain("[restricted] Hello", R), "[RESTRICTED] Hello");
    // Not on the configured scale: its code.
    EXPECT_EQ(host->SubjectClassName(R"({"class":"S"})"), "S");
    // The old prefix is a real name and the new one a code, so both spellings have to be known
    // whichever of them is written.
    EXPECT_EQ(plain("[CONFIDENTIAL] Hello", R"({"class":"S"})"), "[S] Hello");

    // markSubject off: the subject is never touched.
    sorvane::OutlookSwitches[5] = false;
    mail.SetBody("Hello");
    mail.Subject = "[R] Hello";
    SetPropText(mail, sorvane::NextMarkProperty, C);
    host->WriteBodyMarking(mail.Dispatch());
    EXPECT_EQ(mail.Subject, "[R] Hello");
    SetPropText(mail, sorvane::NextMarkProperty, U);
    host->ApplyNextMarkPlain(mail.Dispatch());
    EXPECT_EQ(mail.Subject, "[R] Hello");
}

TEST_F(OutlookBody, PlainPathWithoutEditor) {
    ol::TOlItem& mail = driver.Compose().Item();
    mail.SetBody("Hello\r\nWorld");
    mail.Subject = "[R] Hello";
    SetPropText(mail, sorvane::NextMarkProperty, C);
    host->ApplyNextMarkPlain(mail.Dispatch());
    // The blank after CONFIDENTIAL belongs to the configured banner text, and an empty line parts
    // it from the body. The last CR LF is not the host's work: the body left alone further down
    // gains one as well.
    EXPECT_EQ(mail.Body(), "CONFIDENTIAL \r\n\r\nHello\r\nWorld\r\n");
    EXPECT_EQ(mail.Subject, "[C] Hello");
    EXPECT_EQ(Prop(mail, sorvane::CurrentMarkProperty), C);
    EXPECT_EQ(Prop(mail, sorvane::NextMarkProperty), "");
    EXPECT_TRUE(host->BodyShowsMarking(mail.Dispatch(), C));
    EXPECT_FALSE(host->BodyShowsMarking(mail.Dispatch(), R));
    // An empty marking has no banner to show, so the answer is false and not a match with any
    // body.
    EXPECT_FALSE(host->BodyShowsMarking(mail.Dispatch(), ""));

    // A body already showing the banner (blanks and case aside) is left alone.
    mail.SetBody("  confidential\xC2\xA0\t  \r\nHello");
    SetPropText(mail, sorvane::NextMarkProperty, C);
    host->ApplyNextMarkPlain(mail.Dispatch());
    EXPECT_EQ(mail.Body(), "  confidential\xC2\xA0\t  \r\nHello\r\n");
    // The pending marking is cleared although nothing was written, because the body already shows
    // what was asked for.
    EXPECT_EQ(Prop(mail, sorvane::NextMarkProperty), "");

    // CR LF, a lone CR and a vertical tab all end a line; empty lines are dropped, runs of blanks
    // shrink to one and letters are upper-cased. Six lines are returned at most, so "h" and "i"
    // are left out.
    EXPECT_EQ(sorvane::LeadingBannerLines("a\r\n\r\n b \t c\rd\ve\r\nf\r\ng\r\nh\r\ni"),
              (std::vector<std::string>{"A", "B C", "D", "E", "F", "G"}));
}

TEST_F(OutlookBody, LocksHoldAndReopenedDraftsAreWrappedAgain) {
    ol::TOlInspector& w = driver.Compose();
    ol::TOlItem& mail = w.Item();
    mail.SetBody("Hello");
    SetPropText(mail, sorvane::NextMarkProperty, R);
    host->WriteBodyMarking(mail.Dispatch());
    const std::string id = Prop(mail, sorvane::MarkingIdProperty);
    const std::string before = Render(mail.Editor());

    // The person can neither type into the banner nor delete its control.
    wd::TWordDriver word(app->Word());
    // Position 3 lies inside the word RESTRICTED. The next selection covers the whole banner
    // paragraph from 0, so typing tests the lock on the contents and deleting the lock on the
    // control.
    word.Select(mail.Editor(), 3, 3);
    EXPECT_FALSE(word.Type(mail.Editor(), "x"));
    word.Select(mail.Editor(), 0, ParagraphStart(mail.Editor(), 2));
    EXPECT_FALSE(word.Delete(mail.Editor()));
    EXPECT_FALSE(word.Backspace(mail.Editor()));
    EXPECT_EQ(word.Refusals().size(), 3u);
    EXPECT_EQ(Render(mail.Editor()), before);

    // Reopened without its controls: wrapped again on activation, under the same id.
    mail.Save();
    driver.Close(w);
    driver.Open(mail, true);
    // Saving and reopening keeps the banner's text but loses the brackets, that is, the control.
    // This is the state from which the activation has to restore the lock.
    EXPECT_EQ(Render(mail.Editor()), "RESTRICTED ||Hello|");
    host->ProtectBodyMarking();
    EXPECT_EQ(Render(mail.Editor()), before);
    const auto controls = mail.Editor().MainStory()->Controls();
    ASSERT_EQ(controls.size(), 1u);
    EXPECT_EQ(controls[0]->Tag, "Sorvane_Mail_" + id);
    EXPECT_TRUE(controls[0]->LockContents && controls[0]->LockControl);
    // The id comes from the mail's property, which outlives the control, so the new control gets
    // the old tag.
    EXPECT_EQ(Prop(mail, sorvane::MarkingIdProperty), id);
    // A second activation must change nothing: neither a control nested in the first nor a second
    // banner, and no warning in the log.
    host->ProtectBodyMarking();
    EXPECT_EQ(Render(mail.Editor()), before);
    EXPECT_TRUE(LogLines().empty());
}

TEST_F(OutlookBody, BannerSharingItsLineIsLeftWithAWarning) {
    ol::TOlItem& mail = driver.Compose().Item();
    mail.SetBody("RESTRICTED and more\r\nHello");
    // Just the current marking is set, with nothing pending: the activation looks for a banner
    // that should already be there and writes none itself.
    SetPropText(mail, sorvane::CurrentMarkProperty, R);
    host->ProtectBodyMarking();
    EXPECT_EQ(Render(mail.Editor()), "RESTRICTED and more|Hello|");
    EXPECT_EQ(LogLines(), (std::vector<std::string>{
                              "WARNING - could not protect the email's classification marking "
                              "(not found, text shares its lines, or the editor has no content "
                              "controls)"}));
    // The id is given out even though the wrapping failed, so an id on a mail does not prove that
    // its banner is protected.
    EXPECT_FALSE(Prop(mail, sorvane::MarkingIdProperty).empty());
}

TEST_F(OutlookBody, QuotedControlsAreReleasedOnActivation) {
    ol::TOlInspector& w = driver.Compose();
    ol::TOlItem& original = w.Item();
    original.SetBody("Budget");
    SetPropText(original, sorvane::NextMarkProperty, R);
    host->WriteBodyMarking(original.Dispatch());
    original.Save();
    driver.Close(w);
    ol::TOlItem* reply = driver.Respond(original, ol::TOutlookDriver::TResponse::rsReply);
    ASSERT_NE(reply, nullptr);
    // Makes sure that the reply really brought a control along; without it the empty list after
    // the activation would prove nothing.
    ASSERT_EQ(reply->Editor().MainStory()->Controls().size(), 1u);
    host->ProtectBodyMarking();
    EXPECT_TRUE(reply->Editor().MainStory()->Controls().empty());
    // Releasing a quoted control takes away the lock but not the text: the original's banner stays
    // readable in the quote.
    EXPECT_NE(reply->Body().find("RESTRICTED \r\n\r\nBudget"), std::string::npos);
}

TEST_F(OutlookBody, ProtectedOrLateEditorsLeaveTheMarkingPending) {
    for (const bool late : {false, true}) {
        SCOPED_TRACE(late ? "late editor" : "protected editor");
        // Exactly one of the two obstacles is on in each pass, so a failure can be put down to one
        // of them.
        ol::TOlInspector& w =
            driver.Compose(ol::TItemKind::ikMail, {.EditorLate = late, .Protected = !late});
        ol::TOlItem& mail = w.Item();
        mail.SetBody("Hello");
        mail.Subject = "Hello";
        SetPropText(mail, sorvane::NextMarkProperty, R);
        host->WriteBodyMarking(mail.Dispatch());
        // All or nothing: if the banner can't be written, the subject prefix and the current
        // marking stay as they were too, and the pending marking is kept so that a later call can
        // try again.
        EXPECT_EQ(Render(mail.Editor()), "Hello|");
        EXPECT_EQ(mail.Subject, "Hello");
        EXPECT_EQ(Prop(mail, sorvane::NextMarkProperty), R);
        EXPECT_EQ(Prop(mail, sorvane::CurrentMarkProperty), "");
        if (late) {
            // The late editor is the one that recovers. The same call then completes from the kept
            // property, without the marking being set again.
            driver.EditorReady(w);
            host->WriteBodyMarking();  // the current item
            EXPECT_EQ(Render(mail.Editor()), "[RESTRICTED ]||Hello|");
            EXPECT_EQ(Prop(mail, sorvane::NextMarkProperty), "");
        }
    }
}

TEST_F(OutlookBody, EditorWithoutControlsGetsPlainBannersThatAReMarkReplaces) {
    ol::TOlItem& mail = driver.Compose(ol::TItemKind::ikMail, {.PlainText = true}).Item();
    mail.SetBody("Hello");
    SetPropText(mail, sorvane::NextMarkProperty, R);
    host->WriteBodyMarking(mail.Dispatch());
    const wd::TWordDocument& doc = mail.Editor();
    EXPECT_EQ(Render(doc), "RESTRICTED ||Hello|");
    EXPECT_EQ(Caret(doc), ParagraphStart(doc, 2));
    EXPECT_EQ(doc.MainStory()->CharFormatAt(0).Size, 12);

    // There is no control to rewrite here, so the old banner has to be found by its text. If that
    // search failed, CONFIDENTIAL would be put above a RESTRICTED left standing.
    SetPropText(mail, sorvane::NextMarkProperty, C);
    host->WriteBodyMarking(mail.Dispatch());
    EXPECT_EQ(Render(doc), "CONFIDENTIAL ||Hello|");
    EXPECT_EQ(Caret(doc), ParagraphStart(doc, 2));
    EXPECT_EQ(Prop(mail, sorvane::CurrentMarkProperty), C);

    // The activation cannot wrap it either, and says so instead of failing every tick.
    host->ProtectBodyMarking();
    EXPECT_EQ(Render(doc), "CONFIDENTIAL ||Hello|");
    ASSERT_EQ(LogLines().size(), 1u);
    EXPECT_TRUE(LogLines()[0].starts_with("WARNING - could not protect"));
}

// A banner of two lines in an editor without controls: the caret goes below its last
// line, and a re-mark finds it (CR as "^p") and replaces it whole.
class OutlookTwoLineBody : public OutlookBody {
  protected:
    void SetUp() override {
        std::string json = Configuration();
        // Replaces the same setting whose single blank gives the other tests their "RESTRICTED "
        // with a blank at the end. The rest repeats the parent's set-up instead of calling it,
        // since that would install the configuration with the one-line banner.
        json.replace(json.find(R"("afterClassification": " ")"),
                     std::string(R"("afterClassification": " ")").size(),
                     R"("afterClassification": "<BR>HANDLE WITH CARE")");
        kit.InstallConfiguration(json);
        OutlookWorld::SetUp();
        olApp.ConnectTo(app.get());
        host = std::make_unique<sorvane::TOutlookHost>(&kit.Module(), &olApp);
    }
};

TEST_F(OutlookTwoLineBody, PlainBannerKeepsItsLinesTogether) {
    // The <BR> of the configuration has become a CR. This is checked first and fatally, as the
    // rest of the test means nothing unless the banner has two lines.
    ASSERT_EQ(Display(R), "RESTRICTED\rHANDLE WITH CARE");
    ol::TOlItem& mail = driver.Compose(ol::TItemKind::ikMail, {.PlainText = true}).Item();
    mail.SetBody("Hello");
    SetPropText(mail, sorvane::NextMarkProperty, R);
    host->WriteBodyMarking(mail.Dispatch());
    const wd::TWordDocument& doc = mail.Editor();
    EXPECT_EQ(Render(doc), "RESTRICTED|HANDLE WITH CARE||Hello|");
    // The banner fills paragraphs 1 and 2, so the caret belongs in the blank paragraph 3.
    EXPECT_EQ(Caret(doc), ParagraphStart(doc, 3));

    SetPropText(mail, sorvane::NextMarkProperty, C);
    host->WriteBodyMarking(mail.Dispatch());
    EXPECT_EQ(Render(doc), "CONFIDENTIAL|HANDLE WITH CARE||Hello|");
    EXPECT_EQ(Caret(doc), ParagraphStart(doc, 3));
}

TEST_F(OutlookBody, FailedWriteInANewControlRemovesTheControlAndNamesTheStep) {
    ol::TOlItem& mail = driver.Compose().Item();
    mail.SetBody("Hello");
    SetPropText(mail, sorvane::NextMarkProperty, R);
    wd::TWordDriver word(app->Word());
    // Lets the control be created and then fails the writing of its text, which leaves the host
    // with a half-finished banner to clear away.
    word.FailMember("Range", "Text", "Disk full.");
    try {
        host->WriteBodyMarking(mail.Dispatch());
        ADD_FAILURE() << "no error";
    } catch (const rtl::Exception& e) {
        const std::string text = e.what();
        // The step is appended to the message and the original reason is kept in it, so both can
        // be read from a single error text.
        EXPECT_TRUE(text.ends_with(" (step: write marking)")) << text;
        EXPECT_NE(text.find("Disk full."), std::string::npos) << text;
    }
    word.StopFailures();
    EXPECT_TRUE(mail.Editor().MainStory()->Controls().empty());
    // The marking is still pending after the failure, so the next write can do it again from the
    // start.
    EXPECT_EQ(Prop(mail, sorvane::NextMarkProperty), R);
}

// The search texts for Word's find, each found by the editor's own find in a document
// holding its text.
// Words that never repeat, as a real banner's do not: "*" takes the shortest run, so
// a tail found earlier in the text would end the match early.
std::string Varied(std::size_t n, const std::string& tag) {
    std::string s;
    // Numbered words such as "y0 y1 y2 " are added until the length is reached, and the last one
    // is then cut so that the result has exactly n characters.
    for (int i = 0; s.size() < n; ++i) s += tag + std::to_string(i) + " ";
    s.resize(n);
    return s;
}

TEST_F(OutlookBody, FindPatternsAreFoundInTheirText) {
    const std::string tail175 = Varied(175, "y");
    // Five characters in a row that need an escape, just where the head of a shortened pattern
    // ends. Cut like the plain case of 300 characters, it would take 120 + 10 for the head, 1 for
    // "*" and 126 for the tail: 257, over the limit of 255. Escapes therefore have to count
    // towards the length.
    const std::string longText = Varied(120, "a") + "[\\^{}" + Varied(175, "b");
    std::string lines;
    // Six lines of 62 characters, less the last CR, make 371, too long to search for whole. The
    // pattern must be shortened and so use wildcards, where a CR is written "^13" instead of "^p".
    for (int i = 0; i < 6; ++i) lines += std::string(60, static_cast<char>('k' + i)) + "^\r";
    lines.pop_back();
    struct TCase {
        std::string Text;
        std::string Pattern;  // '' : only checked by length and find
        bool Wildcards;
    };
    // The two shortened patterns written out take 125 characters from the front and 126 from the
    // end. In the one with "[" the escape adds one: 126 + 1 + 126 = 253.
    const std::vector<TCase> cases = {
        {"A\\B", "A\\\\B", true},
        {"a^b{c}d[e](f)<g>?@!*", "a\\^b\\{c\\}d\\[e\\]\\(f\\)\\<g\\>\\?\\@\\!\\*", true},
        {"RESTRICTED\r\nREL TO A^B", "RESTRICTED^pREL TO A^^B", false},
        {Varied(124, "x") + "[" + tail175, Varied(124, "x") + "\\[*" + tail175.substr(49), true},
        {Varied(300, "z"), Varied(125, "z") + "*" + Varied(300, "z").substr(174), true},
        {longText, "", true},
        {lines, "", true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        // Starts as the opposite of what is expected, so the test fails if the function leaves the
        // flag unset.
        bool wildcards = !c.Wildcards;
        const std::string pattern = sorvane::FindPattern(c.Text, wildcards);
        EXPECT_EQ(wildcards, c.Wildcards);
        if (!c.Pattern.empty()) {
            EXPECT_EQ(pattern, c.Pattern);
        }
        EXPECT_LE(rtl::Utf16Length(pattern), 255u);
        if (c.Wildcards && c.Text.find('\r') != std::string::npos) {
            EXPECT_NE(pattern.find("^13"), std::string::npos);
        }

        ol::TOlItem& mail = driver.Compose().Item();
        // Text before and after makes the find prove itself: the range starts as the whole
        // document and must shrink to the match, neither too long nor too short.
        mail.SetBody("before\r\n" + c.Text + "\r\nafter");
        wd::TWordDocument& doc = mail.Editor();
        const auto range = com::DispCall(&doc, "Range").AsDispatch();
        ASSERT_TRUE(sorvane::FindInRange(range.get(), c.Text));
        // The editor's text ends its lines with CR alone, so the LF of each pair is taken out
        // before comparing.
        std::string plain = rtl::StringReplaceAll(c.Text, "\n", "");
        EXPECT_EQ(com::DispGet(range.get(), "Text").AsString(), plain);
    }
}

}  // namespace
