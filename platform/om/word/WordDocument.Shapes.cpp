// Floating text boxes: the document's Shapes, each Shape with its position, size,
// wrapping, line, fill and text frame. A shape's anchor is a mark of the main story;
// its text is a story of its own.

#include <algorithm>
#include <cmath>

#include "platform/om/word/WordObjects.h"

namespace om::word {

namespace {

using com::TVariant;
using TMk = TMemberKind;

[[noreturn]] void RaiseOutOfRange() {
    throw EOmError("Value out of range.");
}

template <class T>
TVariant Obj(const com::TComPtr<T>& p) {
    return TVariant(static_cast<com::IDispatch*>(p.get()));
}

// Office's tri-state Booleans: -1 true, 0 false.
TVariant TriState(bool on) {
    // The result is a number and not a Boolean variant, so a caller that compares it with -1 gets
    // the expected match.
    return TVariant(on ? -1 : 0);
}
bool TriStateOf(const TVariant& v) {
    // Real Booleans are read as such, by reference or not. For anything else a number is wanted
    // and each value but 0 counts as true, so 1 works as well as -1.
    if ((v.Type() & ~com::VT_BYREF) == com::VT_BOOL) return v.AsBool();
    return v.AsInteger() != 0;
}

// A length in points that Word accepts for a shape (up to 22 inches either way).
double Points(const TVariant& v) {
    const double d = v.AsDouble();
    // Written as a negated "inside" test so that NaN is refused too: each comparison with NaN is
    // false. At 72 points to the inch, 22 inches are 1584 points.
    if (!(d >= -1584 && d <= 1584)) RaiseOutOfRange();
    return d;
}
// For sizes and margins, which share the upper limit of Points but cannot be negative: 0 and 1584
// pass, -1 is refused.
double Extent(const TVariant& v) {
    const double d = Points(v);
    if (d < 0) RaiseOutOfRange();
    return d;
}

// Lengths are kept as doubles and handed out in single precision, so a value read back can differ
// slightly from the one written.
TVariant SingleOf(double d) {
    return TVariant::Single(static_cast<float>(d));
}

// The parts of a shape (WrapFormat, Line, Fill, TextFrame) read and write the shape.
template <class Self>
class TShapePart : public TOmObject<Self> {
  public:
    // The part holds a share in the shape and no values of its own. It may outlive the shape's
    // removal from the document, in which case IsDeleted passes on the shape's answer.
    explicit TShapePart(com::TComPtr<TWordShape> shape) : FShape(std::move(shape)) {}
    bool IsDeleted() const { return FShape->IsDeleted(); }
    TWordShape& Shape() const { return *FShape; }

