// Find.Execute of ranges and the selection: a search engine of our own over a story's
// text units, with the options the mail editing uses and no others. Wildcards: "\"
// makes the next character literal, "*" is the shortest run of anything (paragraph
// marks too), "?" one character, "^13" a paragraph mark; the other wildcard operators
// are refused rather than read as literals. Without wildcards "^p" is a paragraph mark
// and "^^" a "^". Content-control marks are no text: a match runs across them.

#include <cwctype>

#include "platform/om/word/WordObjects.h"
#include "platform/rtl/Strings.h"

namespace om::word {

namespace {

using com::TVariant;
using TMk = TMemberKind;

// Word refuses longer search texts.
constexpr std::size_t MaxFindText = 255;

// One step of a parsed search text. Unit has a meaning for tkLiteral alone; a literal is one
// UTF-16 unit, so a character outside the BMP becomes two tokens.
struct TToken {
    enum class TKind : std::uint8_t { tkLiteral, tkAnyOne, tkShortestRun, tkParagraph };
    TKind Kind = TKind::tkLiteral;
    char16_t Unit = 0;
};
using TKind = TToken::TKind;

[[noreturn]] void RaiseBadPattern() {
    throw EOmError("The Find What text contains a Pattern Match expression which is not valid.");
}
[[noreturn]] void RaiseUnsupported(std::string_view what) {
    throw EOmError("This find is not supported: " + std::string(what) + ".");
}

// Turns the search text into tokens, reading it by one of two syntaxes. With wildcards "a*^13"
// gives a literal, a run and a paragraph mark; without them the "*" is a literal and "^1" is
// refused.
std::vector<TToken> Parse(const std::u16string& text, bool wildcards) {
    std::vector<TToken> tokens;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        // The handled cases continue the outer loop; an ordinary character leaves the switch and
        // reaches the shared push of a literal at the loop's end.
        if (wildcards) {
            switch (c) {
                case u'\\':
                    // The escaped character is taken here whatever it is, so "\*" is a literal
                    // star. A backslash at the very end has nothing to escape and is an error.
                    if (++i >= text.size()) RaiseBadPattern();
                    tokens.push_back({TKind::tkLiteral, text[i]});
                    continue;
                case u'*':
                    tokens.push_back({TKind::tkShortestRun, 0});
                    continue;
                case u'?':
                    tokens.push_back({TKind::tkAnyOne, 0});
                    continue;
                case u'^':
                    // For a "^" at the very end, compare sees an empty rest, which differs from
                    // "13" and is refused. Only these two digits are read, so "^130" is a
                    // paragraph mark followed by a literal 0.
                    if (text.compare(i + 1, 2, u"13") != 0) RaiseUnsupported("wildcard code");
                    tokens.push_back({TKind::tkParagraph, 0});
                    // Together with the loop's own step this passes over all three characters of
                    // "^13".
                    i += 2;
                    continue;
                case u'[':
                case u']':
                case u'(':
                case u')':
                case u'{':
                case u'}':
                case u'<':
                case u'>':
                case u'@':
                case u'!':
                    RaiseUnsupported("wildcard operator");
                default:
                    break;
            }
        } else if (c == u'^') {
            if (i + 1 >= text.size()) RaiseBadPattern();
            const char16_t code = text[++i];
            if (code == u'p')
                tokens.push_back({TKind::tkParagraph, 0});
            else if (code == u'^')
                tokens.push_back({TKind::tkLiteral, u'^'});
            else
                RaiseUnsupported("special character");
            continue;
        }
        tokens.push_back({TKind::tkLiteral, c});
    }
    return tokens;
}

// Folds one unit for comparing without case. Surrogates are returned as they are, since half a
// pair has no case of its own; towupper follows the current C locale for the rest.
char16_t Fold(char16_t u) {
    if (u >= 0xD800 && u <= 0xDFFF) return u;
    return static_cast<char16_t>(std::towupper(static_cast<std::wint_t>(u)));
}

class TMatcher {
  public:
    // Keeps references to the tokens and the units, so both must outlive the matcher.
    TMatcher(const std::vector<TToken>& tokens, const std::u16string& units, bool matchCase)
        : FTokens(tokens), FUnits(units), FMatchCase(matchCase) {}

