/*
 * Lays a document's main story out in lines, columns and pages by simple font measures, and
 * answers page numbers, coordinates and PDF text from the result. The page setup objects change a
 * section through ChangeSetup, which checks a copy and then reports the layout as changed.
 * TWordDocument::Layout builds a new TPageLayout when the version has moved on; its constructor
 * does all the placing, and the queries go from a paragraph to its first line and from a line to
 * its page. Lengths are in points, pages and sections count from 1, paragraphs from 0.
 */
#include "platform/om/word/WordLayout.h"

#include <algorithm>
#include <cmath>

#include "platform/om/word/WordObjects.h"
#include "platform/rtl/Strings.h"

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

// At size 10 a line is 12 points high and a unit 5 points wide, so a width of 450 points holds 90
// units.
constexpr double LineFactor = 1.2;  // line height per point of font size
constexpr double UnitFactor = 0.5;  // width of one UTF-16 unit per point of font size

// Units per line in a width: at least one, so every line holds something.
std::int32_t PerLine(double width, double unitWidth) {
    // The small addition keeps a quotient that rounding left just under a whole number from losing
    // a unit. The upper limit is applied before the cast, so that a tiny unit width cannot
    // overflow the integer or the rounding-up sum in measure.
    const double n = std::floor(width / unitWidth + 1e-9);
    return n < 1 ? 1 : static_cast<std::int32_t>(std::min(n, 1e9));
}

// The size of a paragraph's first character (its mark when it has no text).
double FirstSize(const TStory& story, std::int32_t ps, std::int32_t pe) {
    std::int32_t p = ps;
    while (p < pe - 1 && story.KindAt(p) != TUnitKind::ukText) ++p;
    return story.CharFormatAt(p).Size;
}

// ---- page setup objects ----------------------------------------------------------------

// Changes one section's setup; refused when the text area or a column would vanish.
void ChangeSetup(TWordDocument& doc, std::int32_t section,
                 const std::function<void(TPageSetup&)>& change) {
    TPageSetup& setup = doc.PageSetup(section);
    // The change is made on a copy, so a refused value or an exception leaves the section as it
    // was.
    TPageSetup next = setup;
    change(next);
    if (!next.Valid()) RaiseOutOfRange();
    // Setting a value that is already there neither discards the layout nor marks the document as
    // changed.
    if (next == setup) return;
    setup = next;
    doc.LayoutChanged();
    doc.NoteChanged();
}

class TWordTextColumn : public TOmObject<TWordTextColumn> {
  public:
    // Holds the document and two numbers from 1 rather than the setup itself, so every read sees
    // the current values.
    TWordTextColumn(TWordDocument& doc, std::int32_t section, std::int32_t index)
        : FDoc(&doc), FSection(section), FIndex(index) {}
    static constexpr std::string_view ClassName = "TextColumn";
    static constexpr std::string_view DefaultMember = {};
    bool IsDeleted() const {
        // The section is tested before its setup is asked for, because PageSetup raises for a
        // section that no longer exists. A column object also dies when the column count falls
        // below its index.
        return FDoc->IsDeleted() || FSection > static_cast<std::int32_t>(FDoc->Sections().size()) ||
               FIndex > FDoc->PageSetup(FSection).Columns;
    }

    static const TMemberTable<TWordTextColumn>& Members() {
        static const TMemberTable<TWordTextColumn> table = {
            {"Width",
             TMk::mkProperty,
             0,
             0,
             [](auto& o, auto&) {
                 return TVariant::Single(
                     static_cast<float>(o.FDoc->PageSetup(o.FSection).ColumnWidth()));
             },
             {}},
            {"SpaceAfter",
             TMk::mkProperty,
             0,
             0,
             [](auto& o, auto&) {
                 const TPageSetup& s = o.FDoc->PageSetup(o.FSection);
                 // The last column has nothing after it: with three columns 36 points apart,
                 // columns 1 and 2 give 36 and column 3 gives 0.
                 return TVariant::Single(
                     static_cast<float>(o.FIndex < s.Columns ? s.Spacing : 0.0));
             },
             {}},
        };
        return table;
    }

  private:
    com::TComPtr<TWordDocument> FDoc;
    std::int32_t FSection, FIndex;
};

