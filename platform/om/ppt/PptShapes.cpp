// Slides, their tags and shapes, text frames and text ranges with font and paragraph
// format.

#include <algorithm>
#include <cmath>

#include "platform/om/ppt/PptObjects.h"
#include "platform/rtl/Strings.h"

namespace om::ppt {

namespace {

using com::TVariant;
using TMk = TMemberKind;

// Callers pass the raw pointer of a temporary smart pointer, which dies at the end of the full
// expression, so this relies on the variant holding its own reference by then.
TVariant Obj(com::IDispatch* p) {
    return TVariant(p);
}

// A text as PowerPoint keeps it: paragraphs end with CR (LF and CR LF become CR).
std::u16string TextUnits(std::string_view utf8) {
    std::u16string units = rtl::Utf8ToUtf16(utf8);
    std::u16string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        // The CR of a CR LF pair is dropped and the LF after it becomes the CR, so "a\r\nb" gives
        // "a\rb" with one paragraph end, not two. A lone CR passes through unchanged.
        if (units[i] == u'\r' && i + 1 < units.size() && units[i + 1] == u'\n') continue;
        out += units[i] == u'\n' ? u'\r' : units[i];
    }
    return out;
}

// What a shape's objects share: the presentation (kept alive) and the shape.
struct TShapeRef {
    com::TComPtr<TPptPresentation> Pres;
    TShapeDataRef Shape;
    // Deleting a shape sets only a flag and leaves its data in place, so objects handed out
    // earlier can still look at the shape here and find that it is gone.
    bool Gone() const { return Pres->IsDeleted() || Shape->Deleted; }
    // Const because only the data behind the pointers changes. Every edit made through a TShapeRef
    // that alters text, format, name or position ends here, so that both the shape and the
    // presentation know of it.
    void Changed() const {
        Shape->Changed = true;
        Pres->NoteChanged();
    }
    // The single gate to a shape's text: a shape without text throws here, so callers need no
    // check of their own before using the reference.
    TTextBody& Body() const {
        if (!Shape->HasText) throw EOmError("This shape does not have a text frame.");
        return Shape->Body;
    }
};

// ---- text ranges ---------------------------------------------------------------------

// [Start, Start + Length) of the shape's text, or the whole text, whatever it becomes.
struct TSpan {
    TShapeRef Ref;
    // When set, Start and Length are ignored and the span follows the text as it grows or shrinks.
    bool Whole = false;
    std::int32_t Start = 0, Length = 0;
    // The stored numbers are clamped on each call because another object may have shortened the
    // text since. With Start 5 and Length 10, a text of 8 units gives 5 to 8, and a text of 3
    // gives 3 to 3, an empty range. Edits made before Start do not shift the span.
    std::int32_t S() const { return Whole ? 0 : std::min(Start, Ref.Body().Length()); }
    std::int32_t E() const {
        return Whole ? Ref.Body().Length() : std::min(Start + Length, Ref.Body().Length());
    }
};

// Reads one on/off format over the span as a three-way answer: on, off, or mixed as soon as one
// unit differs from the first. Bold, bold, plain gives mixed at the third unit.
std::int32_t TriOf(const TSpan& span, bool TRunFormat::*flag) {
    const TTextBody& b = span.Ref.Body();
    const std::int32_t s = span.S(), e = span.E();
    // An empty span has no unit to look at, and s may be the very end of the text, so the format
    // that inserted text would get is reported instead.
    if (s == e) return (b.FormatForInsert(s).*flag) ? msoTrue : msoFalse;
    const bool first = b.FormatAt(s).*flag;
    for (std::int32_t i = s + 1; i < e; ++i)
        if ((b.FormatAt(i).*flag) != first) return msoTriStateMixed;
    return first ? msoTrue : msoFalse;
}

// Runs f on the format of each unit in the span, then marks the shape changed. f may alter formats
// only, since the bounds are worked out again on each pass. On an empty span f never runs, but the
// change is still noted.
template <class F>
void ApplyFormat(const TSpan& span, F&& f) {
    TTextBody& b = span.Ref.Body();
    for (std::int32_t i = span.S(); i < span.E(); ++i) f(b.FormatOf(i));
    span.Ref.Changed();
}

// Holds its own copy of the span, as the font and paragraph objects do. A fixed span therefore
// keeps the bounds it had when the object was made, even if the text range it came from is resized
// later.
class TPptColorFormat : public TOmObject<TPptColorFormat> {
  public:
    explicit TPptColorFormat(TSpan span) : FSpan(std::move(span)) {}
    static constexpr std::string_view ClassName = "ColorFormat";
    static constexpr std::string_view DefaultMember = "RGB";
    bool IsDeleted() const { return FSpan.Ref.Gone(); }