  private:
    com::TComPtr<TWordShape> FShape;
};

// Together with the overload for parts, this lets Field build a property for the shape itself and
// for its parts with the same code.
TWordShape& ShapeOf(TWordShape& shape) {
    return shape;
}
template <class S>
TWordShape& ShapeOf(TShapePart<S>& part) {
    return part.Shape();
}

// A property of the shape: a number read and written in place.
template <class O, class V>
TMember<O> Field(std::string_view name, V TWordShape::*field, TVariant (*get)(V),
                 V (*put)(const TVariant&)) {
    // The member pointer and the two converters are captured by value in the table entry.
    // Converters without captures are enough, since the shape is reached through o at each call.
    return {name,
            TMk::mkProperty,
            0,
            0,
            [field, get](O& o, const TArgs&) { return get(ShapeOf(o).*field); },
            [field, put](O& o, const TArgs&, const TVariant& v) {
                // The converter runs before the value is stored. If it throws, the shape keeps its
                // old value and the document is not marked as changed.
                ShapeOf(o).*field = put(v);
                ShapeOf(o).Doc().NoteChanged();
            }};
}

class TWordWrapFormat : public TShapePart<TWordWrapFormat> {
  public:
    using TShapePart::TShapePart;
    static constexpr std::string_view ClassName = "WrapFormat";
    static constexpr std::string_view DefaultMember = {};
    static const TMemberTable<TWordWrapFormat>& Members() {
        static const TMemberTable<TWordWrapFormat> table = {
            Field<TWordWrapFormat, std::int32_t>(
                "Type", &TWordShape::WrapType, [](std::int32_t t) { return TVariant(t); },
                [](const TVariant& v) {
                    // Square, tight, through, in front, top and bottom, behind.
                    const std::int32_t t = v.AsInteger();
                    // Only the six values 0 to 5 are accepted; the check sits in the converter so
                    // that nothing is stored when it fails.
                    if (t < 0 || t > 5) RaiseOutOfRange();
                    return t;
                }),
        };
        return table;
    }
};

class TWordLineFormat : public TShapePart<TWordLineFormat> {
  public:
    using TShapePart::TShapePart;
    static constexpr std::string_view ClassName = "LineFormat";
    static constexpr std::string_view DefaultMember = {};
    static const TMemberTable<TWordLineFormat>& Members() {
        static const TMemberTable<TWordLineFormat> table = {
            Field<TWordLineFormat, bool>("Visible", &TWordShape::LineVisible, TriState, TriStateOf),
        };
        return table;
    }
};

class TWordFillFormat : public TShapePart<TWordFillFormat> {
  public:
    using TShapePart::TShapePart;
    static constexpr std::string_view ClassName = "FillFormat";
    static constexpr std::string_view DefaultMember = {};
    static const TMemberTable<TWordFillFormat>& Members() {
        static const TMemberTable<TWordFillFormat> table = {
            Field<TWordFillFormat, bool>("Visible", &TWordShape::FillVisible, TriState, TriStateOf),
        };
        return table;
    }
};

class TWordTextFrame : public TShapePart<TWordTextFrame> {
  public:
    using TShapePart::TShapePart;
    static constexpr std::string_view ClassName = "TextFrame";
    static constexpr std::string_view DefaultMember = {};
    static const TMemberTable<TWordTextFrame>& Members() {
        static const TMemberTable<TWordTextFrame> table = {
            Field<TWordTextFrame, bool>("WordWrap", &TWordShape::WordWrap, TriState, TriStateOf),
            Field<TWordTextFrame, double>("MarginLeft", &TWordShape::MarginLeft, SingleOf, Extent),
            Field<TWordTextFrame, double>("MarginRight", &TWordShape::MarginRight, SingleOf,
                                          Extent),
            Field<TWordTextFrame, double>("MarginTop", &TWordShape::MarginTop, SingleOf, Extent),
            Field<TWordTextFrame, double>("MarginBottom", &TWordShape::MarginBottom, SingleOf,
                                          Extent),
            {"TextRange",
             TMk::mkProperty,
             0,
             0,
             [](auto& o, auto&) {
                 // The box's text without the story's last paragraph mark.
                 TWordShape& s = o.Shape();
                 // The last mark is left out so that replacing the range's text cannot take it. An
                 // empty box holds just that mark, with length 1, which gives the range 0 to 0;
                 // HasText compares with 1 for the same reason.
                 return Obj(NewRange(s.Doc(), s.Text, 0, s.Text->Length() - 1));
             },
             {}},
            {"HasText",
             TMk::mkProperty,
             0,
             0,
             [](auto& o, auto&) { return TriState(o.Shape().Text->Length() > 1); },
             {}},
        };
        return table;
    }
};

// Holds the document and no list, so Count and Item see shapes added or removed after the
// collection was fetched.
class TWordShapes : public TOmObject<TWordShapes> {
  public:
    explicit TWordShapes(TWordDocument& doc) : FDoc(&doc) {}
    static constexpr std::string_view ClassName = "Shapes";
    static constexpr std::string_view DefaultMember = "Item";
    bool IsDeleted() const { return FDoc->IsDeleted(); }

