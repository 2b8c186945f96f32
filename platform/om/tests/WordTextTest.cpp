#include <gtest/gtest.h>

#include "platform/om/common/OmDispatch.h"
#include "platform/om/word/WordText.h"
#include "platform/rtl/Strings.h"

using namespace om::word;

namespace {

void Put(TStory& story, std::int32_t s, std::int32_t e, std::string_view text) {
    story.Replace(s, e, rtl::Utf8ToUtf16(text));
}

std::string All(const TStory& story) {
    return story.Text(0, story.Length());
}

}  // namespace

TEST(WordText, ReplaceKeepsTheLastParagraphMark) {
    struct Case {
        const char* name;
        std::int32_t s, e;
        const char* text;
        const char* expected;
    } cases[] = {
        {"start", 0, 0, "X", "Xabc\rdef\r"},
        {"middle", 5, 6, "X", "abc\rdXf\r"},
        {"end", 7, 7, "X", "abc\rdefX\r"},
        {"over the last mark", 4, 8, "XY", "abc\rXY\r"},
        {"after the last mark", 8, 8, "Z", "abc\rdefZ\r"},
        {"whole story emptied", 0, 8, "", "\r"},
    };
    for (const Case& c : cases) {
        TStory story(true);
        Put(story, 0, 0, "abc\rdef");
        ASSERT_EQ(All(story), "abc\rdef\r");
        Put(story, c.s, c.e, c.text);
        EXPECT_EQ(All(story), c.expected) << c.name;
    }
}

TEST(WordText, NonBmpCharacterTakesTwoPositions) {
    TStory story(true);
    Put(story, 0, 0,
        "a\xF0\x9F\x98\x80"
        "b");
    EXPECT_EQ(story.Length(), 5);
    EXPECT_EQ(story.Text(1, 3), "\xF0\x9F\x98\x80");
    EXPECT_EQ(story.Text(3, 4), "b");
}

TEST(WordText, LivePositionsFollowEditsAndDeletionCollapses) {
    TStory story(true);
    Put(story, 0, 0, "0123456789");
    TLivePos before(story, 2), inside(story, 5), after(story, 8), atStart(story, 3);
    Put(story, 3, 7, "");  // deletes 3456
    EXPECT_EQ(before.Pos(), 2);
    EXPECT_EQ(inside.Pos(), 3);  // went to the deleted span's start
    EXPECT_EQ(after.Pos(), 4);
    EXPECT_EQ(atStart.Pos(), 3);
    Put(story, 3, 3, "ab");  // an insertion at a position leaves it in front
    EXPECT_EQ(atStart.Pos(), 3);
    EXPECT_EQ(after.Pos(), 6);
}

TEST(WordText, MarkGravityAtTheInsertionPoint) {
    TStory story(true);
    Put(story, 0, 0, "one\rtwo");
    TLivePos mark(story, 4, TGravity::gvMark), range(story, 4);
    Put(story, 4, 4, "\r");  // Enter at the marked paragraph's start
    EXPECT_EQ(mark.Pos(), 5);
    EXPECT_EQ(range.Pos(), 4);
    Put(story, 5, 5, "x");  // typing there keeps the mark in front
    EXPECT_EQ(mark.Pos(), 5);
    EXPECT_EQ(story.Text(5, 9), "xtwo");
}

TEST(WordText, InsertedTextTakesTheFormatBeforeItOrAfterAtAParagraphStart) {
    TStory story(true);
    Put(story, 0, 0, "ab\rcd");
    story.ChangeCharFormat(1, 2, [](TCharFormat& f) { f.Bold = true; });
    story.ChangeCharFormat(3, 4, [](TCharFormat& f) { f.Italic = true; });
    Put(story, 2, 2, "X");  // after the bold b
    EXPECT_TRUE(story.CharFormatAt(2).Bold);
    Put(story, 4, 4, "Y");  // at the second paragraph's start: like the italic c
    EXPECT_TRUE(story.CharFormatAt(4).Italic);
    EXPECT_FALSE(story.CharFormatAt(4).Bold);
}

TEST(WordText, NewParagraphTakesTheSplitParagraphsFormat) {
    TStory story(true);
    Put(story, 0, 0, "abcd");
    story.SetParaFormatOfParagraph(0, TParaFormat{2});
    Put(story, 2, 2, "\r");
    ASSERT_EQ(story.ParagraphCount(), 2);
    EXPECT_EQ(story.ParaFormatOfParagraph(0).Alignment, 2);
    EXPECT_EQ(story.ParaFormatOfParagraph(1).Alignment, 2);
}