    static const TMemberTable<TPptColorFormat>& Members() {
        static const TMemberTable<TPptColorFormat> table = {
            {"RGB", TMk::mkProperty, 0, 0,
             [](auto& o, auto&) {
                 const TTextBody& b = o.FSpan.Ref.Body();
                 // Color has no mixed answer: the first unit speaks for the whole span, and an
                 // empty span reports the colour an insertion would get.
                 const std::int32_t s = o.FSpan.S();
                 return TVariant(s < o.FSpan.E() ? b.FormatAt(s).Color
                                                 : b.FormatForInsert(s).Color);
             },
             [](auto& o, auto&, const TVariant& v) {
                 // Only the low 24 bits are kept, so 0x020000FF is stored as 0x0000FF and no value
                 // is refused for being too large.
                 const std::int32_t rgb = v.AsInteger() & 0xFFFFFF;
                 ApplyFormat(o.FSpan, [&](TRunFormat& f) {
                     f.Color = rgb;
                     // Zero is a valid colour, so a separate flag has to record that one was set.
                     f.ColorSet = true;
                 });
             }},
        };
        return table;
    }

  private:
    TSpan FSpan;
};

// Bold, Italic and Underline can answer mixed. Name and Size cannot, and report the first unit's
// format through First.
class TPptFont : public TOmObject<TPptFont> {
  public:
    explicit TPptFont(TSpan span) : FSpan(std::move(span)) {}
    static constexpr std::string_view ClassName = "Font";
    static constexpr std::string_view DefaultMember = {};
    bool IsDeleted() const { return FSpan.Ref.Gone(); }

    // Returns a copy, so changing the result does not touch the text. On an empty span it falls
    // back to the format for insertion, as TriOf does.
    TRunFormat First() const {
        const TTextBody& b = FSpan.Ref.Body();
        const std::int32_t s = FSpan.S();
        return s < FSpan.E() ? b.FormatAt(s) : b.FormatForInsert(s);
    }

    // Builds the table entry for one on/off format. The member pointer is captured by value
    // because the lambdas stay in the static table long after this call has returned.
    static TMember<TPptFont> Flag(std::string_view name, bool TRunFormat::*flag) {
        return {name,
                TMk::mkProperty,
                0,
                0,
                [flag](auto& o, auto&) { return TVariant(TriOf(o.FSpan, flag)); },
                [flag](auto& o, auto&, const TVariant& v) {
                    // Converted before any unit is touched, so a refused value leaves the text as
                    // it was.
                    const bool on = TriStateValue(v);
                    ApplyFormat(o.FSpan, [&](TRunFormat& f) { f.*flag = on; });
                }};
    }

    static const TMemberTable<TPptFont>& Members() {
        static const TMemberTable<TPptFont> table = {
            {"Color",
             TMk::mkProperty,
             0,
             0,
             [](auto& o, auto&) { return Obj(com::MakeComObject<TPptColorFormat>(o.FSpan).get()); },
             {}},
            {"Name", TMk::mkProperty, 0, 0,
             [](auto& o, auto&) {
                 const std::string font = o.First().Font;
                 // An empty font name in the data means that none was set, and a default is
                 // reported in its place without being stored.
                 return TVariant(font.empty() ? std::string("Calibri") : font);
             },
             [](auto& o, auto&, const TVariant& v) {
                 const std::string name = v.AsString();
                 // An empty name would read back as the default font, as if nothing had been set.
                 if (name.empty()) throw EOmError("The font name is empty.");
                 ApplyFormat(o.FSpan, [&](TRunFormat& f) { f.Font = name; });
             }},
            {"Size", TMk::mkProperty, 0, 0,
             [](auto& o, auto&) {
                 const double size = o.First().Size;
                 // A size of zero or less counts as not set and reads as 18 points.
                 return TVariant(size > 0 ? size : 18.0);
             },
             [](auto& o, auto&, const TVariant& v) {
                 const double size = v.AsDouble();
                 // Written as a negated range test so that NaN is refused too: every comparison
                 // with NaN is false, and "size < 1 || size > 4000" would let it through.
                 if (!(size >= 1 && size <= 4000)) throw EOmError("The value is out of range.");
                 ApplyFormat(o.FSpan, [&](TRunFormat& f) { f.Size = size; });
             }},
            Flag("Bold", &TRunFormat::Bold),
            Flag("Italic", &TRunFormat::Italic),
            Flag("Underline", &TRunFormat::Underline),
        };
        return table;
    }