class TWordTextColumns : public TOmObject<TWordTextColumns> {
  public:
    TWordTextColumns(TWordDocument& doc, std::int32_t section) : FDoc(&doc), FSection(section) {}
    static constexpr std::string_view ClassName = "TextColumns";
    static constexpr std::string_view DefaultMember = "Item";
    bool IsDeleted() const {
        return FDoc->IsDeleted() || FSection > static_cast<std::int32_t>(FDoc->Sections().size());
    }

    static const TMemberTable<TWordTextColumns>& Members() {
        static const TMemberTable<TWordTextColumns> table = {
            {"Count",
             TMk::mkProperty,
             0,
             0,
             [](auto& o, auto&) { return TVariant(o.FDoc->PageSetup(o.FSection).Columns); },
             {}},
            {"Spacing", TMk::mkProperty, 0, 0,
             [](auto& o, auto&) {
                 return TVariant::Single(static_cast<float>(o.FDoc->PageSetup(o.FSection).Spacing));
             },
             [](auto& o, auto&, const TVariant& v) {
                 const double spacing = v.AsDouble();
                 // Written as a negated range so that a NaN, for which every comparison is false,
                 // is refused too. A spacing within the range can still be refused by ChangeSetup
                 // when it leaves the columns no width.
                 if (!(spacing >= 0 && spacing <= 1584)) RaiseOutOfRange();
                 ChangeSetup(*o.FDoc, o.FSection, [&](TPageSetup& s) { s.Spacing = spacing; });
             }},
            {"Item",
             TMk::mkMethod,
             1,
             1,
             [](auto& o, const TArgs& a) {
                 const std::int32_t i = a.Int(0);
                 if (i < 1 || i > o.FDoc->PageSetup(o.FSection).Columns) RaiseNoMember();
                 return Obj(com::MakeComObject<TWordTextColumn>(*o.FDoc, o.FSection, i));
             },
             {}},
            {"SetCount",
             TMk::mkMethod,
             1,
             1,
             [](auto& o, const TArgs& a) {
                 const std::int32_t n = a.Int(0);
                 if (n < 1 || n > 45) RaiseOutOfRange();
                 ChangeSetup(*o.FDoc, o.FSection, [&](TPageSetup& s) { s.Columns = n; });
                 return TVariant();
             },
             {}},
        };
        return table;
    }

  private:
    com::TComPtr<TWordDocument> FDoc;
    std::int32_t FSection;
};

// SetupLength is declared ahead because Members below calls it, and defined after the class
// because its accessors need the complete type.
class TWordPageSetup;

// A length of the setup, settable within Word's limits (up to 22 inches).
TMember<TWordPageSetup> SetupLength(std::string_view name, double TPageSetup::*field,
                                    double minimum);

class TWordPageSetup : public TOmObject<TWordPageSetup> {
  public:
    TWordPageSetup(TWordDocument& doc, std::int32_t section) : FDoc(&doc), FSection(section) {}
    static constexpr std::string_view ClassName = "PageSetup";
    static constexpr std::string_view DefaultMember = {};
    bool IsDeleted() const {
        return FDoc->IsDeleted() || FSection > static_cast<std::int32_t>(FDoc->Sections().size());
    }
    TWordDocument& Doc() const { return *FDoc; }
    std::int32_t Section() const { return FSection; }

    static const TMemberTable<TWordPageSetup>& Members() {
        static const TMemberTable<TWordPageSetup> table = {
            SetupLength("PageWidth", &TPageSetup::PageWidth, 7.2),
            SetupLength("PageHeight", &TPageSetup::PageHeight, 7.2),
            SetupLength("LeftMargin", &TPageSetup::LeftMargin, 0),
            SetupLength("RightMargin", &TPageSetup::RightMargin, 0),
            SetupLength("TopMargin", &TPageSetup::TopMargin, 0),
            SetupLength("BottomMargin", &TPageSetup::BottomMargin, 0),
            {"TextColumns",
             TMk::mkProperty,
             0,
             0,
             [](auto& o, auto&) {
                 return Obj(com::MakeComObject<TWordTextColumns>(*o.FDoc, o.FSection));
             },
             {}},
        };
        return table;
    }

  private:
    com::TComPtr<TWordDocument> FDoc;
    std::int32_t FSection;
};

