// Find.Execute of ranges and the selection, and the members that mail editing adds:
// paragraph inserts, formatting resets, SetRange, Collapse, Move and MoveDown.

#include <gtest/gtest.h>

#include "OmTestSupport.h"

using namespace om::word;
using com::DispCall;
using com::DispGet;
using com::DispGetObject;
using com::DispPut;
using com::TVariant;

namespace {

struct WordFind : testing::Test {
    com::TComPtr<TWordApplication> App = com::MakeComObject<TWordApplication>();
    TWordDocument& Doc = *App->AddDocument();

    void SetText(const std::string& text) {
        DispPut(DispGetObject(&Doc, "Content").get(), "Text", TVariant(text));
    }
    com::TComPtr<com::IDispatch> Range(std::int32_t s, std::int32_t e) {
        return DispCall(&Doc, "Range", {TVariant(s), TVariant(e)}).AsDispatch();
    }
    com::TComPtr<com::IDispatch> Selection() { return DispGetObject(&Doc.Window(), "Selection"); }
    // Execute with the search text, MatchCase, MatchWildcards and the rest as the mail
    // editing passes them.
    static bool Find(com::IDispatch* owner, const std::string& text, bool matchCase,
                     bool wildcards) {
        return DispCall(DispGetObject(owner, "Find").get(), "Execute",
                        {TVariant(text), TVariant(matchCase), TVariant(false), TVariant(wildcards),
                         TVariant(false), TVariant(false), TVariant(true), TVariant(0),
                         TVariant(false), TVariant(""), TVariant(0), TVariant(false),
                         TVariant(false), TVariant(false), TVariant(false)})
            .AsBool();
    }
    static std::pair<std::int32_t, std::int32_t> Bounds(com::IDispatch* r) {
        return {DispGet(r, "Start").AsInteger(), DispGet(r, "End").AsInteger()};
    }
};

}  // namespace

TEST_F(WordFind, PatternsAndOptions) {
    SetText("Alpha [x]* beta\rGamma ^ delta\rend");
    struct TCase {
        const char* Pattern;
        bool MatchCase, Wildcards;
        std::int32_t Start, End;  // -1: not found
    } const cases[] = {
        {"beta", true, false, 11, 15},
        {"BETA", true, false, -1, -1},
        {"BETA", false, false, 11, 15},
        {"\\[x\\]\\*", true, true, 6, 10},
        {"A*a", true, true, 0, 5},           // the shortest run
        {"beta*Gamma", true, true, 11, 21},  // across a paragraph mark
        {"beta^13G", true, true, 11, 17},
        {"G?mma", true, true, 16, 21},
        {"beta^pGamma ^^", true, false, 11, 23},
        {"^^", true, false, 22, 23},
        {"delta\\", true, false, -1, -1},  // without wildcards "\" is a letter
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Pattern);
        const auto r = Range(0, Doc.MainStory()->Length());
        EXPECT_EQ(Find(r.get(), c.Pattern, c.MatchCase, c.Wildcards), c.Start >= 0);
        if (c.Start >= 0) {
            EXPECT_EQ(Bounds(r.get()), std::pair(c.Start, c.End));
        } else {
            EXPECT_EQ(Bounds(r.get()), std::pair(0, Doc.MainStory()->Length()));
        }
    }
    const auto r = Range(0, 5);
    // Refused: wildcard operators the engine does not know, other special codes, an
    // option it does not implement, and texts longer than 255 characters.
    for (const auto& [pattern, wildcards] : std::vector<std::pair<std::string, bool>>{
             {"[ab]", true}, {"a{2}", true}, {"^t", false}, {"^p", true}})
        EXPECT_NE(omtest::ErrorOf([&] { Find(r.get(), pattern, true, wildcards); }), "") << pattern;
    EXPECT_EQ(omtest::ErrorOf([&] {
                  DispCall(DispGetObject(r.get(), "Find").get(), "Execute",
                           {TVariant("a"), TVariant(true), TVariant(false), TVariant(false),
                            TVariant(false), TVariant(false), TVariant(true), TVariant(1)});
              }),
              "This find is not supported: Wrap.");
    EXPECT_EQ(omtest::ErrorOf([&] { Find(r.get(), std::string(256, 'a'), true, false); }),
              "String parameter too long.");
    EXPECT_FALSE(Find(r.get(), std::string(255, 'a'), true, false));
}