  private:
    TSpan FSpan;
};

// Alignment belongs to whole paragraphs, so the span is first turned into paragraph indexes, and a
// span inside one paragraph still sets all of it.
class TPptParagraphFormat : public TOmObject<TPptParagraphFormat> {
  public:
    explicit TPptParagraphFormat(TSpan span) : FSpan(std::move(span)) {}
    static constexpr std::string_view ClassName = "ParagraphFormat";
    static constexpr std::string_view DefaultMember = {};
    bool IsDeleted() const { return FSpan.Ref.Gone(); }

    static const TMemberTable<TPptParagraphFormat>& Members() {
        static const TMemberTable<TPptParagraphFormat> table = {
            {"Alignment", TMk::mkProperty, 0, 0,
             [](auto& o, auto&) {
                 const TTextBody& b = o.FSpan.Ref.Body();
                 const std::int32_t first = b.ParagraphOf(o.FSpan.S());
                 const std::int32_t last = b.ParagraphOf(o.FSpan.E());
                 // One paragraph that differs from the first is enough: left, left, right answers
                 // mixed, and only full agreement returns a real alignment.
                 for (std::int32_t p = first + 1; p <= last; ++p)
                     if (b.Alignment(p) != b.Alignment(first)) return TVariant(ppAlignmentMixed);
                 return TVariant(b.Alignment(first));
             },
             [](auto& o, auto&, const TVariant& v) {
                 const std::int32_t a = v.AsInteger();
                 // The test relies on the alignment constants being consecutive. It also keeps the
                 // mixed marker, which the getter can return, from being written back.
                 if (a < ppAlignLeft || a > ppAlignDistribute)
                     throw EOmError("The value is out of range.");
                 TTextBody& b = o.FSpan.Ref.Body();
                 const std::int32_t last = b.ParagraphOf(o.FSpan.E());
                 for (std::int32_t p = b.ParagraphOf(o.FSpan.S()); p <= last; ++p)
                     b.SetAlignment(p, a);
                 o.FSpan.Ref.Changed();
             }},
        };
        return table;
    }

  private:
    TSpan FSpan;
};

// A window onto the shape's text that holds no text itself, so each read sees the current content.
// Positions are UTF-16 units, and a character outside the basic plane counts as two. Start is
// reported from 1, while the span counts from 0.
class TPptTextRange : public TOmObject<TPptTextRange> {
  public:
    explicit TPptTextRange(TSpan span) : FSpan(std::move(span)) {}
    static constexpr std::string_view ClassName = "TextRange";
    static constexpr std::string_view DefaultMember = "Text";
    bool IsDeleted() const { return FSpan.Ref.Gone(); }

    // Each call makes a new object with its own span, so resizing one range does not resize
    // another.
    static TVariant Make(TSpan span) {
        return Obj(com::MakeComObject<TPptTextRange>(std::move(span)).get());
    }