TMember<TWordPageSetup> SetupLength(std::string_view name, double TPageSetup::*field,
                                    double minimum) {
    // The captured pointer to a member picks the field, so one getter and one setter serve all six
    // lengths. Values are kept as doubles and read out as singles.
    return {name,
            TMk::mkProperty,
            0,
            0,
            [field](TWordPageSetup& o, const TArgs&) {
                return TVariant::Single(static_cast<float>(o.Doc().PageSetup(o.Section()).*field));
            },
            [field, minimum](TWordPageSetup& o, const TArgs&, const TVariant& v) {
                const double d = v.AsDouble();
                // This checks the one length by itself; whether the lengths together leave room
                // for text is decided in ChangeSetup.
                if (!(d >= minimum && d <= 1584)) RaiseOutOfRange();
                ChangeSetup(o.Doc(), o.Section(), [&](TPageSetup& s) { s.*field = d; });
            }};
}

}  // namespace

bool TPageSetup::Valid() const {
    // The order matters: ColumnWidth is asked for only once there is known to be at least one
    // column.
    return PageWidth > 0 && PageHeight > 0 && TextWidth() > 0 && TextHeight() > 0 && Columns >= 1 &&
           ColumnWidth() > 0;
}

// ---- the layout ----------------------------------------------------------------------

void TPageLayout::NewPage(const TPageSetup& setup) {
    // A start of -1 means that nothing has been placed on the page yet.
    FPages.push_back(TPage{setup.PageWidth, setup.PageHeight, -1});
}

