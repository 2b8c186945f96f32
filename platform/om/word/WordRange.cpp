// Ranges and what hangs off them: Font, ParagraphFormat, Paragraphs, Sections with
// their headers and footers, and content controls.

#include <algorithm>
#include <cmath>

#include "platform/om/word/WordObjects.h"
#include "platform/rtl/Strings.h"

namespace om::word {

namespace {

using com::TVariant;
using TMk = TMemberKind;

// Shared failure for numeric setters and NewRange. Callers test a value before they touch the
// story, so nothing is half changed when this raises.
[[noreturn]] void RaiseOutOfRange() {
    throw EOmError("Value out of range.");
}

// The cast to the interface pointer settles which TVariant constructor runs, whatever concrete
// class T is.
template <class T>
TVariant Obj(const com::TComPtr<T>& p) {
    return TVariant(static_cast<com::IDispatch*>(p.get()));
}

// One value for a set of formats, or wdUndefined when they differ.
template <class F>
TVariant Uniform(const std::vector<const TCharFormat*>& formats, F get) {
    // The list must hold at least one format, because front() on an empty vector is undefined. A
    // bold run beside a plain one yields -1 and 0, so the answer is wdUndefined.
    const auto first = get(*formats.front());
    for (const TCharFormat* f : formats)
        if (!(get(*f) == first)) return TVariant(wdUndefined);
    return TVariant(first);
}

// Masking VT_BYREF lets a boolean passed by reference count as a boolean too. Any other type goes
// through AsInteger, so both 1 and -1 mean on and 0 means off.
bool WordBool(const TVariant& v) {
    if ((v.Type() & ~com::VT_BYREF) == com::VT_BOOL) return v.AsBool();
    return v.AsInteger() != 0;
}

// ---- Font ---------------------------------------------------------------------------

class TWordFont : public TOmObject<TWordFont> {
  public:
    // A Font keeps the range and no formats of its own. Each read or write uses the bounds the
    // range has at that moment, so a Font held while its range moves works on the new place.
    explicit TWordFont(com::TComPtr<TWordRange> range) : FRange(std::move(range)) {}
    static constexpr std::string_view ClassName = "Font";
    static constexpr std::string_view DefaultMember = {};
    bool IsDeleted() const { return FRange->IsDeleted(); }

    // The getters either pass this list to Uniform or call front() on it, so it has to have an
    // entry even when the range is a caret.
    std::vector<const TCharFormat*> Formats() const {
        return FRange->Story()->CharFormatsIn(FRange->Start(), FRange->End());
    }
    // Setters convert and check the incoming value first and capture the result, so a value that
    // cannot be converted raises before a single run is altered.
    void Change(const std::function<void(TCharFormat&)>& f) {
        FRange->Story()->ChangeCharFormat(FRange->Start(), FRange->End(), f);
    }

    // The table is built once, on the first call, and shared by all fonts. An entry gives the
    // fewest and most arguments, then the getter or method body, then the setter; an empty last
    // slot means there is no setter.
    static const TMemberTable<TWordFont>& Members() {
        static const TMemberTable<TWordFont> table = {
            {"Color", TMk::mkProperty, 0, 0,
             [](auto& o, auto&) {
                 return Uniform(o.Formats(), [](const TCharFormat& f) { return f.Color; });
             },
             [](auto& o, auto&, const TVariant& v) {
                 // Converted once, outside the callback, which may run for many runs.
                 const std::int32_t c = v.AsInteger();
                 o.Change([&](TCharFormat& f) { f.Color = c; });
             }},
            {"Name", TMk::mkProperty, 0, 0,
             [](auto& o, auto&) {
                 // Mixed names answer with an empty string, not wdUndefined as the numeric
                 // properties do, so callers get a string in both cases.
                 const auto formats = o.Formats();
                 for (const TCharFormat* f : formats)
                     if (f->Name != formats.front()->Name) return TVariant("");
                 return TVariant(formats.front()->Name);
             },
             [](auto& o, auto&, const TVariant& v) {
                 const std::string n = v.AsString();
                 o.Change([&](TCharFormat& f) { f.Name = n; });
             }},
            {"Size", TMk::mkProperty, 0, 0,
             [](auto& o, auto&) {
                 // Uniform is not used here because a common size must go out as a Single, while
                 // Uniform would return the stored double as it is.
                 const auto formats = o.Formats();
                 for (const TCharFormat* f : formats)
                     if (f->Size != formats.front()->Size) return TVariant(wdUndefined);
                 // Sizes set through this property are multiples of one half and at most 1638, so
                 // the narrowing to float loses nothing for them.
                 return TVariant::Single(static_cast<float>(formats.front()->Size));
             },
             [](auto& o, auto&, const TVariant& v) {
                 const double size = v.AsDouble();
                 // Written as a negated "inside" test so that NaN, which fails both comparisons,
                 // is refused along with sizes that are too small or too large.
                 if (!(size >= 1 && size <= 1638)) RaiseOutOfRange();
                 // Word keeps sizes in half points.
                 const double halves = std::round(size * 2) / 2;
                 // The rounded value is what gets stored: 10.3 doubles to 20.6, rounds to 21 and
                 // is kept as 10.5, while 11.2 becomes 22.4, then 22, and is kept as 11.
                 o.Change([&](TCharFormat& f) { f.Size = halves; });
             }},
            {"Bold", TMk::mkProperty, 0, 0,
             [](auto& o, auto&) {
                 // True is reported as -1, the automation convention, and as an integer so that
                 // the same property can also answer wdUndefined for mixed text.
                 return Uniform(o.Formats(), [](const TCharFormat& f) { return f.Bold ? -1 : 0; });
             },
             [](auto& o, auto&, const TVariant& v) {
                 const bool on = WordBool(v);
                 o.Change([&](TCharFormat& f) { f.Bold = on; });
             }},
            {"Italic", TMk::mkProperty, 0, 0,
             [](auto& o, auto&) {
                 return Uniform(o.Formats(),
                                [](const TCharFormat& f) { return f.Italic ? -1 : 0; });
             },
             [](auto& o, auto&, const TVariant& v) {
                 const bool on = WordBool(v);
                 o.Change([&](TCharFormat& f) { f.Italic = on; });
             }},
            // Manual formatting removed. At a caret in an empty paragraph its mark holds
            // what the next typing looks like.
            {"Reset",
             TMk::mkMethod,
             0,
             0,
             [](auto& o, auto&) {
                 // Reset works on local copies of the bounds, so widening the stretch below leaves
                 // the caller's range where it was.
                 TStory& story = *o.FRange->Story();
                 std::int32_t s = o.FRange->Start(), e = o.FRange->End();
                 // The length test must come first because it guards the index into Units(). With
                 // a caret at 5, a paragraph mark at 5 and a paragraph starting at 5, the stretch
                 // becomes 5 to 6 and takes in the mark. A caret in a paragraph with text keeps
                 // its empty stretch.
                 if (s == e && s < story.Length() &&
                     IsParagraphEnd(story.Units()[static_cast<std::size_t>(s)]) &&
                     story.ParagraphStart(story.ParagraphAt(s)) == s)
                     e = s + 1;
                 // The whole format is replaced by a default one, so highlight is cleared too,
                 // although it is set through the range and not through Font.
                 story.ChangeCharFormat(s, e, [](TCharFormat& f) { f = TCharFormat{}; });
                 return TVariant();
             },
             {}},
            {"Underline", TMk::mkProperty, 0, 0,
             [](auto& o, auto&) {
                 return Uniform(o.Formats(), [](const TCharFormat& f) { return f.Underline; });
             },
             [](auto& o, auto&, const TVariant& v) {
                 // A boolean True becomes 1, Word's single underline. It is handled apart because
                 // automation's True is -1 as a number, which is not an underline style. Other
                 // values are taken as the style number itself.
                 const std::int32_t u = (v.Type() & ~com::VT_BYREF) == com::VT_BOOL
                                            ? (v.AsBool() ? 1 : 0)
                                            : v.AsInteger();
                 o.Change([&](TCharFormat& f) { f.Underline = u; });
             }},
        };
        return table;
    }