    static const TMemberTable<TPptTextRange>& Members() {
        static const TMemberTable<TPptTextRange> table = {
            {"Text", TMk::mkProperty, 0, 0,
             [](auto& o, auto&) {
                 const TTextBody& b = o.FSpan.Ref.Body();
                 const std::int32_t s = o.FSpan.S(), e = o.FSpan.E();
                 // The clamped bounds keep s within the text, which substr needs in order not to
                 // throw. Paragraph ends come back as CR, whatever line ends were written.
                 return TVariant(rtl::Utf16ToUtf8(std::u16string_view(b.Text()).substr(
                     static_cast<std::size_t>(s), static_cast<std::size_t>(e - s))));
             },
             [](auto& o, auto&, const TVariant& v) {
                 TTextBody& b = o.FSpan.Ref.Body();
                 // Taken before the replacement because the clamping depends on the current text
                 // length.
                 const std::int32_t s = o.FSpan.S();
                 const std::u16string units = TextUnits(v.AsString());
                 b.Replace(s, o.FSpan.E(), units, b.FormatForInsert(s));
                 // A fixed range takes on the length of its new text, counted after line ends are
                 // converted: "a\r\nbc" has 5 units coming in and sets Length to 4. A whole-text
                 // range needs no update.
                 if (!o.FSpan.Whole) o.FSpan.Length = static_cast<std::int32_t>(units.size());
                 o.FSpan.Ref.Changed();
             }},
            {"Length",
             TMk::mkProperty,
             0,
             0,
             [](auto& o, auto&) { return TVariant(o.FSpan.E() - o.FSpan.S()); },
             {}},
            {"Start",
             TMk::mkProperty,
             0,
             0,
             [](auto& o, auto&) { return TVariant(o.FSpan.S() + 1); },
             {}},
            // InsertAfter(NewText): the inserted text's range.
            {"InsertAfter",
             TMk::mkMethod,
             0,
             1,
             [](auto& o, const TArgs& a) {
                 TTextBody& b = o.FSpan.Ref.Body();
                 // The insertion point is the end of this range, which need not be the end of the
                 // text.
                 const std::int32_t at = o.FSpan.E();
                 const std::u16string units = TextUnits(a.Str(0, ""));
                 // Equal start and end replace nothing, which makes this a pure insertion. A fixed
                 // range keeps its Length and so does not take in the new text, while a whole-text
                 // range does.
                 b.Replace(at, at, units, b.FormatForInsert(at));
                 o.FSpan.Ref.Changed();
                 return Make({o.FSpan.Ref, false, at, static_cast<std::int32_t>(units.size())});
             },
             {}},
            // Characters(Start, Length), Start from 1.
            {"Characters",
             TMk::mkMethod,
             0,
             2,
             [](auto& o, const TArgs& a) {
                 // Start counts within this range, not within the shape's text. For a range over
                 // units 4 to 9, Characters(3, 10) starts at 4 + 3 - 1 = 6 and is cut to 3 units.
                 const std::int32_t s = o.FSpan.S(), e = o.FSpan.E();
                 const std::int32_t start = a.Int(0, 1), length = a.Int(1, 1);
                 if (start < 1 || length < 0) throw EOmError("The value is out of range.");
                 // A start past the end gives an empty range at the end instead of an error. Only
                 // a start below 1 or a negative length is refused.
                 const std::int32_t from = std::min(s + start - 1, e);
                 return Make({o.FSpan.Ref, false, from, std::min(length, e - from)});
             },
             {}},
            {"Font",
             TMk::mkProperty,
             0,
             0,
             [](auto& o, auto&) { return Obj(com::MakeComObject<TPptFont>(o.FSpan).get()); },
             {}},
            {"ParagraphFormat",
             TMk::mkProperty,
             0,
             0,
             [](auto& o, auto&) {
                 return Obj(com::MakeComObject<TPptParagraphFormat>(o.FSpan).get());
             },
             {}},
        };
        return table;
    }

  private:
    TSpan FSpan;
};

class TPptTextFrame : public TOmObject<TPptTextFrame> {
  public:
    explicit TPptTextFrame(TShapeRef ref) : FRef(std::move(ref)) {}
    static constexpr std::string_view ClassName = "TextFrame";
    static constexpr std::string_view DefaultMember = {};
    bool IsDeleted() const { return FRef.Gone(); }

    static const TMemberTable<TPptTextFrame>& Members() {
        static const TMemberTable<TPptTextFrame> table = {
            {"HasText",
             TMk::mkProperty,
             0,
             0,
             [](auto& o, auto&) { return TriState(o.FRef.Body().Length() > 0); },
             {}},
            {"TextRange",
             TMk::mkProperty,
             0,
             0,
             [](auto& o, auto&) {
                 // Called only for its exception, so that a shape without text fails here and not
                 // at the first use of the returned range.
                 o.FRef.Body();
                 return TPptTextRange::Make({o.FRef, true, 0, 0});
             },
             {}},
            {"DeleteText",
             TMk::mkMethod,
             0,
             0,
             [](auto& o, auto&) {
                 TTextBody& b = o.FRef.Body();
                 // Copied while the text still exists, since the format at the start is to be
                 // handed on once the text is gone.
                 const TRunFormat keep = b.FormatForInsert(0);
                 b.Replace(0, b.Length(), u"", keep);
                 o.FRef.Changed();
                 return TVariant();
             },
             {}},
        };
        return table;
    }