TEST(WordText, ParagraphIndex) {
    TStory story(true);
    Put(story, 0, 0, "a\rbb\r\rccc");
    ASSERT_EQ(story.ParagraphCount(), 4);
    EXPECT_EQ(story.ParagraphStart(1), 2);
    EXPECT_EQ(story.ParagraphEnd(1), 5);
    EXPECT_EQ(story.ParagraphAt(5), 2);
    EXPECT_EQ(story.ParagraphsTouched(1, 6), (std::pair<std::int32_t, std::int32_t>(0, 2)));
    EXPECT_EQ(story.ParagraphsTouched(2, 5), (std::pair<std::int32_t, std::int32_t>(1, 1)));
}

TEST(WordText, ControlMarksAreNotTextAndContentLandsInside) {
    TStory story(false);
    Put(story, 0, 0, "Footer");
    auto cc = story.AddControl(3, 3);
    EXPECT_EQ(story.Length(), 9);
    story.Replace(cc->ContentStart(), cc->ContentEnd(), u"MID");
    EXPECT_EQ(All(story), "FooMIDter\r");
    EXPECT_EQ(story.Text(cc->ContentStart(), cc->ContentEnd()), "MID");
}

TEST(WordText, ControlOverARangeEndingInAParagraphMarkGetsAParagraphOfItsOwn) {
    TStory story(false);
    Put(story, 0, 0, "\rHeader");
    auto cc = story.AddControl(0, 1);  // the new empty paragraph with its mark
    story.Replace(cc->ContentStart(), cc->ContentEnd(), u"MARK");
    EXPECT_EQ(All(story), "MARK\rHeader\r");
    EXPECT_EQ(story.ParagraphCount(), 2);
}

TEST(WordText, ControlHoldingMarksSpansWholeParagraphs) {
    TStory story(true);
    Put(story, 0, 0, "one\rtwo\rthree");
    auto cc = story.AddControl(1, 5);
    EXPECT_EQ(story.Text(cc->ContentStart(), cc->ContentEnd()), "one\rtwo");
}

TEST(WordText, LocksRefuseChanges) {
    TStory story(true);
    Put(story, 0, 0, "before after");
    auto cc = story.AddControl(7, 7);
    story.Replace(cc->ContentStart(), cc->ContentStart(), u"IN");
    cc->LockContents = true;
    EXPECT_THROW(story.Replace(cc->ContentStart(), cc->ContentStart(), u"x"), om::EOmError);
    EXPECT_THROW(story.ChangeCharFormat(cc->ContentStart(), cc->ContentEnd(),
                                        [](TCharFormat& f) { f.Bold = true; }),
                 om::EOmError);
    EXPECT_EQ(All(story), "before INafter\r");
    // Removing the whole control is allowed while only its contents are locked ...
    cc->LockControl = true;
    EXPECT_THROW(story.Replace(0, story.Length(), {}), om::EOmError);
    EXPECT_THROW(story.RemoveControl(cc, false), om::EOmError);
    EXPECT_EQ(All(story), "before INafter\r");
    cc->LockControl = false;
    story.Replace(0, story.Length(), {});  // ... and a deletion covering it removes it
    EXPECT_TRUE(cc->Removed);
    EXPECT_TRUE(story.Controls().empty());
    EXPECT_EQ(story.Length(), 1);
}

TEST(WordText, DeletionAcrossAControlBoundaryKeepsItsMarks) {
    TStory story(true);
    Put(story, 0, 0, "abcdef");
    auto cc = story.AddControl(2, 4);  // "cd"
    story.Replace(1, 4, {});           // b, the start mark, c
    EXPECT_FALSE(cc->Removed);
    EXPECT_EQ(All(story), "adef\r");
    EXPECT_EQ(story.Text(cc->ContentStart(), cc->ContentEnd()), "d");
}

TEST(WordText, RemoveControlKeepsOrDeletesItsText) {
    for (bool deleteContents : {false, true}) {
        TStory story(true);
        Put(story, 0, 0, "ab");
        auto cc = story.AddControl(1, 1);
        story.Replace(cc->ContentStart(), cc->ContentStart(), u"X");
        story.RemoveControl(cc, deleteContents);
        EXPECT_EQ(All(story), deleteContents ? "ab\r" : "aXb\r");
        EXPECT_EQ(story.Length(), deleteContents ? 3 : 4);
    }
}

TEST(WordText, SectionBreaksReportedToTheDocument) {
    TStory story(true);
    std::vector<TBreakChange> seen;
    story.OnBreaksChanged = [&](const TBreakChange& c) { seen.push_back(c); };
    Put(story, 0, 0, "a\fb\fc");
    EXPECT_EQ(story.BreakCount(), 2);
    EXPECT_EQ(story.PositionAfterBreak(1), 2);
    Put(story, 1, 3, "");  // the first break and b
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].BreaksBefore, 0);
    EXPECT_EQ(seen[1].Removed, 1);
    EXPECT_EQ(story.BreakCount(), 1);
}