    // The end of a match of tokens[t..] from unit u, or -1.
    std::ptrdiff_t Match(std::size_t t, std::size_t u) const {
        // Fixed tokens advance u in this loop; only a run recurses, because the rest of the
        // pattern must be tried at several places.
        for (; t < FTokens.size(); ++t) {
            const TToken& k = FTokens[t];
            switch (k.Kind) {
                case TKind::tkShortestRun:
                    // The run is tried empty first and then one unit longer each time, so the
                    // first success is the shortest. For "a*c" on "abcc" the run covers just "b"
                    // and the match ends at 3. A "*" that ends the pattern succeeds at once and
                    // covers nothing.
                    for (std::size_t v = u; v <= FUnits.size(); ++v)
                        if (const std::ptrdiff_t r = Match(t + 1, v); r >= 0) return r;
                    return -1;
                case TKind::tkParagraph:
                    if (u >= FUnits.size() || !IsParagraphEnd(FUnits[u])) return -1;
                    ++u;
                    break;
                case TKind::tkAnyOne:
                    // A paragraph end is no character to "?", whereas a run passes over it.
                    if (u >= FUnits.size() || IsParagraphEnd(FUnits[u])) return -1;
                    // A character outside the BMP is one character.
                    if (FUnits[u] >= 0xD800 && FUnits[u] <= 0xDBFF && u + 1 < FUnits.size()) ++u;
                    ++u;
                    break;
                case TKind::tkLiteral:
                    if (u >= FUnits.size()) return -1;
                    if (FMatchCase ? FUnits[u] != k.Unit : Fold(FUnits[u]) != Fold(k.Unit))
                        return -1;
                    ++u;
                    break;
            }
        }
        return static_cast<std::ptrdiff_t>(u);
    }

  private:
    const std::vector<TToken>& FTokens;
    const std::u16string& FUnits;
    bool FMatchCase;
};

// Find and its Execute for an owner (a range or the selection).
class TWordFind : public TOmObject<TWordFind> {
  public:
    using TGet = std::function<std::pair<std::int32_t, std::int32_t>()>;
    using TSet = std::function<void(std::int32_t, std::int32_t)>;
    // The owner is reached through the three callbacks, which lets one class serve ranges and
    // selections. The bounds are asked for at each Execute, while the story is settled when the
    // find is made.
    TWordFind(com::TComPtr<com::IDispatch> owner, std::shared_ptr<TStory> story,
              std::function<bool()> deleted, TGet get, TSet set)
        : FOwner(std::move(owner)),
          FStory(std::move(story)),
          FDeleted(std::move(deleted)),
          FGet(std::move(get)),
          FSet(std::move(set)) {}
    static constexpr std::string_view ClassName = "Find";
    static constexpr std::string_view DefaultMember = {};
    bool IsDeleted() const { return FDeleted(); }