  private:
    // This reference keeps the range, and through it the document, alive for as long as a caller
    // holds the Font.
    com::TComPtr<TWordRange> FRange;
};

// Works on whole paragraphs: a range that covers only a few letters still reads and changes the
// format of each paragraph it touches. Like Font, it asks the range for its bounds at every call.
class TWordParagraphFormat : public TOmObject<TWordParagraphFormat> {
  public:
    explicit TWordParagraphFormat(com::TComPtr<TWordRange> range) : FRange(std::move(range)) {}
    static constexpr std::string_view ClassName = "ParagraphFormat";
    static constexpr std::string_view DefaultMember = {};
    bool IsDeleted() const { return FRange->IsDeleted(); }

    static const TMemberTable<TWordParagraphFormat>& Members() {
        static const TMemberTable<TWordParagraphFormat> table = {
            {"Alignment", TMk::mkProperty, 0, 0,
             [](auto& o, auto&) {
                 const TStory& s = *o.FRange->Story();
                 // Both indexes are inclusive and count from 0, hence the loops that run while i
                 // <= last.
                 const auto [first, last] = s.ParagraphsTouched(o.FRange->Start(), o.FRange->End());
                 // The first paragraph sets the value the others are compared with, so the loop
                 // can start at the second. A range inside one paragraph skips the loop and
                 // returns this value.
                 const std::int32_t a = s.ParaFormatOfParagraph(first).Alignment;
                 for (std::int32_t i = first + 1; i <= last; ++i)
                     if (s.ParaFormatOfParagraph(i).Alignment != a) return TVariant(wdUndefined);
                 return TVariant(a);
             },
             [](auto& o, auto&, const TVariant& v) {
                 const std::int32_t a = v.AsInteger();
                 // Checked before the loop so that a refused value leaves all the paragraphs as
                 // they were.
                 if (a < 0 || a > 9) RaiseOutOfRange();
                 TStory& s = *o.FRange->Story();
                 const auto [first, last] = s.ParagraphsTouched(o.FRange->Start(), o.FRange->End());
                 for (std::int32_t i = first; i <= last; ++i) {
                     // The format is copied, one field is changed and the copy is put back, which
                     // keeps the paragraph's other settings.
                     TParaFormat f = s.ParaFormatOfParagraph(i);
                     f.Alignment = a;
                     s.SetParaFormatOfParagraph(i, f);
                 }
             }},
            {"Reset",
             TMk::mkMethod,
             0,
             0,
             [](auto& o, auto&) {
                 TStory& s = *o.FRange->Story();
                 const auto [first, last] = s.ParagraphsTouched(o.FRange->Start(), o.FRange->End());
                 // The empty braces make a default paragraph format, so everything the format
                 // holds is reset, not the alignment alone.
                 for (std::int32_t i = first; i <= last; ++i) s.SetParaFormatOfParagraph(i, {});
                 return TVariant();
             },
             {}},
        };
        return table;
    }