  private:
    TShapeRef FRef;
};

// Scripts can ask HasTextFrame first, because TextFrame throws for a shape without text.
class TPptShape : public TOmObject<TPptShape> {
  public:
    explicit TPptShape(TShapeRef ref) : FRef(std::move(ref)) {}
    static constexpr std::string_view ClassName = "Shape";
    static constexpr std::string_view DefaultMember = {};
    bool IsDeleted() const { return FRef.Gone(); }

    // One builder serves Left, Top, Width and Height. The field pointer is captured by value since
    // the lambdas live on in the static table.
    static TMember<TPptShape> Geometry(std::string_view name, double TShapeData::*field) {
        return {name,
                TMk::mkProperty,
                0,
                0,
                [field](auto& o, auto&) { return TVariant(o.FRef.Shape.get()->*field); },
                [field](auto& o, auto&, const TVariant& v) {
                    // Such a shape can still be read; only writing its position or size is
                    // refused.
                    if (!o.FRef.Shape->Modelled) throw EOmError("This shape cannot be moved.");
                    const double value = v.AsDouble();
                    // NaN and infinities are stopped before the field is written. Negative values
                    // are accepted, for width and height too.
                    if (!std::isfinite(value)) throw EOmError("The value is out of range.");
                    o.FRef.Shape.get()->*field = value;
                    // Writing any one of the four fields turns this on, the same flag AddTextbox
                    // sets when it fills in all four.
                    o.FRef.Shape->HasGeometry = true;
                    o.FRef.Changed();
                }};
    }

    static const TMemberTable<TPptShape>& Members() {
        static const TMemberTable<TPptShape> table = {
            {"Name", TMk::mkProperty, 0, 0,
             [](auto& o, auto&) { return TVariant(o.FRef.Shape->Name); },
             [](auto& o, auto&, const TVariant& v) {
                 // Neither an empty name nor one already used on the slide is refused. With
                 // duplicates, Shapes.Item finds the first in list order.
                 o.FRef.Shape->Name = v.AsString();
                 o.FRef.Changed();
             }},
            {"Id",
             TMk::mkProperty,
             0,
             0,
             [](auto& o, auto&) { return TVariant(static_cast<std::int32_t>(o.FRef.Shape->Id)); },
             {}},
            Geometry("Left", &TShapeData::Left),
            Geometry("Top", &TShapeData::Top),
            Geometry("Width", &TShapeData::Width),
            Geometry("Height", &TShapeData::Height),
            {"HasTextFrame",
             TMk::mkProperty,
             0,
             0,
             [](auto& o, auto&) { return TriState(o.FRef.Shape->HasText); },
             {}},
            {"TextFrame",
             TMk::mkProperty,
             0,
             0,
             [](auto& o, auto&) {
                 // Used only to throw at once when the shape has no text.
                 o.FRef.Body();
                 return Obj(com::MakeComObject<TPptTextFrame>(o.FRef).get());
             },
             {}},
            {"Delete",
             TMk::mkMethod,
             0,
             0,
             [](auto& o, auto&) {
                 // The data stays in the slide's list: Live() skips it, objects that refer to it
                 // report themselves deleted, and NextShapeId still counts its id.
                 o.FRef.Shape->Deleted = true;
                 o.FRef.Pres->NoteChanged();
                 return TVariant();
             },
             {}},
        };
        return table;
    }

  private:
    TShapeRef FRef;
};

class TPptShapes : public TOmObject<TPptShapes> {
  public:
    // Takes a reference but stores a counted pointer, so the presentation stays alive as long as a
    // script holds this collection.
    TPptShapes(TPptPresentation& pres, TSlideDataRef slide)
        : FPres(&pres), FSlide(std::move(slide)) {}
    static constexpr std::string_view ClassName = "Shapes";
    static constexpr std::string_view DefaultMember = "Item";
    bool IsDeleted() const { return FPres->IsDeleted() || FSlide->Deleted; }