// Goes through the story once, keeping a cursor of section, column and y. FParas gets one entry
// for each paragraph, while FLines and FPages grow as blocks are placed; the methods below rely on
// a paragraph's lines lying next to each other in FLines.
TPageLayout::TPageLayout(TWordDocument& doc) : FDoc(doc) {
    const TStory& story = *doc.MainStory();
    const std::int32_t count = story.ParagraphCount();
    FParas.resize(static_cast<std::size_t>(count));
    const auto& sections = doc.Sections();

    std::size_t section = 0;
    // A copy of the current section's setup, replaced at each section break. The lambdas below
    // read it by reference and so follow the change. The document must have at least one section.
    TPageSetup setup = sections.front().Setup;
    std::int32_t column = 0;
    double y = 0;  // within the column, from the text area's top
    NewPage(setup);

    const auto columnLeft = [&] {
        // With a left margin of 72, columns 200 wide and a spacing of 36, the second column
        // (column is 1) starts at 308.
        return setup.LeftMargin + column * (setup.ColumnWidth() + setup.Spacing);
    };
    const auto nextColumn = [&] {
        y = 0;
        if (++column < setup.Columns) return;
        column = 0;
        NewPage(setup);
    };
    // Room for a block of height h: the next column when it does not fit below what the
    // column holds already (an empty column takes anything).
    const auto place = [&](double h) {
        // In a text height of 648, lines of 12 points fit 54 times; the 55th would end at 660 and
        // moves on. The tolerance keeps rounding errors from pushing out a last line that just
        // fits.
        if (y > 0 && y + h > setup.TextHeight() + 1e-9) nextColumn();
        // Read after the possible move to a new column, which sets y back to 0.
        const double top = y;
        y += h;
        return top;
    };
    const auto notePageStart = [&](std::int32_t pos) {
        // The first block placed on a page sets its start and later ones leave it. Callers place
        // the block first, since placing may open the page it belongs to.
        if (FPages.back().Start < 0) FPages.back().Start = pos;
    };
    // A paragraph's measures in a width.
    const auto measure = [&](std::int32_t i, double width) {
        // Stores the measures in FParas for the placing that follows and returns the paragraph's
        // height.
        TPara& p = FParas[static_cast<std::size_t>(i)];
        const std::int32_t ps = story.ParagraphStart(i), pe = story.ParagraphEnd(i);
        p.Size = FirstSize(story, ps, pe);
        p.UnitWidth = UnitFactor * p.Size;
        p.PerLine = PerLine(width, p.UnitWidth);
        std::int32_t units = 0;
        // Plain means that no control marks lie among the text, so a unit's index and its position
        // differ by the paragraph's start alone. UnitIndex and PositionOfUnit use this to avoid
        // counting.
        p.Plain = true;
        for (std::int32_t q = ps; q < pe - 1; ++q) {
            if (story.KindAt(q) == TUnitKind::ukText)
                ++units;
            else
                p.Plain = false;
        }
        // Rounds up: 95 units at 90 a line take 2 lines. A paragraph without text still takes one.
        p.LineCount = std::max<std::int32_t>(1, (units + p.PerLine - 1) / p.PerLine);
        return p.LineCount * LineFactor * p.Size;
    };

    const auto& tables = doc.Tables();
    // Moves only forward, so the tables must come in story order.
    std::size_t nextTable = 0;
    for (std::int32_t i = 0; i < count;) {
        const std::int32_t ps = story.ParagraphStart(i);
        while (nextTable < tables.size() && tables[nextTable]->Start() < ps) ++nextTable;
        if (nextTable < tables.size() && tables[nextTable]->Start() == ps) {
            const TTableData& t = *tables[nextTable++];
            // A row is measured whole before it is placed, as one block as high as its highest
            // cell; this keeps a row from being split between columns or pages.
            for (std::size_t r = 0; r < t.Rows.size(); ++r) {
                // The cells of a row share the column's width equally: 468 points and three cells
                // give 156 each. Rows with different cell counts get different widths.
                const double cellWidth =
                    setup.ColumnWidth() / static_cast<double>(t.Rows[r].size());
                double rowHeight = 0;
                for (std::size_t c = 0; c < t.Rows[r].size(); ++c) {
                    double h = 0;
                    // CellEnd lies past the cell, so the paragraph at the position before it is
                    // the cell's last one and is included.
                    for (std::int32_t k = story.ParagraphAt(t.CellStart(r, c));
                         k <= story.ParagraphAt(t.CellEnd(r, c) - 1); ++k)
                        h += measure(k, cellWidth);
                    rowHeight = std::max(rowHeight, h);
                }
                const double top = place(rowHeight);
                notePageStart(t.CellStart(r, 0));
                for (std::size_t c = 0; c < t.Rows[r].size(); ++c) {
                    // Worked out after the row is placed, since placing may have moved on to
                    // another column.
                    const double x = columnLeft() + static_cast<double>(c) * cellWidth;
                    double cy = top;
                    for (std::int32_t k = story.ParagraphAt(t.CellStart(r, c));
                         k <= story.ParagraphAt(t.CellEnd(r, c) - 1); ++k) {
                        TPara& p = FParas[static_cast<std::size_t>(k)];
                        p.FirstLine = static_cast<std::int32_t>(FLines.size());
                        for (std::int32_t l = 0; l < p.LineCount; ++l) {
                            // Cell lines are stacked from the row's top without calling place
                            // again, as the row's height already covers them.
                            FLines.push_back(TLine{PageCount(), x, setup.TopMargin + cy});
                            cy += LineFactor * p.Size;
                        }
                    }
                }
            }
            // Goes on with the paragraph after the table, whose own paragraphs were all handled
            // above.
            i = story.ParagraphAt(t.End->Pos() - 1) + 1;
            continue;
        }
        measure(i, setup.ColumnWidth());
        TPara& p = FParas[static_cast<std::size_t>(i)];
        p.FirstLine = static_cast<std::int32_t>(FLines.size());
        // Lines are placed one at a time, so a paragraph may run on into the next column or page.
        // Its lines stay in sequence from FirstLine.
        for (std::int32_t l = 0; l < p.LineCount; ++l) {
            const double top = place(LineFactor * p.Size);
            notePageStart(PositionOfUnit(i, l * p.PerLine));
            FLines.push_back(TLine{PageCount(), columnLeft(), setup.TopMargin + top});
        }
        const std::int32_t pe = story.ParagraphEnd(i);
        // The step comes before the test for a break, so a break that ends the story's last
        // paragraph opens no further page.
        ++i;
        // A section break starts the next section on a new page.
        if (i < count && story.Units()[static_cast<std::size_t>(pe - 1)] == SectionBreakUnit) {
            // Should there be more breaks than sections, the last section's setup goes on.
            section = std::min(section + 1, sections.size() - 1);
            // Must come before NewPage, which takes the new page's size from it.
            setup = sections[section].Setup;
            column = 0;
            y = 0;
            NewPage(setup);
        }
    }
    // A page on which nothing was placed gets the story's last position, so PageStart never
    // returns the -1.
    for (TPage& page : FPages)
        if (page.Start < 0) page.Start = story.Length() - 1;
}

// Counts the text units of the paragraph before pos. A position on a control mark gives the index
// of the next text unit.
std::int32_t TPageLayout::UnitIndex(std::int32_t para, std::int32_t pos) const {
    const TStory& story = *FDoc.MainStory();
    const std::int32_t ps = story.ParagraphStart(para);
    if (FParas[static_cast<std::size_t>(para)].Plain) return pos - ps;
    std::int32_t units = 0;
    for (std::int32_t q = ps; q < pos; ++q)
        if (story.KindAt(q) == TUnitKind::ukText) ++units;
    return units;
}