  private:
    com::TComPtr<TWordRange> FRange;
};

// ---- paragraphs ----------------------------------------------------------------------

class TWordParagraph : public TOmObject<TWordParagraph> {
  public:
    // The index is used only here; afterwards the paragraph is known by its two stored positions.
    // The story parameter is empty once it has been moved, so the positions are built from FStory,
    // which works because FStory is declared before them.
    TWordParagraph(TWordDocument& doc, std::shared_ptr<TStory> story, std::int32_t index)
        : FDoc(&doc),
          FStory(std::move(story)),
          FStart(*FStory, FStory->ParagraphStart(index)),
          FEnd(*FStory, FStory->ParagraphEnd(index)) {}
    static constexpr std::string_view ClassName = "Paragraph";
    static constexpr std::string_view DefaultMember = {};
    bool IsDeleted() const { return FDoc->IsDeleted(); }

    static TVariant At(TWordDocument& doc, const std::shared_ptr<TStory>& story,
                       std::int32_t index) {
        return Obj(com::MakeComObject<TWordParagraph>(doc, story, index));
    }

    static const TMemberTable<TWordParagraph>& Members() {
        static const TMemberTable<TWordParagraph> table = {
            {"Range",
             TMk::mkProperty,
             0,
             0,
             [](auto& o, auto&) {
                 // Each call makes a new range from the current positions, so moving one returned
                 // range does not move this paragraph or another range.
                 return Obj(NewRange(*o.FDoc, o.FStory, o.FStart.Pos(), o.FEnd.Pos()));
             },
             {}},
            {"Next",
             TMk::mkMethod,
             0,
             1,
             [](auto& o, auto&) {
                 // The end position is exclusive and is also where the next paragraph starts. At
                 // the story's length there is no next paragraph, and the answer is a null object
                 // instead of an error, so a caller can loop until it gets Nothing.
                 if (o.FEnd.Pos() >= o.FStory->Length())
                     return TVariant(static_cast<com::IDispatch*>(nullptr));
                 // In a story of "ab", mark, "c", mark, the first paragraph runs from 0 to 3.
                 // Position 3 is below the length 5 and lies in the second paragraph, which is
                 // returned.
                 return At(*o.FDoc, o.FStory, o.FStory->ParagraphAt(o.FEnd.Pos()));
             },
             {}},
            {"Previous",
             TMk::mkMethod,
             0,
             1,
             [](auto& o, auto&) {
                 // Without this test the first paragraph would look up position -1 below.
                 if (o.FStart.Pos() <= 0) return TVariant(static_cast<com::IDispatch*>(nullptr));
                 // One position back from the start is the mark that closes the previous
                 // paragraph: a paragraph starting at 3 looks up position 2.
                 return At(*o.FDoc, o.FStory, o.FStory->ParagraphAt(o.FStart.Pos() - 1));
             },
             {}},
        };
        return table;
    }

  private:
    com::TComPtr<TWordDocument> FDoc;
    std::shared_ptr<TStory> FStory;
    TLivePos FStart;
    TLivePos FEnd;
};

// The paragraphs of a whole story, or of a range (those it touches, computed at each
// call from the range's current bounds).
class TWordParagraphs : public TOmObject<TWordParagraphs> {
  public:
    // A null range is a valid argument and stands for the whole story.
    TWordParagraphs(TWordDocument& doc, std::shared_ptr<TStory> story,
                    com::TComPtr<TWordRange> range)
        : FDoc(&doc), FStory(std::move(story)), FRange(std::move(range)) {}
    static constexpr std::string_view ClassName = "Paragraphs";
    static constexpr std::string_view DefaultMember = "Item";
    bool IsDeleted() const { return FDoc->IsDeleted(); }

    // Gives inclusive indexes from 0, worked out afresh, so Count and Item follow edits to the
    // text and moves of the range. A caller that keeps an index across an edit may therefore reach
    // a different paragraph.
    std::pair<std::int32_t, std::int32_t> Span() const {
        if (!FRange) return {0, FStory->ParagraphCount() - 1};
        return FStory->ParagraphsTouched(FRange->Start(), FRange->End());
    }
    // Turns the caller's index, which counts from 1, into a story index. With a span of 2 to 4,
    // Item(1) is paragraph 2 and Item(3) is paragraph 4, while Item(0) and Item(4) raise.
    TVariant Item(std::int32_t i) const {
        const auto [first, last] = Span();
        if (i < 1 || i > last - first + 1) RaiseNoMember();
        return TWordParagraph::At(*FDoc, FStory, first + i - 1);
    }

    static const TMemberTable<TWordParagraphs>& Members() {
        static const TMemberTable<TWordParagraphs> table = {
            {"Count",
             TMk::mkProperty,
             0,
             0,
             [](auto& o, auto&) {
                 const auto [first, last] = o.Span();
                 return TVariant(last - first + 1);
             },
             {}},
            {"Item",
             TMk::mkMethod,
             1,
             1,
             [](auto& o, const TArgs& a) { return o.Item(a.Int(0)); },
             {}},
            {"First", TMk::mkProperty, 0, 0, [](auto& o, auto&) { return o.Item(1); }, {}},
            {"Last",
             TMk::mkProperty,
             0,
             0,
             [](auto& o, auto&) {
                 // The span is taken here only to get the count; Item computes it again and adds
                 // the offset of the first paragraph itself.
                 const auto [first, last] = o.Span();
                 return o.Item(last - first + 1);
             },
             {}},
        };
        return table;
    }