TEST_F(WordFind, WrapStopsAtTheRangeEndAndTheSelectionMovesOntoTheFind) {
    SetText("one two\rone two");
    // Wrap 0: a range with extent is searched alone; a collapsed one to the story's end.
    const auto inside = Range(1, 7);
    EXPECT_FALSE(Find(inside.get(), "one", true, false));
    const auto caret = Range(1, 1);
    EXPECT_TRUE(Find(caret.get(), "one", true, false));
    EXPECT_EQ(Bounds(caret.get()), std::pair(8, 11));

    // A match runs across content-control marks, which are no text.
    const auto control = Doc.MainStory()->AddControl(4, 7);
    const auto whole = Range(0, Doc.MainStory()->Length());
    EXPECT_TRUE(Find(whole.get(), "one two", true, false));
    EXPECT_EQ(Bounds(whole.get()), std::pair(0, control->EndMark));

    const auto sel = Selection();
    DispCall(sel.get(), "SetRange", {TVariant(2), TVariant(Doc.MainStory()->Length())});
    EXPECT_TRUE(Find(sel.get(), "two", true, false));
    EXPECT_EQ(Bounds(sel.get()).first, 5);  // "two" inside the control
    EXPECT_EQ(Doc.Window().SelEnd->Pos(), 8);
}

TEST_F(WordFind, ParagraphInsertsResetsAndSelectionMoves) {
    SetText("First\rSecond\rThird");
    // InsertParagraphBefore: the range covers the new paragraph.
    const auto start = Range(0, 0);
    DispCall(start.get(), "InsertParagraphBefore");
    EXPECT_EQ(Bounds(start.get()), std::pair(0, 1));
    const auto second = Range(7, 13);  // "Second"
    DispCall(second.get(), "InsertParagraphBefore");
    EXPECT_EQ(Bounds(second.get()), std::pair(7, 14));
    EXPECT_EQ(Doc.MainStory()->Text(0, Doc.MainStory()->Length()), "\rFirst\r\rSecond\rThird\r");

    // Paragraph and font formatting reset; at a caret in an empty paragraph, its mark.
    Doc.MainStory()->ChangeCharFormat(0, Doc.MainStory()->Length(),
                                      [](TCharFormat& f) { f.Bold = true; });
    DispPut(DispGetObject(Range(0, 20).get(), "ParagraphFormat").get(), "Alignment", TVariant(1));
    const auto sel = Selection();
    DispCall(sel.get(), "SetRange", {TVariant(7), TVariant(7)});
    DispCall(DispGetObject(sel.get(), "Font").get(), "Reset");
    DispCall(DispGetObject(sel.get(), "ParagraphFormat").get(), "Reset");
    EXPECT_FALSE(Doc.MainStory()->CharFormatAt(7).Bold);
    EXPECT_TRUE(Doc.MainStory()->CharFormatAt(8).Bold);
    EXPECT_EQ(Doc.MainStory()->ParaFormatOfParagraph(2).Alignment, 0);
    EXPECT_EQ(Doc.MainStory()->ParaFormatOfParagraph(1).Alignment, 1);

    // Collapse, Move by the story and MoveDown by paragraphs with and without extending.
    DispCall(sel.get(), "SetRange", {TVariant(2), TVariant(5)});
    DispCall(sel.get(), "Collapse", {TVariant(0)});
    EXPECT_EQ(Bounds(sel.get()), std::pair(5, 5));
    EXPECT_EQ(DispCall(sel.get(), "Move", {TVariant(6), TVariant(-1)}).AsInteger(), -1);
    EXPECT_EQ(Bounds(sel.get()), std::pair(0, 0));
    EXPECT_EQ(DispCall(sel.get(), "MoveDown", {TVariant(4), TVariant(2), TVariant(1)}).AsInteger(),
              2);
    EXPECT_EQ(Bounds(sel.get()), std::pair(0, 7));
    EXPECT_EQ(DispCall(sel.get(), "MoveDown", {TVariant(4), TVariant(9), TVariant(1)}).AsInteger(),
              3);
    EXPECT_EQ(Bounds(sel.get()), std::pair(0, Doc.MainStory()->Length()));
    DispCall(sel.get(), "Move", {TVariant(6), TVariant(-1)});
    DispCall(sel.get(), "MoveDown", {TVariant(4), TVariant(1)});
    EXPECT_EQ(Bounds(sel.get()), std::pair(1, 1));
    EXPECT_NE(omtest::ErrorOf([&] {
                  DispCall(sel.get(), "Move", {TVariant(4), TVariant(1)});
              }),
              "");
}