// The reverse of UnitIndex. With a mark at 10 and text at 11 and 12, unit 1 is at 12. In a
// paragraph with marks, a unit beyond the text gives the paragraph's own mark.
std::int32_t TPageLayout::PositionOfUnit(std::int32_t para, std::int32_t unit) const {
    const TStory& story = *FDoc.MainStory();
    const std::int32_t ps = story.ParagraphStart(para);
    if (FParas[static_cast<std::size_t>(para)].Plain) return ps + unit;
    std::int32_t q = ps;
    for (std::int32_t seen = 0; q < story.ParagraphEnd(para) - 1; ++q) {
        if (story.KindAt(q) != TUnitKind::ukText) continue;
        if (seen++ == unit) break;
    }
    return q;
}

std::int32_t TPageLayout::PageStart(std::int32_t page) const {
    // A page outside the range is moved to the nearest one, so page 99 of 3 gives the start of
    // page 3. PageWidth and PageHeight do not do this and need a page that exists.
    return FPages[static_cast<std::size_t>(std::clamp(page, 1, PageCount()) - 1)].Start;
}

double TPageLayout::PageWidth(std::int32_t page) const {
    return FPages[static_cast<std::size_t>(page - 1)].Width;
}

double TPageLayout::PageHeight(std::int32_t page) const {
    return FPages[static_cast<std::size_t>(page - 1)].Height;
}

TLayoutPlace TPageLayout::Locate(std::int32_t pos) const {
    const TStory& story = *FDoc.MainStory();
    pos = std::clamp(pos, 0, story.Length() - 1);
    const std::int32_t para = story.ParagraphAt(pos);
    const TPara& p = FParas[static_cast<std::size_t>(para)];
    const std::int32_t unit = UnitIndex(para, pos);
    const std::int32_t line = std::min(unit / p.PerLine, p.LineCount - 1);
    const TLine& l = FLines[static_cast<std::size_t>(p.FirstLine + line)];
    const TLine& first = FLines[static_cast<std::size_t>(p.FirstLine)];
    TLayoutPlace place;
    place.Page = l.Page;
    place.X = l.X + (unit - line * p.PerLine) * p.UnitWidth;
    place.Y = l.Y;
    place.LineLeft = l.X;
    place.LineTop = l.Y;
    // The paragraph may have begun on an earlier page than the line, so its top is kept together
    // with a page of its own.
    place.ParagraphTop = first.Y;
    place.ParagraphPage = first.Page;
    return place;
}

std::vector<om::TPdfPage> TPageLayout::PdfPages(TWordDocument& doc) const {
    const TStory& story = *doc.MainStory();
    std::vector<om::TPdfPage> pages;
    // All pages are made first, so that text can then be added by page number in whatever order it
    // comes.
    for (const TPage& page : FPages) pages.push_back(om::TPdfPage{page.Width, page.Height, {}});
    // The text of a run of units, marks left out, tabs and line breaks as blanks.
    const auto text = [](const TStory& s, std::int32_t a, std::int32_t b) {
        std::string t = s.Text(a, b);
        for (char& c : t)
            if (c == '\t' || c == '\v' || c == '\r' || c == '\f') c = ' ';
        return t;
    };
    for (std::int32_t i = 0; i < story.ParagraphCount(); ++i) {
        const TPara& p = FParas[static_cast<std::size_t>(i)];
        const std::int32_t pe = story.ParagraphEnd(i);
        for (std::int32_t l = 0; l < p.LineCount; ++l) {
            const TLine& line = FLines[static_cast<std::size_t>(p.FirstLine + l)];
            const std::int32_t a = PositionOfUnit(i, l * p.PerLine);
            // A line runs to the start of the next one; the last line stops before the paragraph's
            // mark.
            const std::int32_t b =
                l + 1 < p.LineCount ? PositionOfUnit(i, (l + 1) * p.PerLine) : pe - 1;
            pages[static_cast<std::size_t>(line.Page - 1)].Texts.push_back(
                om::TPdfText{line.X, line.Y, p.Size, text(story, a, b)});
        }
    }
    // Text boxes where they stand, one line per paragraph of their text.
    for (const auto& shape : doc.Shapes()) {
        const TLayoutPlace at = Locate(shape->Anchor->Pos());
        const TPageSetup* setup = &doc.Sections().front().Setup;
        // The number of section breaks before the anchor is the index, from 0, of its section. If
        // there is no such section, the first one's setup stays in use.
        const std::int32_t section = story.BreaksBefore(shape->Anchor->Pos());
        if (section < static_cast<std::int32_t>(doc.Sections().size()))
            setup = &doc.Sections()[static_cast<std::size_t>(section)].Setup;
        double x = shape->Left, y = shape->Top;
        // A code of 0 counts from the margin and 1 from the page's edge, adding nothing. With a
        // margin of 72, a Left of 10 gives 82 for 0 and 10 for 1. Horizontal codes from 2 up count
        // from the line's left; vertically, 2 counts from the paragraph's top and 3 from the
        // line's.
        if (shape->RelativeHorizontal == 0) x += setup->LeftMargin;
        if (shape->RelativeHorizontal >= 2) x += at.LineLeft;
        if (shape->RelativeVertical == 0) y += setup->TopMargin;
        if (shape->RelativeVertical == 2) y += at.ParagraphTop;
        if (shape->RelativeVertical == 3) y += at.LineTop;
        // A top taken from the paragraph is a height on the page where the paragraph begins, so
        // the box goes there even if its anchor stands on a later page.
        const std::int32_t page = shape->RelativeVertical == 2 ? at.ParagraphPage : at.Page;
        const TStory& s = *shape->Text;
        double top = y + shape->MarginTop;
        for (std::int32_t k = 0; k < s.ParagraphCount(); ++k) {
            const std::int32_t a = s.ParagraphStart(k), b = s.ParagraphEnd(k) - 1;
            // FirstSize expects an end that includes the mark, which b leaves out.
            const double size = FirstSize(s, a, b + 1);
            pages[static_cast<std::size_t>(page - 1)].Texts.push_back(
                om::TPdfText{x + shape->MarginLeft, top, size, text(s, a, b)});
            top += LineFactor * size;
        }
    }
    return pages;
}