  private:
    com::TComPtr<TWordDocument> FDoc;
    std::shared_ptr<TStory> FStory;
    com::TComPtr<TWordRange> FRange;
};

// ---- sections, headers and footers ---------------------------------------------------

class TWordHeaderFooter : public TOmObject<TWordHeaderFooter> {
  public:
    // The object is only an address made of a section number from 1, a kind from 1 to 3 and a
    // side. It holds no story or section data, so each member looks these up in the document.
    TWordHeaderFooter(TWordDocument& doc, std::int32_t section, std::int32_t kind, bool header)
        : FDoc(&doc), FSection(section), FKind(kind), FHeader(header) {}
    static constexpr std::string_view ClassName = "HeaderFooter";
    static constexpr std::string_view DefaultMember = {};
    // Because the section is known by number, the object counts as deleted once the document has
    // fewer sections than that: one made for section 3 goes when two are left.
    bool IsDeleted() const {
        return FDoc->IsDeleted() || FSection > static_cast<std::int32_t>(FDoc->Sections().size());
    }

    static const TMemberTable<TWordHeaderFooter>& Members() {
        static const TMemberTable<TWordHeaderFooter> table = {
            {"Range",
             TMk::mkProperty,
             0,
             0,
             [](auto& o, auto&) {
                 // The story is asked for at every call, and the range covers all of it, including
                 // its last mark.
                 const auto story = o.FDoc->HeaderFooterStory(o.FSection, o.FKind, o.FHeader);
                 return Obj(NewRange(*o.FDoc, story, 0, story->Length()));
             },
             {}},
            {"Index", TMk::mkProperty, 0, 0, [](auto& o, auto&) { return TVariant(o.FKind); }, {}},
            {"Exists", TMk::mkProperty, 0, 0, [](auto&, auto&) { return TVariant(true); }, {}},
            {"LinkToPrevious", TMk::mkProperty, 0, 0,
             [](auto& o, auto&) {
                 // Section and kind both count from 1 and the containers from 0, so section 2 with
                 // kind 1 reads element 1 of the sections and element 0 of its headers or footers.
                 const TSectionData& s =
                     o.FDoc->Sections()[static_cast<std::size_t>(o.FSection - 1)];
                 return TVariant(
                     (o.FHeader ? s.Headers : s.Footers)[static_cast<std::size_t>(o.FKind - 1)]
                         .Linked);
             },
             [](auto& o, auto&, const TVariant& v) {
                 // The getter reads the flag straight from the section data, but a change goes
                 // through the document, which owns the sections and their stories.
                 o.FDoc->SetLinkToPrevious(o.FSection, o.FKind, o.FHeader, v.AsBool());
             }},
        };
        return table;
    }

  private:
    com::TComPtr<TWordDocument> FDoc;
    std::int32_t FSection, FKind;
    bool FHeader;
};

class TWordHeadersFooters : public TOmObject<TWordHeadersFooters> {
  public:
    // Remembers which section and side it was asked for and creates a HeaderFooter only when Item
    // is called.
    TWordHeadersFooters(TWordDocument& doc, std::int32_t section, bool header)
        : FDoc(&doc), FSection(section), FHeader(header) {}
    static constexpr std::string_view ClassName = "HeadersFooters";
    static constexpr std::string_view DefaultMember = "Item";
    bool IsDeleted() const { return FDoc->IsDeleted(); }

    static const TMemberTable<TWordHeadersFooters>& Members() {
        static const TMemberTable<TWordHeadersFooters> table = {
            {"Count", TMk::mkProperty, 0, 0, [](auto&, auto&) { return TVariant(3); }, {}},
            {"Item",
             TMk::mkMethod,
             1,
             1,
             [](auto& o, const TArgs& a) {
                 const std::int32_t k = a.Int(0);
                 // Count is fixed at three, and this test keeps the kind within what
                 // LinkToPrevious later uses, less one, as an index.
                 if (k < 1 || k > 3) RaiseNoMember();
                 return Obj(
                     com::MakeComObject<TWordHeaderFooter>(*o.FDoc, o.FSection, k, o.FHeader));
             },
             {}},
        };
        return table;
    }

  private:
    com::TComPtr<TWordDocument> FDoc;
    std::int32_t FSection;
    bool FHeader;
};

class TWordSection : public TOmObject<TWordSection> {
  public:
    // The index counts from 1 and is not checked here; the callers take it from a span of
    // sections.
    TWordSection(TWordDocument& doc, std::int32_t index) : FDoc(&doc), FIndex(index) {}
    static constexpr std::string_view ClassName = "Section";
    static constexpr std::string_view DefaultMember = {};
    // A section is its number and nothing more. When the document shrinks below that number the
    // object is dead; otherwise it shows whichever section now has the number.
    bool IsDeleted() const {
        return FDoc->IsDeleted() || FIndex > static_cast<std::int32_t>(FDoc->Sections().size());
    }

    static const TMemberTable<TWordSection>& Members() {
        static const TMemberTable<TWordSection> table = {
            {"Index", TMk::mkProperty, 0, 0, [](auto& o, auto&) { return TVariant(o.FIndex); }, {}},
            {"Range",
             TMk::mkProperty,
             0,
             0,
             [](auto& o, auto&) {
                 // A section runs from just after the break before it to just after its own break,
                 // so the break belongs to the section it closes. Section 2 lies between the
                 // positions after breaks 1 and 2. The first section relies on break 0 meaning the
                 // story's start, and the last on the missing final break meaning its end.
                 const auto& story = o.FDoc->MainStory();
                 return Obj(NewRange(*o.FDoc, story, story->PositionAfterBreak(o.FIndex - 1),
                                     story->PositionAfterBreak(o.FIndex)));
             },
             {}},
            {"Headers",
             TMk::mkProperty,
             0,
             1,
             [](auto& o, const TArgs& a) { return o.HeadersFooters(a, true); },
             {}},
            {"Footers",
             TMk::mkProperty,
             0,
             1,
             [](auto& o, const TArgs& a) { return o.HeadersFooters(a, false); },
             {}},
            {"PageSetup",
             TMk::mkProperty,
             0,
             0,
             [](auto& o, auto&) { return NewPageSetup(*o.FDoc, o.FIndex); },
             {}},
        };
        return table;
    }