    bool Execute(const TArgs& a) {
        // Options the engine implements only in one setting; a missing one takes it.
        struct TFixed {
            std::size_t Index;
            const char* Name;
            std::int32_t Value;
        };
        static constexpr TFixed fixed[] = {
            {2, "MatchWholeWord", 0},
            {4, "MatchSoundsLike", 0},
            {5, "MatchAllWordForms", 0},
            {6, "Forward", 1},
            {7, "Wrap", 0},
            {8, "Format", 0},
            {10, "Replace", 0},
            {11, "MatchKashida", 0},
            {12, "MatchDiacritics", 0},
            {13, "MatchAlefHamza", 0},
            {14, "MatchControl", 0},
        };
        for (const TFixed& f : fixed) {
            if (!a.Has(f.Index)) continue;
            const TVariant v = a.Value(f.Index);
            // An Automation True is -1, so a Boolean is brought to 1 or 0 before it is compared
            // with Value. A number is compared as given, so a Wrap of 1 is refused.
            const std::int32_t given =
                (v.Type() & ~com::VT_BYREF) == com::VT_BOOL ? (v.AsBool() ? 1 : 0) : v.AsInteger();
            if (given != f.Value) RaiseUnsupported(f.Name);
        }
        if (a.Has(9) && !a.Str(9).empty()) RaiseUnsupported("ReplaceWith");
        // Places 0 to 14 are covered: 0, 1, 3 and 9 are read by name around here, the others stand
        // in the table above.
        if (a.Count() > 15) RaiseUnsupported("argument");

        const std::u16string text = rtl::Utf8ToUtf16(a.Str(0, ""));
        // The limit counts the UTF-16 units of the text as given, before parsing, so "^p" counts
        // as two; 255 units pass and 256 raise.
        if (text.size() > MaxFindText) throw EOmError("String parameter too long.");
        const std::vector<TToken> tokens = Parse(text, a.Bool(3, false));
        // An empty search text finds nothing and leaves the owner's bounds alone.
        if (tokens.empty()) return false;

        // Wrap 0 stops at the end of a range with extent, else at the end of the story.
        auto [s, e] = FGet();
        // In a story of 100 units a caret at 20 searches 20 to 100, while bounds of 20 to 30
        // search just those. After a match the owner has extent, so searching on towards the
        // story's end takes a collapse first.
        if (s == e) e = FStory->Length();
        // The two lists run in parallel: units[i] stands at story position at[i]. Dropping the
        // marks here is what lets a match run across them.
        std::u16string units;
        std::vector<std::int32_t> at;
        for (std::int32_t p = s; p < e; ++p) {
            if (FStory->KindAt(p) != TUnitKind::ukText) continue;
            units.push_back(FStory->Units()[static_cast<std::size_t>(p)]);
            at.push_back(p);
        }
        const TMatcher matcher(tokens, units, a.Bool(1, false));
        for (std::size_t start = 0; start < units.size(); ++start) {
            const std::ptrdiff_t end = matcher.Match(0, start);
            // This skips both a failure (-1) and a match of no length, such as that of a lone "*".
            // The cast keeps the comparison signed, so that -1 stays below every start.
            if (end <= static_cast<std::ptrdiff_t>(start)) continue;
            // The end is one past the last matched unit, not at[end], which may not exist and
            // would take in marks after the match. With text at 5, 6 and 8, a match of the first
            // two units sets 5 to 7.
            FSet(at[start], at[static_cast<std::size_t>(end) - 1] + 1);
            return true;
        }
        return false;
    }

    static const TMemberTable<TWordFind>& Members() {
        static const TMemberTable<TWordFind> table = {
            {"Execute",
             TMk::mkMethod,
             0,
             15,
             [](auto& o, const TArgs& a) { return TVariant(o.Execute(a)); },
             {}},
        };
        return table;
    }

  private:
    com::TComPtr<com::IDispatch> FOwner;  // kept alive with its find
    std::shared_ptr<TStory> FStory;
    std::function<bool()> FDeleted;
    TGet FGet;
    TSet FSet;
};

}  // namespace

com::TVariant NewRangeFind(TWordRange& range) {
    com::TComPtr<TWordRange> r(&range);
    // The callbacks hold the range by a counted pointer, so it lives as long as its find, and a
    // match moves that range itself.
    auto find = com::MakeComObject<TWordFind>(
        com::TComPtr<com::IDispatch>(static_cast<com::IDispatch*>(r.get())), r->Story(),
        [r] { return r->IsDeleted(); },
        [r] {
            return std::pair{r->Start(), r->End()};
        },
        [r](std::int32_t s, std::int32_t e) { r->SetBounds(s, e); });
    return TVariant(static_cast<com::IDispatch*>(find.get()));
}

com::TVariant NewSelectionFind(TWordSelection& selection) {
    com::TComPtr<TWordSelection> sel(&selection);
    TWordWindow& w = *selection.Window;
    auto find = com::MakeComObject<TWordFind>(
        com::TComPtr<com::IDispatch>(static_cast<com::IDispatch*>(sel.get())), w.SelStory,
        [sel] { return sel->IsDeleted(); },
        [sel] {
            return std::pair{sel->Window->SelStart->Pos(), sel->Window->SelEnd->Pos()};
        },
        [sel](std::int32_t s, std::int32_t e) {
            // The live positions are moved in place, without the SelectionChanged call that the
            // driver makes when it selects.
            sel->Window->SelStart->Set(s);
            sel->Window->SelEnd->Set(e);
        });
    return TVariant(static_cast<com::IDispatch*>(find.get()));
}

}  // namespace om::word