// ---- the document's side -------------------------------------------------------------

TPageSetup& TWordDocument::PageSetup(std::int32_t section) {
    if (section < 1 || section > static_cast<std::int32_t>(FSections.size())) RaiseNoMember();
    // Returns the section's own setup, not a copy; ChangeSetup writes through this reference.
    return FSections[static_cast<std::size_t>(section - 1)].Setup;
}

const TPageLayout& TWordDocument::Layout() {
    // The layout is built on demand, so several changes in a row cost one rebuild. A rebuild
    // destroys the old layout, so a reference from an earlier call must not be kept across
    // changes.
    if (!FLayout || FLayoutBuilt != FLayoutVersion) {
        FLayout = std::make_unique<TPageLayout>(*this);
        FLayoutBuilt = FLayoutVersion;
    }
    return *FLayout;
}

TVariant TWordRange::Information(std::int32_t type) const {
    // Tested first, so an unsupported type raises even where the answer would otherwise be -1.
    if (type != 1 && type != 3 && type != 5 && type != 6)
        throw EOmError("This information is not available.");
    TWordDocument& doc = *FDoc;
    if (!FStory->IsMain() || !doc.Window().LaidOut) return TVariant(-1);
    const TPageLayout& layout = doc.Layout();
    if (type == 1 || type == 3) {
        // The page of the range's last character (its start when collapsed).
        const std::int32_t at = End() > Start() ? End() - 1 : Start();
        return TVariant(layout.Locate(at).Page);
    }
    const TLayoutPlace place = layout.Locate(Start());
    // Types 5 and 6 give the horizontal and vertical place of the range's start in points from the
    // page's corner, margins included.
    return TVariant::Single(static_cast<float>(type == 5 ? place.X : place.Y));
}

com::TVariant NewPageSetup(TWordDocument& doc, std::int32_t section) {
    // Called for its check alone: it raises for a section that does not exist before an object is
    // made for it.
    doc.PageSetup(section);
    return Obj(com::MakeComObject<TWordPageSetup>(doc, section));
}

com::TVariant DocumentGoTo(TWordDocument& doc, const TArgs& args) {
    if (args.Int(0, 1) != 1 || args.Int(1, 1) != 1)
        throw EOmError("Only absolute moves to a page are supported.");
    const std::int32_t page = args.Int(2, 1);
    // A page below 1 is an error, while one beyond the end goes to the last page through
    // PageStart.
    if (page < 1) RaiseOutOfRange();
    const std::int32_t at = doc.Layout().PageStart(page);
    return Obj(NewRange(doc, doc.MainStory(), at, at));
}

}  // namespace om::word