  private:
    // Serves both forms a script may use: without an argument it returns the collection, with one
    // it returns that header or footer directly. The direct form bypasses the collection's Item,
    // so the limits of 1 to 3 are checked again here.
    TVariant HeadersFooters(const TArgs& a, bool header) {
        if (!a.Has(0)) return Obj(com::MakeComObject<TWordHeadersFooters>(*FDoc, FIndex, header));
        const std::int32_t k = a.Int(0);
        if (k < 1 || k > 3) RaiseNoMember();
        return Obj(com::MakeComObject<TWordHeaderFooter>(*FDoc, FIndex, k, header));
    }

    com::TComPtr<TWordDocument> FDoc;
    std::int32_t FIndex;
};

class TWordSections : public TOmObject<TWordSections> {
  public:
    // Unlike a paragraph collection, this one does not keep the range it came from. Its bounds are
    // fixed when it is made and do not follow later moves of that range.
    TWordSections(TWordDocument& doc, std::int32_t first, std::int32_t last)
        : FDoc(&doc), FFirst(first), FLast(last) {}
    static constexpr std::string_view ClassName = "Sections";
    static constexpr std::string_view DefaultMember = "Item";
    bool IsDeleted() const { return FDoc->IsDeleted(); }

    // [first, last] of 1-based sections; last 0 means "all, as many as there are".
    std::pair<std::int32_t, std::int32_t> Span() const {
        // Counted at each call, so the document's own collection grows and shrinks with its
        // sections. FFirst is ignored in this case.
        if (FLast == 0) return {1, static_cast<std::int32_t>(FDoc->Sections().size())};
        return {FFirst, FLast};
    }
    // The index is relative to the span: for sections 2 to 3, Item(1) is section 2, Item(2) is
    // section 3 and Item(3) raises.
    TVariant Item(std::int32_t i) const {
        const auto [first, last] = Span();
        if (i < 1 || i > last - first + 1) RaiseNoMember();
        return Obj(com::MakeComObject<TWordSection>(*FDoc, first + i - 1));
    }

    static const TMemberTable<TWordSections>& Members() {
        static const TMemberTable<TWordSections> table = {
            {"Count",
             TMk::mkProperty,
             0,
             0,
             [](auto& o, auto&) {
                 const auto [first, last] = o.Span();
                 return TVariant(last - first + 1);
             },
             {}},
            {"Item",
             TMk::mkMethod,
             1,
             1,
             [](auto& o, const TArgs& a) { return o.Item(a.Int(0)); },
             {}},
            {"First", TMk::mkProperty, 0, 0, [](auto& o, auto&) { return o.Item(1); }, {}},
            {"Last",
             TMk::mkProperty,
             0,
             0,
             [](auto& o, auto&) {
                 const auto [first, last] = o.Span();
                 return o.Item(last - first + 1);
             },
             {}},
        };
        return table;
    }

  private:
    com::TComPtr<TWordDocument> FDoc;
    std::int32_t FFirst, FLast;
};

// ---- content controls ----------------------------------------------------------------

class TWordContentControls : public TOmObject<TWordContentControls> {
  public:
    // All controls of the story, or those a range holds (computed at each call).
    TWordContentControls(TWordDocument& doc, std::shared_ptr<TStory> story,
                         com::TComPtr<TWordRange> range)
        : FDoc(&doc), FStory(std::move(story)), FRange(std::move(range)) {}
    static constexpr std::string_view ClassName = "ContentControls";
    static constexpr std::string_view DefaultMember = "Item";
    bool IsDeleted() const { return FDoc->IsDeleted(); }

    // Filters a copy of the vector, so the story's own list keeps all its controls; the control
    // objects themselves are shared. A control that the range only partly covers is included.
    std::vector<std::shared_ptr<TControl>> List() const {
        std::vector<std::shared_ptr<TControl>> all = FStory->Controls();
        if (!FRange) return all;
        const std::int32_t s = FRange->Start(), e = FRange->End();
        std::erase_if(all, [&](const auto& c) {
            // A caret belongs to a control when it stands after the start mark and no later than
            // the end mark. With marks at 4 and 9, carets 5 to 9 are inside, while 4 is still
            // before the control and 10 is past it.
            if (s == e) return !(s > c->StartMark && s <= c->EndMark);
            // Overlap of two half-open stretches, where the control includes both its marks. With
            // marks at 4 and 9, the range 2 to 5 matches and so does 9 to 12, but 2 to 4 and 10 to
            // 12 only touch the control's edges and do not.
            return !(c->StartMark < e && c->EndMark + 1 > s);
        });
        return all;
    }