    static const TMemberTable<TWordShapes>& Members() {
        static const TMemberTable<TWordShapes> table = {
            {"Count",
             TMk::mkProperty,
             0,
             0,
             [](auto& o, auto&) {
                 return TVariant(static_cast<std::int32_t>(o.FDoc->Shapes().size()));
             },
             {}},
            {"Item",
             TMk::mkMethod,
             1,
             1,
             [](auto& o, const TArgs& a) {
                 const auto& shapes = o.FDoc->Shapes();
                 const std::int32_t i = a.Int(0);
                 if (i < 1 || i > static_cast<std::int32_t>(shapes.size())) RaiseNoMember();
                 // Hands out the very object the document holds, so asking twice gives the same
                 // shape. AddTextbox appends to the list, so a new box gets the highest number.
                 return Obj(shapes[static_cast<std::size_t>(i - 1)]);
             },
             {}},
            {"AddTextbox",
             TMk::mkMethod,
             5,
             6,
             [](auto& o, const TArgs& a) {
                 // Only horizontal text (msoTextOrientationHorizontal).
                 if (a.Int(0) != 1) RaiseOutOfRange();
                 // Position and size are checked before anything is created, so a bad number
                 // leaves no half-made box behind. Left and top may be negative; width and height
                 // may not.
                 const double left = Points(a.Value(1)), top = Points(a.Value(2));
                 const double width = Extent(a.Value(3)), height = Extent(a.Value(4));
                 TWordDocument& doc = *o.FDoc;
                 // Stays 0, the start of the main text, if no range is given and the selection is
                 // in another story.
                 std::int32_t anchor = 0;
                 if (a.Has(5)) {
                     TWordRange& r = RangeOf(a.Obj(5).get());
                     // Only the start position is taken from the range, and it would point to an
                     // unrelated place in another document or story.
                     if (&r.Doc() != &doc) throw EOmError("The range belongs to another document.");
                     if (!r.Story()->IsMain())
                         throw EOmError("A text box can only be anchored in the main text.");
                     anchor = r.Start();
                 } else if (doc.Window().SelStory == doc.MainStory()) {
                     anchor = doc.Window().SelStart->Pos();
                 }
                 return Obj(doc.AddTextbox(anchor, left, top, width, height));
             },
             {}},
        };
        return table;
    }

  private:
    com::TComPtr<TWordDocument> FDoc;
};

}  // namespace

// ---- shape ---------------------------------------------------------------------------

TWordShape::TWordShape(TWordDocument& doc, std::int32_t anchor)
    : Anchor(std::make_unique<TLivePos>(*doc.MainStory(), anchor, TGravity::gvMark)),
      Text(std::make_shared<TStory>(false)),
      FDoc(&doc) {
    // The box's text is a story separate from the main one, with positions that count from 0. The
    // document is given a share in it, and the shape keeps its own.
    doc.Adopt(Text);
}

// Cuts the shape off from its document while outside holders may still have the object. Members
// that use the anchor or the document cannot run after this, as both pointers are null.
void TWordShape::Detach() {
    Anchor.reset();
    FDoc = nullptr;
}

const TMemberTable<TWordShape>& TWordShape::Members() {
    static const TMemberTable<TWordShape> table = {
        {"Name", TMk::mkProperty, 0, 0, [](auto& o, auto&) { return TVariant(o.Name); },
         [](auto& o, auto&, const TVariant& v) {
             const std::string name = v.AsString();
             // Only the empty name is refused. Names are not compared with those of other shapes,
             // so two shapes may share one.
             if (name.empty()) throw EOmError("A shape needs a name.");
             o.Name = name;
             o.FDoc->NoteChanged();
         }},
        {"Type", TMk::mkProperty, 0, 0, [](auto&, auto&) { return TVariant(17); }, {}},
        {"Anchor",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) {
             // The anchor is a single live position, so the result is an empty range at the place
             // it has reached after earlier edits.
             const std::int32_t p = o.Anchor->Pos();
             return Obj(NewRange(*o.FDoc, o.FDoc->MainStory(), p, p));
         },
         {}},
        {"LockAnchor", TMk::mkProperty, 0, 0, [](auto& o, auto&) { return TriState(o.LockAnchor); },
         [](auto& o, auto&, const TVariant& v) {
             o.LockAnchor = TriStateOf(v);
             o.FDoc->NoteChanged();
         }},
        Field<TWordShape, std::int32_t>(
            "RelativeHorizontalPosition", &TWordShape::RelativeHorizontal,
            [](std::int32_t r) { return TVariant(r); },
            [](const TVariant& v) {
                const std::int32_t r = v.AsInteger();
                // Throws before Field stores the number, so the shape keeps its former setting
                // when the value is outside 0 to 3.
                if (r < 0 || r > 3) RaiseOutOfRange();
                return r;
            }),
        Field<TWordShape, std::int32_t>(
            "RelativeVerticalPosition", &TWordShape::RelativeVertical,
            [](std::int32_t r) { return TVariant(r); },
            [](const TVariant& v) {
                const std::int32_t r = v.AsInteger();
                if (r < 0 || r > 3) RaiseOutOfRange();
                return r;
            }),
        Field<TWordShape, double>("Left", &TWordShape::Left, SingleOf, Points),
        Field<TWordShape, double>("Top", &TWordShape::Top, SingleOf, Points),
        Field<TWordShape, double>("Width", &TWordShape::Width, SingleOf, Extent),
        Field<TWordShape, double>("Height", &TWordShape::Height, SingleOf, Extent),
        {"WrapFormat",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) {
             // A new part object is made at each access, here and in the three members below. They
             // all work on this shape, so a value written through one is seen through another.
             return Obj(com::MakeComObject<TWordWrapFormat>(com::TComPtr<TWordShape>(&o)));
         },
         {}},
        {"Line",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) {
             return Obj(com::MakeComObject<TWordLineFormat>(com::TComPtr<TWordShape>(&o)));
         },
         {}},
        {"Fill",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) {
             return Obj(com::MakeComObject<TWordFillFormat>(com::TComPtr<TWordShape>(&o)));
         },
         {}},
        {"TextFrame",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) {
             return Obj(com::MakeComObject<TWordTextFrame>(com::TComPtr<TWordShape>(&o)));
         },
         {}},
        {"Delete",
         TMk::mkMethod,
         0,
         0,
         [](auto& o, auto&) {
             // RemoveShape sets this shape's document pointer to null, so nothing after this call
             // may use o.FDoc.
             o.FDoc->RemoveShape(o);
             return TVariant();
         },
         {}},
    };
    return table;
}