    TVariant ShapeValue(const TShapeDataRef& shape) {
        // Two lookups of one shape give two objects over the same data, so object identity says
        // nothing about whether the shapes are the same.
        return Obj(com::MakeComObject<TPptShape>(TShapeRef{FPres, shape}).get());
    }

    static const TMemberTable<TPptShapes>& Members() {
        static const TMemberTable<TPptShapes> table = {
            {"Count",
             TMk::mkProperty,
             0,
             0,
             [](auto& o, auto&) {
                 return TVariant(static_cast<std::int32_t>(o.FSlide->Live().size()));
             },
             {}},
            {"Item",
             TMk::mkMethod,
             1,
             1,
             [](auto& o, const TArgs& a) {
                 // Indexes run over the shapes not deleted. After the second of three is deleted,
                 // Item(2) returns the former third.
                 const auto live = o.FSlide->Live();
                 const TVariant key = a.Value(0);
                 // The by-reference bit is masked off so that a string passed as a variable counts
                 // as a string. Any string is taken as a name, so "2" looks for a shape called 2,
                 // not for the second shape.
                 if ((key.Type() & ~com::VT_BYREF) == com::VT_BSTR) {
                     const std::string name = key.AsString();
                     for (const auto& s : live)
                         if (SameName(s->Name, name)) return o.ShapeValue(s);
                     RaiseNoMember();
                 }
                 const std::int32_t i = key.AsInteger();
                 // Checked while still signed, because 0 or a negative index would turn into a
                 // huge one in the cast below.
                 if (i < 1 || i > static_cast<std::int32_t>(live.size())) RaiseNoMember();
                 return o.ShapeValue(live[static_cast<std::size_t>(i - 1)]);
             },
             {}},
            // AddTextbox(Orientation, Left, Top, Width, Height)
            {"AddTextbox",
             TMk::mkMethod,
             5,
             5,
             [](auto& o, const TArgs& a) {
                 if (a.Int(0) != 1) throw EOmError("Only horizontal text boxes are supported.");
                 // Built apart from the slide and added only after all checks, so a refused call
                 // leaves the slide unchanged.
                 auto shape = std::make_shared<TShapeData>();
                 shape->Id = o.FSlide->NextShapeId();
                 // The number follows the id, not the count of text boxes: with 4 as the highest
                 // id on the slide, the new shape gets id 5 and the name "TextBox 4".
                 shape->Name = "TextBox " + std::to_string(shape->Id - 1);
                 shape->HasGeometry = true;
                 shape->Left = a.Dbl(1);
                 shape->Top = a.Dbl(2);
                 shape->Width = a.Dbl(3);
                 shape->Height = a.Dbl(4);
                 for (double v : {shape->Left, shape->Top, shape->Width, shape->Height})
                     if (!std::isfinite(v)) throw EOmError("The value is out of range.");
                 shape->HasText = true;
                 shape->Changed = true;
                 // Goes to the end of the list, so the new shape has the highest index in Item.
                 o.FSlide->Shapes.push_back(shape);
                 o.FSlide->Changed = true;
                 o.FPres->NoteChanged();
                 return o.ShapeValue(shape);
             },
             {}},
        };
        return table;
    }

  private:
    com::TComPtr<TPptPresentation> FPres;
    TSlideDataRef FSlide;
};

class TPptTags : public TOmObject<TPptTags> {
  public:
    TPptTags(TPptPresentation& pres, TSlideDataRef slide)
        : FPres(&pres), FSlide(std::move(slide)) {}
    static constexpr std::string_view ClassName = "Tags";
    static constexpr std::string_view DefaultMember = "Item";
    bool IsDeleted() const { return FPres->IsDeleted() || FSlide->Deleted; }

    // The pointer goes into the slide's tag list and is valid only until a tag is added, so use it
    // before the list grows.
    std::pair<std::string, std::string>* Find(std::string_view name) {
        for (auto& t : FSlide->Tags)
            if (SameName(t.first, name)) return &t;
        return nullptr;
    }