    static const TMemberTable<TWordContentControls>& Members() {
        static const TMemberTable<TWordContentControls> table = {
            {"Count",
             TMk::mkProperty,
             0,
             0,
             [](auto& o, auto&) { return TVariant(static_cast<std::int32_t>(o.List().size())); },
             {}},
            {"Item",
             TMk::mkMethod,
             1,
             1,
             [](auto& o, const TArgs& a) {
                 // The list is taken once, so the bounds test and the element access below see the
                 // same controls.
                 const auto list = o.List();
                 const std::int32_t i = a.Int(0);
                 if (i < 1 || i > static_cast<std::int32_t>(list.size())) RaiseNoMember();
                 return Obj(o.FDoc->ControlObject(o.FStory, list[static_cast<std::size_t>(i - 1)]));
             },
             {}},
            {"Add",
             TMk::mkMethod,
             0,
             2,
             [](auto& o, const TArgs& a) {
                 // The document's refusal is tested before any argument is read, so it is the
                 // error a caller gets even when the arguments are wrong as well.
                 if (o.FDoc->ControlsRefused)
                     throw EOmError("Content controls are not available in this document.");
                 // The type may be left out and then counts as 0, rich text, which is also the
                 // value a control's Type property always reports.
                 if (a.Int(0, 0) != 0)
                     throw EOmError("Only rich-text content controls can be added.");
                 // The table lets the range be omitted, but there is no default place for a new
                 // control, so its absence is an error here.
                 if (!a.Has(1)) throw EOmError("Argument not optional.");
                 // The control goes where this range is, whatever story or range the collection
                 // was made for: called on the main text's collection with a range in a header, it
                 // adds the control to the header.
                 TWordRange& r = RangeOf(a.Obj(1).get());
                 // Documents are compared by address, so a second open copy of the same file still
                 // counts as another document. The check comes before AddControl so that no other
                 // document gets edited.
                 if (&r.Doc() != o.FDoc.get())
                     throw EOmError("The range belongs to another document.");
                 const auto control = r.Story()->AddControl(r.Start(), r.End());
                 return Obj(o.FDoc->ControlObject(r.Story(), control));
             },
             {}},
        };
        return table;
    }