// ---- the document's shapes -------------------------------------------------------------

com::TComPtr<TWordShape> TWordDocument::AddTextbox(std::int32_t anchor, double left, double top,
                                                   double width, double height) {
    // Anchored at the start of the paragraph the anchor lies in.
    const std::int32_t at =
        FMain->ParagraphStart(FMain->ParagraphAt(FMain->InsertionPoint(anchor)));
    // The anchor is moved to the start of its paragraph: with a paragraph starting at 5, an anchor
    // asked for at 9 is set at 5. BeforeMainReplace later decides by that paragraph whether the
    // box goes with deleted text.
    auto shape = com::MakeComObject<TWordShape>(*this, at);
    // The number comes from a running counter and not from the length of the list. After boxes 1
    // and 2 are added and 2 is deleted, the next is "Text Box 3" and not a second 2.
    shape->Name = "Text Box " + std::to_string(++FShapeSerial);
    // The values are stored as given; the limits are tested by the member that calls this, so
    // another caller has to test them itself.
    shape->Left = left;
    shape->Top = top;
    shape->Width = width;
    shape->Height = height;
    FShapes.push_back(shape);
    NoteChanged();
    return shape;
}

void TWordDocument::RemoveShape(TWordShape& shape) {
    // The list may hold the last reference to the shape. Without this one the erase could free it,
    // and the call to Detach would then touch freed memory.
    com::TComPtr<TWordShape> keep(&shape);
    // Compares addresses, so only this object goes, even if another shape has the same name.
    std::erase_if(FShapes, [&](const auto& s) { return s.get() == &shape; });
    shape.Detach();
    NoteChanged();
}

// Each shape is detached while the list still keeps it alive, and only then is the list emptied.
// Shapes held elsewhere live on without a document. Unlike RemoveShape, this does not mark the
// document as changed.
void TWordDocument::DetachShapes() {
    for (const auto& s : FShapes) s->Detach();
    FShapes.clear();
}

com::TVariant NewDocumentShapes(TWordDocument& doc) {
    return Obj(com::MakeComObject<TWordShapes>(doc));
}

}  // namespace om::word