    static const TMemberTable<TPptTags>& Members() {
        static const TMemberTable<TPptTags> table = {
            {"Count",
             TMk::mkProperty,
             0,
             0,
             [](auto& o, auto&) {
                 return TVariant(static_cast<std::int32_t>(o.FSlide->Tags.size()));
             },
             {}},
            // Item(Name): '' for a tag that does not exist.
            {"Item",
             TMk::mkMethod,
             1,
             1,
             [](auto& o, const TArgs& a) {
                 const auto* tag = o.Find(a.Str(0));
                 // A missing tag and a tag with an empty value read the same; a caller cannot tell
                 // them apart here.
                 return TVariant(tag ? tag->second : std::string());
             },
             {}},
            // Add(Name, Value): adds or replaces.
            {"Add",
             TMk::mkMethod,
             2,
             2,
             [](auto& o, const TArgs& a) {
                 // New names are stored in upper case. When Find matches an existing tag, only its
                 // value is replaced and its stored name stays as it is.
                 const std::string name = rtl::UpperCase(a.Str(0));
                 if (name.empty()) throw EOmError("A tag needs a name.");
                 const std::string value = a.Str(1);
                 if (auto* tag = o.Find(name))
                     tag->second = value;
                 else
                     o.FSlide->Tags.emplace_back(name, value);
                 o.FSlide->Changed = true;
                 o.FPres->NoteChanged();
                 return TVariant();
             },
             {}},
        };
        return table;
    }

  private:
    com::TComPtr<TPptPresentation> FPres;
    TSlideDataRef FSlide;
};

}  // namespace

// ---- slides --------------------------------------------------------------------------

std::vector<TShapeDataRef> TSlideData::Live() const {
    // A fresh list each time, in slide order, so a caller can go on using it while shapes are
    // added or deleted.
    std::vector<TShapeDataRef> out;
    for (const auto& s : Shapes)
        if (!s->Deleted) out.push_back(s);
    return out;
}

// Deleted shapes count as well, so their ids are not given out again while they remain in the
// list. Ids 2, 7 and 3 give 8, and a slide without shapes gives 2.
std::int64_t TSlideData::NextShapeId() const {
    std::int64_t id = 1;
    for (const auto& s : Shapes) id = std::max(id, s->Id);
    return id + 1;
}

// Cuts each shape's text at paragraph ends and at vertical tabs, the line breaks within a
// paragraph. Tabs become spaces. Lines of different shapes are never joined, because the buffer
// starts anew for each shape.
std::vector<std::string> SlideTextLines(const TSlideData& slide) {
    std::vector<std::string> lines;
    for (const auto& s : slide.Live()) {
        if (!s->HasText) continue;
        std::u16string line;
        for (char16_t c : s->Body.Text()) {
            if (c == u'\r' || c == u'\v') {
                lines.push_back(rtl::Utf16ToUtf8(line));
                line.clear();
            } else {
                line += c == u'\t' ? u' ' : c;
            }
        }
        // Text need not end with a break, so the rest is added here. Empty lines in the middle
        // stay and an empty last one is dropped: "a\r\rb" gives three lines, "a\r" gives one.
        if (!line.empty()) lines.push_back(rtl::Utf16ToUtf8(line));
    }
    return lines;
}

// The way in for code outside this unit, since the class itself sits in the unnamed namespace.
// NewTags does the same for tags.
com::TVariant NewShapes(TPptPresentation& pres, const TSlideDataRef& slide) {
    return Obj(com::MakeComObject<TPptShapes>(pres, slide).get());
}

com::TVariant NewTags(TPptPresentation& pres, const TSlideDataRef& slide) {
    return Obj(com::MakeComObject<TPptTags>(pres, slide).get());
}

bool TriStateValue(const com::TVariant& v) {
    // Booleans are handled first and need no match with the integer constants below.
    if ((v.Type() & ~com::VT_BYREF) == com::VT_BOOL) return v.AsBool();
    const std::int32_t i = v.AsInteger();
    if (i == msoTrue || i == msoCTrue) return true;
    if (i == msoFalse) return false;
    // Every other number ends here, including the mixed marker, so reading Bold from a mixed range
    // and writing it back fails.
    throw EOmError("The value is out of range.");
}

}  // namespace om::ppt