  private:
    com::TComPtr<TWordDocument> FDoc;
    std::shared_ptr<TStory> FStory;
    com::TComPtr<TWordRange> FRange;
};

}  // namespace

// ---- Range ---------------------------------------------------------------------------

TWordRange::TWordRange(com::TComPtr<TWordDocument> doc, std::shared_ptr<TStory> story,
                       std::int32_t s, std::int32_t e)
    : FDoc(std::move(doc)), FStory(std::move(story)), FStart(*FStory, s), FEnd(*FStory, e) {}

// A range dies only with its document. Deleting the text it covers does not make it deleted.
bool TWordRange::IsDeleted() const {
    return FDoc->IsDeleted();
}

// The strict way to make a range: bounds that are reversed or outside the story raise, where
// SetBounds would quietly clamp them.
com::TComPtr<TWordRange> NewRange(TWordDocument& doc, const std::shared_ptr<TStory>& story,
                                  std::int32_t s, std::int32_t e) {
    // The caret rule below needs a story with at least its last mark, or it would produce -1. In a
    // story of length 6 a caret at 6 moves to 5, while a range from 2 to 6 is kept and includes
    // the last mark.
    const std::int32_t len = story->Length();
    if (s < 0 || e < s || e > len) RaiseOutOfRange();
    // No collapsed range lies after the story's last paragraph mark.
    if (s == e && s == len) s = e = len - 1;
    // The new counted reference to the document makes the range keep it alive.
    return com::MakeComObject<TWordRange>(com::TComPtr<TWordDocument>(&doc), story, s, e);
}

// A null object fails the cast as well, so it gives the same type mismatch as an object of another
// class. The returned reference owns nothing; the caller must hold the object while using it.
TWordRange& RangeOf(com::IDispatch* obj) {
    auto* range = dynamic_cast<TWordRange*>(obj);
    if (range == nullptr) throw EOmError("Type mismatch.");
    return *range;
}

// The forgiving way to set bounds, through which all later moves of a range pass. It never raises
// for a position outside the story.
void TWordRange::SetBounds(std::int32_t s, std::int32_t e) {
    const std::int32_t len = FStory->Length();
    // The start is clamped first because it is the lower limit for the end. Bounds 4 and 2 become
    // a caret at 4; in a story of length 6, bounds 8 and 3 become 6 and 6, and the caret rule then
    // makes them 5 and 5.
    s = std::clamp(s, 0, len);
    e = std::clamp(e, s, len);
    if (s == e && s == len) s = e = len - 1;
    FStart.Set(s);
    FEnd.Set(e);
}

// Replaces the covered text and leaves the range over the new text, or as a caret when the text is
// empty.
void TWordRange::PutText(std::string_view text) {
    const std::u16string units = rtl::Utf8ToUtf16(text);
    // Replace reports where the text really went, and the new bounds start from that, not from the
    // old start.
    const std::int32_t s = FStory->Replace(Start(), End(), units);
    // Story positions count UTF-16 units, so the length comes from the converted string. An emoji
    // outside the basic plane takes four bytes in UTF-8 but moves the end by two.
    SetBounds(s, s + static_cast<std::int32_t>(units.size()));
}

// Adds text behind the range and stretches the range over it. Empty text returns early so that the
// bounds are not recomputed from the insertion point, which may differ from the end.
void TWordRange::InsertAfter(std::string_view text) {
    const std::u16string units = rtl::Utf8ToUtf16(text);
    if (units.empty()) return;
    // This and the start are read before the insertion, which changes the story's length and may
    // shift the range's positions.
    const bool atStoryEnd = End() >= FStory->Length();
    const std::int32_t s = Start();
    // Equal start and end make this a pure insertion. InsertionPoint turns the range's end into a
    // place where text can go, which may lie before that end.
    const std::int32_t p =
        FStory->Replace(FStory->InsertionPoint(End()), FStory->InsertionPoint(End()), units);
    const std::int32_t n = static_cast<std::int32_t>(units.size());
    // A range that reached the story's end must still reach it. For "abc" and its mark, covered
    // from 0 to 4, adding "d" at 3 gives length 5; the range becomes 0 to 5, where p + n would
    // stop at 4 and lose the mark. The minimum covers an insertion point that lies before the old
    // start.
    SetBounds(std::min(s, p), atStoryEnd ? FStory->Length() : p + n);
}

void TWordRange::InsertParagraphBefore() {
    // Inserts only a paragraph mark, the single unit "\r", and deletes nothing.
    const std::int32_t p = FStory->Replace(FStory->InsertionPoint(Start()),
                                           FStory->InsertionPoint(Start()), u"\r");
    // The end is read after the insertion. The range starts at the new mark and is at least one
    // unit long, so a caret at 3 becomes 3 to 4 even if its end has not moved.
    SetBounds(p, std::max(End(), p + 1));
}

// Any direction other than 0 collapses to the start. Collapsing a range of 0 to 6 to its end in a
// story of length 6 gives a caret at 5, because SetBounds keeps carets before the last mark.
void TWordRange::Collapse(std::int32_t direction) {
    // 1 (start) is Word's default; 0 is the end.
    const std::int32_t p = direction == 0 ? End() : Start();
    SetBounds(p, p);
}

// Fonts, paragraph formats, paragraphs and content controls are handed this very range, not a
// copy, so they follow it when its bounds change. Sections get fixed numbers instead.
const TMemberTable<TWordRange>& TWordRange::Members() {
    static const TMemberTable<TWordRange> table = {
        {"Start", TMk::mkProperty, 0, 0, [](auto& o, auto&) { return TVariant(o.Start()); },
         [](auto& o, auto&, const TVariant& v) {
             // A start set past the end takes the end with it: 2 to 5 with a start of 7 becomes a
             // caret at 7 in a longer story.
             const std::int32_t s = std::clamp(v.AsInteger(), 0, o.FStory->Length());
             o.SetBounds(s, std::max(s, o.End()));
         }},
        {"End", TMk::mkProperty, 0, 0, [](auto& o, auto&) { return TVariant(o.End()); },
         [](auto& o, auto&, const TVariant& v) {
             // The mirror of Start: an end set before the start pulls the start back, so 2 to 5
             // with an end of 1 becomes a caret at 1.
             const std::int32_t e = std::clamp(v.AsInteger(), 0, o.FStory->Length());
             o.SetBounds(std::min(o.Start(), e), e);
         }},
        {"Text", TMk::mkProperty, 0, 0, [](auto& o, auto&) { return TVariant(o.Text()); },
         [](auto& o, auto&, const TVariant& v) { o.PutText(v.AsString()); }},
        {"Document", TMk::mkProperty, 0, 0, [](auto& o, auto&) { return Obj(o.FDoc); }, {}},
        {"Collapse",
         TMk::mkMethod,
         0,
         1,
         [](auto& o, const TArgs& a) {
             o.Collapse(a.Int(0, 1));
             return TVariant();
         },
         {}},
        {"InsertAfter",
         TMk::mkMethod,
         1,
         1,
         [](auto& o, const TArgs& a) {
             o.InsertAfter(a.Str(0));
             return TVariant();
         },
         {}},
        {"InsertParagraphAfter",
         TMk::mkMethod,
         0,
         0,
         [](auto& o, auto&) {
             // A new paragraph is just a mark added behind the range, so the range grows over it
             // as it does for any inserted text.
             o.InsertAfter("\r");
             return TVariant();
         },
         {}},
        {"InsertParagraphBefore",
         TMk::mkMethod,
         0,
         0,
         [](auto& o, auto&) {
             o.InsertParagraphBefore();
             return TVariant();
         },
         {}},
        {"Find", TMk::mkProperty, 0, 0, [](auto& o, auto&) { return NewRangeFind(o); }, {}},
        {"MoveStart",
         TMk::mkMethod,
         0,
         2,
         [](auto& o, const TArgs& a) {
             // The unit may be left out and is then 1, characters. Other units raise instead of
             // being counted as characters.
             if (a.Int(0, 1) != 1) throw EOmError("Only character moves are supported.");
             const std::int32_t before = o.Start();
             // A missing count moves by one, and the target is held inside the story.
             const std::int32_t s = std::clamp(before + a.Int(1, 1), 0, o.FStory->Length());
             o.SetBounds(s, std::max(s, o.End()));
             // Reports the distance really moved, after all clamping. From start 2 in a story of
             // length 6, a move by 10 is held at 6, the caret rule makes it 5, and the answer is
             // 3.
             return TVariant(o.Start() - before);
         },
         {}},
        {"MoveEnd",
         TMk::mkMethod,
         0,
         2,
         [](auto& o, const TArgs& a) {
             if (a.Int(0, 1) != 1) throw EOmError("Only character moves are supported.");
             const std::int32_t before = o.End();
             const std::int32_t e = std::clamp(before + a.Int(1, 1), 0, o.FStory->Length());
             // Moving the end back beyond the start takes the start along. A range of 3 to 5 moved
             // by -4 becomes a caret at 1 and the answer is -4.
             o.SetBounds(std::min(o.Start(), e), e);
             return TVariant(o.End() - before);
         },
         {}},
        {"Paragraphs",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) {
             return Obj(com::MakeComObject<TWordParagraphs>(*o.FDoc, o.FStory,
                                                            com::TComPtr<TWordRange>(&o)));
         },
         {}},
        {"Sections",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) {
             // Section breaks are counted only in the main story, so a range elsewhere gets the
             // fixed span 1 to 1.
             if (!o.FStory->IsMain()) return Obj(com::MakeComObject<TWordSections>(*o.FDoc, 1, 1));
             // The number of breaks before a position, plus one, is the number of the section it
             // lies in.
             const std::int32_t first = o.FStory->BreaksBefore(o.Start()) + 1;
             // The end is exclusive, so the last covered unit decides. If a break sits at 9, the
             // range 4 to 10 looks at 9 and stays in section 1. For a caret at 10 the maximum
             // keeps 10, not 9, which gives section 2.
             const std::int32_t last = o.FStory->BreaksBefore(std::max(o.Start(), o.End() - 1)) + 1;
             return Obj(com::MakeComObject<TWordSections>(*o.FDoc, first, last));
         },
         {}},
        {"ContentControls",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) {
             return Obj(com::MakeComObject<TWordContentControls>(*o.FDoc, o.FStory,
                                                                 com::TComPtr<TWordRange>(&o)));
         },
         {}},
        {"Font",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) {
             return Obj(com::MakeComObject<TWordFont>(com::TComPtr<TWordRange>(&o)));
         },
         {}},
        {"ParagraphFormat",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) {
             return Obj(com::MakeComObject<TWordParagraphFormat>(com::TComPtr<TWordRange>(&o)));
         },
         {}},
        {"Bookmarks",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) { return NewRangeBookmarks(o); },
         {}},
        {"Tables", TMk::mkProperty, 0, 0, [](auto& o, auto&) { return NewRangeTables(o); }, {}},
        {"Cells", TMk::mkProperty, 0, 0, [](auto& o, auto&) { return NewRangeCells(o); }, {}},
        {"Information",
         TMk::mkProperty,
         1,
         1,
         [](auto& o, const TArgs& a) { return o.Information(a.Int(0)); },
         {}},
        {"HighlightColorIndex", TMk::mkProperty, 0, 0,
         [](auto& o, auto&) {
             // Highlight is a character format like those of Font, so mixed text again answers
             // wdUndefined.
             return Uniform(o.FStory->CharFormatsIn(o.Start(), o.End()),
                            [](const TCharFormat& f) { return f.Highlight; });
         },
         [](auto& o, auto&, const TVariant& v) {
             const std::int32_t h = v.AsInteger();
             // Word's highlight indexes run from 0 to 16; the check precedes the change, so a
             // refused index alters no text.
             if (h < 0 || h > 16) RaiseOutOfRange();
             o.FStory->ChangeCharFormat(o.Start(), o.End(),
                                        [&](TCharFormat& f) { f.Highlight = h; });
         }},
    };
    return table;
}

// ---- collections the document hands out ---------------------------------------------

com::TVariant NewStoryParagraphs(TWordDocument& doc) {
    // The null range makes the collection cover the whole main story; paragraphs in headers and
    // footers are not in it.
    return Obj(
        com::MakeComObject<TWordParagraphs>(doc, doc.MainStory(), com::TComPtr<TWordRange>()));
}

com::TVariant NewDocumentSections(TWordDocument& doc) {
    // The 0 as last section asks for all sections, counted at each call, so the collection stays
    // right when sections are added.
    return Obj(com::MakeComObject<TWordSections>(doc, 1, 0));
}

com::TVariant NewStoryContentControls(TWordDocument& doc) {
    // Covers the main story only. Controls in a header or footer are reached through the
    // ContentControls of a range there.
    return Obj(
        com::MakeComObject<TWordContentControls>(doc, doc.MainStory(), com::TComPtr<TWordRange>()));
}

// ---- ContentControl ------------------------------------------------------------------

const TMemberTable<TWordContentControl>& TWordContentControl::Members() {
    static const TMemberTable<TWordContentControl> table = {
        {"Range",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) {
             // The content bounds are asked for at each call, so the range fits the control's
             // present text. Moving the returned range does not move the control.
             return Obj(
                 NewRange(*o.FDoc, o.FStory, o.FControl->ContentStart(), o.FControl->ContentEnd()));
         },
         {}},
        {"Type", TMk::mkProperty, 0, 0, [](auto&, auto&) { return TVariant(0); }, {}},
        {"Tag", TMk::mkProperty, 0, 0, [](auto& o, auto&) { return TVariant(o.FControl->Tag); },
         [](auto& o, auto&, const TVariant& v) {
             // The control's field is written directly, without passing through the story, so the
             // document has to be told of the change. The other setters here follow the same
             // pattern.
             o.FControl->Tag = v.AsString();
             o.FDoc->NoteChanged();
         }},
        {"Title", TMk::mkProperty, 0, 0, [](auto& o, auto&) { return TVariant(o.FControl->Title); },
         [](auto& o, auto&, const TVariant& v) {
             o.FControl->Title = v.AsString();
             o.FDoc->NoteChanged();
         }},
        {"LockContents", TMk::mkProperty, 0, 0,
         [](auto& o, auto&) { return TVariant(o.FControl->LockContents); },
         [](auto& o, auto&, const TVariant& v) {
             // The lock is read with AsBool and stored as a plain flag; setting it changes neither
             // the control's text nor its other lock.
             o.FControl->LockContents = v.AsBool();
             o.FDoc->NoteChanged();
         }},
        {"LockContentControl", TMk::mkProperty, 0, 0,
         [](auto& o, auto&) { return TVariant(o.FControl->LockControl); },
         [](auto& o, auto&, const TVariant& v) {
             o.FControl->LockControl = v.AsBool();
             o.FDoc->NoteChanged();
         }},
        {"Delete",
         TMk::mkMethod,
         0,
         1,
         [](auto& o, const TArgs& a) {
             // The optional flag counts as false when left out and is passed on unchanged; the
             // story does the removal because it owns the list of controls.
             o.FStory->RemoveControl(o.FControl, a.Bool(0, false));
             return TVariant();
         },
         {}},
    };
    return table;
}

}  // namespace om::word
