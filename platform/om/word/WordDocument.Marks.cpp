// Bookmarks and tables of the main story: the document's bookkeeping, the checks that
// keep tables whole through edits, and the Bookmarks, Tables, Rows and Cells members.

#include <algorithm>

#include "platform/om/word/WordObjects.h"
#include "platform/rtl/Strings.h"

namespace om::word {

namespace {

using com::TVariant;
using TMk = TMemberKind;

[[noreturn]] void RaiseBrokenTable() {
    throw EOmError("This edit is not possible in a table.");
}

// Members answer with variants, so a typed object pointer is first cast up to IDispatch. T must
// therefore be a class that derives from it.
template <class T>
TVariant Obj(const com::TComPtr<T>& p) {
    return TVariant(static_cast<com::IDispatch*>(p.get()));
}

// A letter first, then letters, digits and "_", at most 40 in all (ASCII only).
bool ValidBookmarkName(std::string_view name) {
    // The empty test has to come first, because name[0] is read below. A name of 40 characters
    // passes and one of 41 fails.
    if (name.empty() || name.size() > 40) return false;
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (!letter(name[0])) return false;
    return std::all_of(name.begin(), name.end(),
                       [&](char c) { return letter(c) || (c >= '0' && c <= '9') || c == '_'; });
}

// Goes from the position to its paragraph and back to that paragraph's start. With paragraphs
// starting at 0 and 5, position 5 comes back as 5 and passes, while 7 comes back as 5 and fails.
bool IsParagraphStart(const TStory& story, std::int32_t pos) {
    return story.ParagraphStart(story.ParagraphAt(pos)) == pos;
}

// ---- bookmarks -----------------------------------------------------------------------

class TWordBookmark : public TOmObject<TWordBookmark> {
  public:
    TWordBookmark(TWordDocument& doc, std::shared_ptr<TBookmarkData> data)
        : FDoc(&doc), FData(std::move(data)) {}
    static constexpr std::string_view ClassName = "Bookmark";
    static constexpr std::string_view DefaultMember = "Name";
    // The data is shared with the document, so once DeleteBookmark sets Removed, each object made
    // for the same bookmark reports itself deleted. Deletion also drops Start and End, which the
    // Range member dereferences.
    bool IsDeleted() const { return FDoc->IsDeleted() || FData->Removed; }

    static const TMemberTable<TWordBookmark>& Members() {
        static const TMemberTable<TWordBookmark> table = {
            {"Name",
             TMk::mkProperty,
             0,
             0,
             [](auto& o, auto&) { return TVariant(o.FData->Name); },
             {}},
            {"Range",
             TMk::mkProperty,
             0,
             0,
             [](auto& o, auto&) {
                 // The ends are read from the live positions at each call, so the range reflects
                 // edits made since this object was created.
                 return Obj(NewRange(*o.FDoc, o.FDoc->MainStory(), o.FData->Start->Pos(),
                                     o.FData->End->Pos()));
             },
             {}},
            {"Delete",
             TMk::mkMethod,
             0,
             0,
             [](auto& o, auto&) {
                 o.FDoc->DeleteBookmark(o.FData);
                 return TVariant();
             },
             {}},
        };
        return table;
    }

  private:
    com::TComPtr<TWordDocument> FDoc;
    std::shared_ptr<TBookmarkData> FData;
};

// The document's bookmarks, or those of a range (computed at each call).
class TWordBookmarks : public TOmObject<TWordBookmarks> {
  public:
    TWordBookmarks(TWordDocument& doc, com::TComPtr<TWordRange> range)
        : FDoc(&doc), FRange(std::move(range)) {}
    static constexpr std::string_view ClassName = "Bookmarks";
    static constexpr std::string_view DefaultMember = "Item";
    bool IsDeleted() const { return FDoc->IsDeleted(); }

    // Without a range the whole main story is searched. A range in another story has no bookmarks,
    // since bookmark positions count in the main story and would be compared with unrelated
    // numbers. Otherwise only bookmarks that lie wholly inside the range are listed.
    std::vector<std::shared_ptr<TBookmarkData>> List() const {
        if (!FRange) return FDoc->BookmarksIn(0, FDoc->MainStory()->Length());
        if (!FRange->Story()->IsMain()) return {};
        return FDoc->BookmarksIn(FRange->Start(), FRange->End());
    }

    // A string key is taken as a name, and a key of another type is converted to a number counted
    // from 1. The VT_BYREF bit is masked off so that a string passed by reference still counts as
    // a name.
    TVariant Item(const TVariant& key) const {
        // The document's own collection holds every bookmark: a name needs no list.
        if (!FRange && (key.Type() & ~com::VT_BYREF) == com::VT_BSTR) {
            if (auto b = FDoc->FindBookmark(key.AsString()))
                return Obj(com::MakeComObject<TWordBookmark>(*FDoc, b));
            RaiseNoMember();
        }
        // Numbers follow the order of BookmarksIn, by start position and not by time of adding: if
        // the first bookmark added starts at 10 and the second at 3, Item(1) is the second.
        const auto list = List();
        // In a range's collection the name is looked up only in the list, so a bookmark that
        // exists elsewhere in the document is not a member here.
        if ((key.Type() & ~com::VT_BYREF) == com::VT_BSTR) {
            const std::string name = key.AsString();
            for (const auto& b : list)
                if (SameName(b->Name, name))
                    return Obj(com::MakeComObject<TWordBookmark>(*FDoc, b));
            RaiseNoMember();
        }
        const std::int32_t i = key.AsInteger();
        // The bounds are tested on the signed value, before 1 is taken off and the result cast: an
        // index of 0 would otherwise turn into a huge unsigned number.
        if (i < 1 || i > static_cast<std::int32_t>(list.size())) RaiseNoMember();
        return Obj(com::MakeComObject<TWordBookmark>(*FDoc, list[static_cast<std::size_t>(i - 1)]));
    }

    static const TMemberTable<TWordBookmarks>& Members() {
        static const TMemberTable<TWordBookmarks> table = {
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
             [](auto& o, const TArgs& a) { return o.Item(a.Value(0)); },
             {}},
            {"Exists",
             TMk::mkMethod,
             1,
             1,
             [](auto& o, const TArgs& a) {
                 // The answer is for this collection, not for the document: a range's collection
                 // says false for a bookmark that sticks out of the range, even by one position.
                 const std::string name = a.Str(0);
                 const auto list = o.List();
                 return TVariant(std::any_of(list.begin(), list.end(), [&](const auto& b) {
                     return SameName(b->Name, name);
                 }));
             },
             {}},
            {"Add",
             TMk::mkMethod,
             1,
             2,
             [](auto& o, const TArgs& a) {
                 const std::string name = a.Str(0);
                 std::int32_t s = 0, e = 0;
                 if (a.Has(1)) {
                     TWordRange& r = RangeOf(a.Obj(1).get());
                     // Only plain numbers are taken from the range below. They mean something just
                     // in the story they came from, so both the document and the story have to
                     // match first.
                     if (&r.Doc() != o.FDoc.get())
                         throw EOmError("The range belongs to another document.");
                     if (!r.Story()->IsMain())
                         throw EOmError("Bookmarks can only be added to the main text.");
                     s = r.Start();
                     e = r.End();
                 } else {
                     // Without a range Word marks the selection.
                     const TWordWindow& w = o.FDoc->Window();
                     // If the selection is in another story, s and e stay 0 and the bookmark is
                     // set, collapsed, at the very start of the main text.
                     if (w.SelStory == o.FDoc->MainStory()) {
                         s = w.SelStart->Pos();
                         e = w.SelEnd->Pos();
                     }
                 }
                 return Obj(
                     com::MakeComObject<TWordBookmark>(*o.FDoc, o.FDoc->AddBookmark(name, s, e)));
             },
             {}},
        };
        return table;
    }

  private:
    com::TComPtr<TWordDocument> FDoc;
    com::TComPtr<TWordRange> FRange;
};

// ---- tables --------------------------------------------------------------------------

struct TCellRef {
    // A cell is known by its table and by row and cell numbers counted from 0, so edits that move
    // the table do not upset the reference. The shared pointer keeps the table data alive after
    // the document has dropped it, which lets IsDeleted still read Removed.
    std::shared_ptr<TTableData> Table;
    std::size_t Row = 0, Cell = 0;
};

class TWordCell : public TOmObject<TWordCell> {
  public:
    TWordCell(TWordDocument& doc, TCellRef ref) : FDoc(&doc), FRef(std::move(ref)) {}
    static constexpr std::string_view ClassName = "Cell";
    static constexpr std::string_view DefaultMember = {};
    bool IsDeleted() const { return FDoc->IsDeleted() || FRef.Table->Removed; }

    static const TMemberTable<TWordCell>& Members() {
        static const TMemberTable<TWordCell> table = {
            {"Range",
             TMk::mkProperty,
             0,
             0,
             [](auto& o, auto&) {
                 // A cell's range runs up to the start of what follows it, so it takes in the
                 // cell's last paragraph mark. For cells starting at 10 and 15 the first cell's
                 // range is 10 to 15.
                 const TTableData& t = *o.FRef.Table;
                 return Obj(NewRange(*o.FDoc, o.FDoc->MainStory(),
                                     t.CellStart(o.FRef.Row, o.FRef.Cell),
                                     t.CellEnd(o.FRef.Row, o.FRef.Cell)));
             },
             {}},
            {"RowIndex",
             TMk::mkProperty,
             0,
             0,
             [](auto& o, auto&) { return TVariant(static_cast<std::int32_t>(o.FRef.Row + 1)); },
             {}},
            {"ColumnIndex",
             TMk::mkProperty,
             0,
             0,
             [](auto& o, auto&) { return TVariant(static_cast<std::int32_t>(o.FRef.Cell + 1)); },
             {}},
        };
        return table;
    }

  private:
    com::TComPtr<TWordDocument> FDoc;
    TCellRef FRef;
};

class TWordCells : public TOmObject<TWordCells> {
  public:
    // The list of cells is fixed when the object is made and may span several tables. For that
    // reason IsDeleted looks at the document alone, and each cell handed out checks its own table.
    TWordCells(TWordDocument& doc, std::vector<TCellRef> cells)
        : FDoc(&doc), FCells(std::move(cells)) {}
    static constexpr std::string_view ClassName = "Cells";
    static constexpr std::string_view DefaultMember = "Item";
    bool IsDeleted() const { return FDoc->IsDeleted(); }

    static const TMemberTable<TWordCells>& Members() {
        static const TMemberTable<TWordCells> table = {
            {"Count",
             TMk::mkProperty,
             0,
             0,
             [](auto& o, auto&) { return TVariant(static_cast<std::int32_t>(o.FCells.size())); },
             {}},
            {"Item",
             TMk::mkMethod,
             1,
             2,
             [](auto& o, const TArgs& a) {
                 const std::int32_t i = a.Int(0);
                 if (i < 1 || i > static_cast<std::int32_t>(o.FCells.size())) RaiseNoMember();
                 return Obj(com::MakeComObject<TWordCell>(
                     *o.FDoc, o.FCells[static_cast<std::size_t>(i - 1)]));
             },
             {}},
        };
        return table;
    }

  private:
    com::TComPtr<TWordDocument> FDoc;
    std::vector<TCellRef> FCells;
};

// Builds the references from left to right, each with its own share in the table. The row number
// is used unchecked: a Row object gets its number from the Item member of Rows, which tests the
// bounds.
std::vector<TCellRef> RowCells(const std::shared_ptr<TTableData>& t, std::size_t row) {
    std::vector<TCellRef> cells;
    for (std::size_t c = 0; c < t->Rows[row].size(); ++c) cells.push_back({t, row, c});
    return cells;
}

class TWordRow : public TOmObject<TWordRow> {
  public:
    TWordRow(TWordDocument& doc, std::shared_ptr<TTableData> table, std::size_t row)
        : FDoc(&doc), FTable(std::move(table)), FRow(row) {}
    static constexpr std::string_view ClassName = "Row";
    static constexpr std::string_view DefaultMember = {};
    bool IsDeleted() const { return FDoc->IsDeleted() || FTable->Removed; }

    static const TMemberTable<TWordRow>& Members() {
        static const TMemberTable<TWordRow> table = {
            {"Range",
             TMk::mkProperty,
             0,
             0,
             [](auto& o, auto&) {
                 // From the first cell's start to the start of the next row, or to the end of the
                 // table for the last row.
                 return Obj(NewRange(*o.FDoc, o.FDoc->MainStory(), o.FTable->CellStart(o.FRow, 0),
                                     o.FTable->RowEnd(o.FRow)));
             },
             {}},
            {"Cells",
             TMk::mkProperty,
             0,
             0,
             [](auto& o, auto&) {
                 return Obj(com::MakeComObject<TWordCells>(*o.FDoc, RowCells(o.FTable, o.FRow)));
             },
             {}},
            {"Index",
             TMk::mkProperty,
             0,
             0,
             [](auto& o, auto&) { return TVariant(static_cast<std::int32_t>(o.FRow + 1)); },
             {}},
        };
        return table;
    }

  private:
    com::TComPtr<TWordDocument> FDoc;
    std::shared_ptr<TTableData> FTable;
    std::size_t FRow;
};

// Unlike Cells and Tables, this collection holds no list: Count and Item read the table's rows at
// each call.
class TWordRows : public TOmObject<TWordRows> {
  public:
    TWordRows(TWordDocument& doc, std::shared_ptr<TTableData> table)
        : FDoc(&doc), FTable(std::move(table)) {}
    static constexpr std::string_view ClassName = "Rows";
    static constexpr std::string_view DefaultMember = "Item";
    bool IsDeleted() const { return FDoc->IsDeleted() || FTable->Removed; }

    static const TMemberTable<TWordRows>& Members() {
        static const TMemberTable<TWordRows> table = {
            {"Count",
             TMk::mkProperty,
             0,
             0,
             [](auto& o, auto&) {
                 return TVariant(static_cast<std::int32_t>(o.FTable->Rows.size()));
             },
             {}},
            {"Item",
             TMk::mkMethod,
             1,
             1,
             [](auto& o, const TArgs& a) {
                 const std::int32_t i = a.Int(0);
                 // Callers count rows from 1 and the table data counts from 0; the Index member of
                 // the row adds the 1 back.
                 if (i < 1 || i > static_cast<std::int32_t>(o.FTable->Rows.size())) RaiseNoMember();
                 return Obj(com::MakeComObject<TWordRow>(*o.FDoc, o.FTable,
                                                         static_cast<std::size_t>(i - 1)));
             },
             {}},
        };
        return table;
    }

  private:
    com::TComPtr<TWordDocument> FDoc;
    std::shared_ptr<TTableData> FTable;
};

class TWordTable : public TOmObject<TWordTable> {
  public:
    TWordTable(TWordDocument& doc, std::shared_ptr<TTableData> table)
        : FDoc(&doc), FTable(std::move(table)) {}
    static constexpr std::string_view ClassName = "Table";
    static constexpr std::string_view DefaultMember = {};
    bool IsDeleted() const { return FDoc->IsDeleted() || FTable->Removed; }

    static const TMemberTable<TWordTable>& Members() {
        static const TMemberTable<TWordTable> table = {
            {"Range",
             TMk::mkProperty,
             0,
             0,
             [](auto& o, auto&) {
                 // The end is the position just past the last cell's paragraph mark, so replacing
                 // exactly this range takes the table whole, as BeforeMainReplace requires.
                 return Obj(NewRange(*o.FDoc, o.FDoc->MainStory(), o.FTable->Start(),
                                     o.FTable->End->Pos()));
             },
             {}},
            {"Rows",
             TMk::mkProperty,
             0,
             0,
             [](auto& o, auto&) { return Obj(com::MakeComObject<TWordRows>(*o.FDoc, o.FTable)); },
             {}},
        };
        return table;
    }

  private:
    com::TComPtr<TWordDocument> FDoc;
    std::shared_ptr<TTableData> FTable;
};

class TWordTables : public TOmObject<TWordTables> {
  public:
    // The tables are those found when the object was made. A table removed later keeps its number
    // here, and the Table object made for it reports itself deleted.
    TWordTables(TWordDocument& doc, std::vector<std::shared_ptr<TTableData>> tables)
        : FDoc(&doc), FTables(std::move(tables)) {}
    static constexpr std::string_view ClassName = "Tables";
    static constexpr std::string_view DefaultMember = "Item";
    bool IsDeleted() const { return FDoc->IsDeleted(); }

    static const TMemberTable<TWordTables>& Members() {
        static const TMemberTable<TWordTables> table = {
            {"Count",
             TMk::mkProperty,
             0,
             0,
             [](auto& o, auto&) { return TVariant(static_cast<std::int32_t>(o.FTables.size())); },
             {}},
            {"Item",
             TMk::mkMethod,
             1,
             1,
             [](auto& o, const TArgs& a) {
                 const std::int32_t i = a.Int(0);
                 if (i < 1 || i > static_cast<std::int32_t>(o.FTables.size())) RaiseNoMember();
                 return Obj(com::MakeComObject<TWordTable>(
                     *o.FDoc, o.FTables[static_cast<std::size_t>(i - 1)]));
             },
             {}},
        };
        return table;
    }

  private:
    com::TComPtr<TWordDocument> FDoc;
    std::vector<std::shared_ptr<TTableData>> FTables;
};

}  // namespace

// ---- table data ----------------------------------------------------------------------

std::int32_t TTableData::CellEnd(std::size_t row, std::size_t cell) const {
    // Only the starts of cells are stored, so a cell ends where the next one begins. With rows
    // starting at 10, 12 and at 15, 18 and the table ending at 20, the cells of the first row end
    // at 12 and 15 and those of the second at 18 and 20.
    if (cell + 1 < Rows[row].size()) return Rows[row][cell + 1]->Pos();
    return RowEnd(row);
}

std::int32_t TTableData::RowEnd(std::size_t row) const {
    // The next row's first cell gives the end, so a row must never be empty. The last row has no
    // successor and uses the table's own end.
    return row + 1 < Rows.size() ? Rows[row + 1].front()->Pos() : End->Pos();
}

// ---- the document's bookmarks ----------------------------------------------------------

std::shared_ptr<TBookmarkData> TWordDocument::FindBookmark(std::string_view name) const {
    // Names are unique without regard to case: the name as written is found by the
    // cheap comparison, before any case folding.
    for (const auto& b : FBookmarks)
        if (b->Name == name) return b;
    // Reached only when no name matches letter for letter: asking for "TOTAL" finds "Total" here.
    for (const auto& b : FBookmarks)
        if (SameName(b->Name, name)) return b;
    // Null is an ordinary answer that callers act on: AddBookmark then makes a new entry, and the
    // Item member raises its error.
    return nullptr;
}

// Adding a name that is already in use moves that bookmark instead of making a second one. With
// "Sum" at 3 to 5, adding "SUM" at 10 to 12 leaves one bookmark, now spelled "SUM". Its data
// object stays the same, so Bookmark objects handed out earlier show the new place.
std::shared_ptr<TBookmarkData> TWordDocument::AddBookmark(std::string_view name, std::int32_t s,
                                                          std::int32_t e) {
    if (!ValidBookmarkName(name)) throw EOmError("Bad bookmark name.");
    const std::int32_t len = FMain->Length();
    // The start is clamped first because it is the lower bound for the end. In a story of length
    // 20, a start of 15 with an end of 8 gives 15 to 15, a collapsed bookmark.
    s = std::clamp(s, 0, len);
    e = std::clamp(e, s, len);
    // A span that refuses writes refuses marks placed in it too.
    CheckFailWrites(s, e);
    // The lookup comes after the checks that can throw, so a refused call leaves an existing
    // bookmark of that name where it was.
    std::shared_ptr<TBookmarkData> b = FindBookmark(name);
    if (!b) {
        b = std::make_shared<TBookmarkData>();
        FBookmarks.push_back(b);
    }
    b->Name = std::string(name);
    // A collapsed bookmark is one mark: both ends move alike.
    b->Start = std::make_unique<TLivePos>(*FMain, s, TGravity::gvMark);
    b->End = std::make_unique<TLivePos>(*FMain, e, s == e ? TGravity::gvMark : TGravity::gvStay);
    // Makes the sorted list in BookmarksIn stale. A moved bookmark would otherwise be searched for
    // at its old place in the order.
    ++FMarksVersion;
    // A moved bookmark gets a new number too, so among bookmarks with the same start it now comes
    // last.
    b->Order = ++FBookmarkOrder;
    NoteChanged();
    return b;
}

// Differs from AddBookmark in several ways: the first bookmark of a name wins and later ones are
// ignored, any name that is not empty is accepted, spans that refuse writes are not consulted, and
// the document is not marked as changed.
void TWordDocument::AddBookmarkAsRead(std::string_view name, std::int32_t s, std::int32_t e) {
    if (name.empty() || FindBookmark(name)) return;
    const std::int32_t len = FMain->Length();
    // Positions beyond the text are pulled in, not refused: in a story of length 20, a bookmark
    // from 18 to 30 becomes 18 to 20.
    s = std::clamp(s, 0, len);
    e = std::clamp(e, s, len);
    auto b = std::make_shared<TBookmarkData>();
    b->Name = std::string(name);
    b->Start = std::make_unique<TLivePos>(*FMain, s, TGravity::gvMark);
    b->End = std::make_unique<TLivePos>(*FMain, e, s == e ? TGravity::gvMark : TGravity::gvStay);
    ++FMarksVersion;
    b->Order = ++FBookmarkOrder;
    FBookmarks.push_back(std::move(b));
}

// Several Bookmark objects can share one entry, so a second deletion through another object is
// possible and raises the error for deleted objects.
void TWordDocument::DeleteBookmark(const std::shared_ptr<TBookmarkData>& bookmark) {
    if (!bookmark || bookmark->Removed) RaiseDeleted();
    // The entry can outlive its removal from the list through the objects that share it, and this
    // flag is how they learn of it.
    bookmark->Removed = true;
    bookmark->Start.reset();
    bookmark->End.reset();
    std::erase(FBookmarks, bookmark);
    // The sorted list in BookmarksIn may still hold this entry, whose Start is now null. Without
    // the new version number the next search would dereference it.
    ++FMarksVersion;
    NoteChanged();
}

std::vector<std::shared_ptr<TBookmarkData>> TWordDocument::BookmarksIn(std::int32_t s,
                                                                       std::int32_t e) const {
    // Sorted by start, then as added, once per change of the text or the bookmarks: a
    // walk over the paragraphs looks at the few bookmarks near each one.
    if (FByStartBuilt != FMarksVersion) {
        // A copy is sorted, so FBookmarks itself keeps its own order. The version number also goes
        // up before and after each edit of the main text, since edits move the positions the sort
        // relies on.
        FByStart = FBookmarks;
        std::stable_sort(FByStart.begin(), FByStart.end(), [](const auto& a, const auto& b) {
            if (a->Start->Pos() != b->Start->Pos()) return a->Start->Pos() < b->Start->Pos();
            return a->Order < b->Order;
        });
        FByStartBuilt = FMarksVersion;
    }
    // A bookmark within [s, e] starts there: its end is not before its start.
    auto it =
        std::lower_bound(FByStart.begin(), FByStart.end(), s,
                         [](const auto& b, std::int32_t pos) { return b->Start->Pos() < pos; });
    std::vector<std::shared_ptr<TBookmarkData>> list;
    // The walk can stop at the first start beyond e because the list is sorted. For 5 to 10,
    // bookmarks at 5 to 10 and 10 to 10 are taken, 8 to 12 is dropped for its end, and 4 to 6 was
    // already skipped by the search for the first start.
    for (; it != FByStart.end() && (*it)->Start->Pos() <= e; ++it)
        if ((*it)->End->Pos() <= e) list.push_back(*it);
    return list;
}

// ---- the document's tables -------------------------------------------------------------

std::shared_ptr<TTableData> TWordDocument::TableAt(std::int32_t pos) const {
    // The end is excluded: a table from 10 to 20 contains positions 10 and 19, while 20 belongs to
    // the text after it.
    for (const auto& t : FTables)
        if (t->Start() <= pos && pos < t->End->Pos()) return t;
    return nullptr;
}

// A new table is a run of paragraph marks, one for each cell, put in with a single replacement.
// Live positions are then set on them, and the table is entered in the document's list.
std::shared_ptr<TTableData> TWordDocument::InsertTable(std::int32_t pos, std::int32_t rows,
                                                       std::int32_t columns) {
    // Tested before the sizes are multiplied, which keeps the number of cells at 32767 times 63 or
    // less and within the range of a text position.
    if (rows < 1 || columns < 1 || rows > 32767 || columns > 63)
        throw EOmError("Value out of range.");
    TStory& story = *FMain;
    // The position is adjusted first, so the table test looks at the place where the text really
    // goes.
    pos = story.InsertionPoint(pos);
    if (TableAt(pos)) throw EOmError("A table cannot be inserted inside a table.");
    const std::int32_t paraStart = story.ParagraphStart(story.ParagraphAt(pos));
    // Inside a paragraph, one extra mark is needed to close the text in front of the table. For 2
    // rows of 3 at position 7 in a paragraph starting at 5, seven marks go in at 7, the first cell
    // starts at 8 and the table ends at 14.
    const bool split = pos > paraStart;
    // Two tables must not touch. After a split the front part of the paragraph lies between them,
    // so only an insertion at a paragraph start has to be tested.
    if (!split)
        for (const auto& t : FTables)
            if (t->End->Pos() == paraStart)
                throw EOmError("A table cannot be inserted right after a table.");
    const auto cells = static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns);
    std::u16string text(cells + (split ? 1 : 0), ParagraphMarkUnit);
    const std::int32_t at = split ? pos : paraStart;
    // The text goes in before the live positions are made, so these are given the final numbers
    // and are not moved by this very insertion.
    story.Replace(at, at, text);
    const std::int32_t first = at + (split ? 1 : 0);
    auto table = std::make_shared<TTableData>();
    std::int32_t p = first;
    for (std::int32_t r = 0; r < rows; ++r) {
        auto& row = table->Rows.emplace_back();
        for (std::int32_t c = 0; c < columns; ++c)
            row.push_back(std::make_unique<TLivePos>(story, p++));
    }
    table->End = std::make_unique<TLivePos>(story, p);
    // Keeps FTables sorted by start. BeforeMainReplace depends on that order when it compares
    // neighbouring tables.
    const auto where = std::find_if(FTables.begin(), FTables.end(),
                                    [&](const auto& t) { return t->Start() > first; });
    FTables.insert(where, table);
    LayoutChanged();
    return table;
}

// Sets positions on text that is already in the story and inserts nothing. The table goes at the
// end of the list without a search, so tables have to be added in the order of the text, and each
// row needs at least one cell.
void TWordDocument::AddLoadedTable(const std::vector<std::vector<std::int32_t>>& rows,
                                   std::int32_t end) {
    auto table = std::make_shared<TTableData>();
    for (const auto& cells : rows) {
        auto& row = table->Rows.emplace_back();
        for (std::int32_t start : cells) row.push_back(std::make_unique<TLivePos>(*FMain, start));
    }
    table->End = std::make_unique<TLivePos>(*FMain, end);
    FTables.push_back(std::move(table));
}

// An edit keeps every table whole: it lies outside the tables, inside one cell (which
// keeps its last paragraph mark), or takes a table whole; no text joins onto a table
// and no two tables come to touch. Shapes whose anchor paragraph goes whole go with it.
void TWordDocument::BeforeMainReplace(std::int32_t s, std::int32_t e, std::u16string_view text) {
    // Goes up here and again in AfterMainReplace, so that a bookmark order sorted before the edit
    // or in the middle of it is not used afterwards.
    ++FMarksVersion;
    // A refused edit throws part of the way through and can leave entries behind; these must not
    // be carried out with the next edit.
    FDoomedTables.clear();
    FDoomedShapes.clear();
    const TStory& story = *FMain;
    const bool breakInText = text.find(SectionBreakUnit) != std::u16string_view::npos;
    std::vector<TTableData*> survivors;
    for (const auto& t : FTables) {
        const std::int32_t ts = t->Start(), te = t->End->Pos();
        // For a table from 10 to 20, replacing 10 to 20 or 5 to 25 removes it, and 11 to 20 does
        // not. An empty span never removes a table. Removal waits for AfterMainReplace, because a
        // later table in this loop can still refuse the edit.
        if (e > s && s <= ts && e >= te) {
            FDoomedTables.push_back(t.get());
            continue;
        }
        survivors.push_back(t.get());
        // A section break is refused anywhere in a table, its first position included. At the
        // table's end it is allowed, since that position lies behind the table.
        if (!text.empty() && breakInText && s >= ts && s < te) RaiseBrokenTable();
        // A plain insertion deletes nothing, so the remaining checks do not concern it.
        if (e <= s) continue;
        // With a paragraph from 5 to 10 in front of a table at 10, deleting 7 to 10 is refused
        // because the rest of the paragraph would lose its mark. Deleting 5 to 10 leaves no rest
        // and passes.
        if (e <= ts) {
            // Deleting the mark before the table would join that text onto it.
            if (e == ts && !IsParagraphStart(story, s)) RaiseBrokenTable();
            continue;
        }
        if (s >= te) continue;
        bool inOneCell = false;
        for (std::size_t r = 0; r < t->Rows.size() && !inOneCell; ++r)
            for (std::size_t c = 0; c < t->Rows[r].size(); ++c) {
                const std::int32_t cs = t->CellStart(r, c), ce = t->CellEnd(r, c);
                // Looks for the one cell that contains the start of the edit; the end is then
                // judged against that cell alone.
                if (s < cs || s >= ce) continue;
                // Usually the edit must stop before the cell's last mark. The exception is
                // deleting whole paragraphs at the end of the cell. In a cell from 10 to 20 with
                // paragraphs at 10 and 15, deleting 15 to 20 is allowed, since the mark at 14
                // becomes the last one; 12 to 20 and 10 to 20 are refused.
                if (e < ce || (e == ce && s > cs && IsParagraphStart(story, s) && text.empty()))
                    inOneCell = true;
                // Leaves only the loop over this row. The outer loop may go on, but no other cell
                // contains s, so the result stands.
                break;
            }
        if (!inOneCell) RaiseBrokenTable();
    }
    // Deleting all that separates two tables would make them touch: with tables at 10 to 20 and 25
    // to 30, an edit of 20 to 25 is refused. Neighbours are taken among the survivors, so a table
    // that is itself removed does not hide two others that would meet.
    if (e > s)
        for (std::size_t i = 0; i + 1 < survivors.size(); ++i)
            if (s <= survivors[i]->End->Pos() && e >= survivors[i + 1]->Start()) RaiseBrokenTable();
    if (e > s)
        for (const auto& shape : FShapes) {
            // The anchor's paragraph has to lie wholly in the replaced span; a shape whose
            // paragraph is only shortened stays.
            const std::int32_t para = story.ParagraphAt(shape->Anchor->Pos());
            if (s <= story.ParagraphStart(para) && e >= story.ParagraphEnd(para))
                FDoomedShapes.push_back(shape.get());
        }
}

void TWordDocument::AfterMainReplace() {
    ++FMarksVersion;
    // The lists are moved into locals so that the members are already empty while tables and
    // shapes are being removed.
    const auto doomedTables = std::move(FDoomedTables);
    const auto doomedShapes = std::move(FDoomedShapes);
    FDoomedTables.clear();
    FDoomedShapes.clear();
    for (TTableData* t : doomedTables) {
        // The flag is set before the entry leaves FTables, because the list may hold the last
        // share in the table and t would then point to freed memory.
        t->Removed = true;
        std::erase_if(FTables, [&](const auto& p) { return p.get() == t; });
    }
    // RemoveShape changes FShapes, which is why the loop runs over a separate list.
    for (TWordShape* shape : doomedShapes) RemoveShape(*shape);
}

// ---- members handed out ----------------------------------------------------------------

com::TVariant NewDocumentBookmarks(TWordDocument& doc) {
    // The null range is what tells the collection to cover the whole main story.
    return Obj(com::MakeComObject<TWordBookmarks>(doc, com::TComPtr<TWordRange>()));
}

com::TVariant NewRangeBookmarks(TWordRange& range) {
    // The range object itself is kept, not its two positions, so the collection follows the range
    // if it is moved later.
    return Obj(com::MakeComObject<TWordBookmarks>(range.Doc(), com::TComPtr<TWordRange>(&range)));
}

com::TVariant NewRangeTables(TWordRange& range) {
    std::vector<std::shared_ptr<TTableData>> list;
    if (range.Story()->IsMain()) {
        const std::int32_t s = range.Start(), e = range.End();
        for (const auto& t : range.Doc().Tables()) {
            const std::int32_t ts = t->Start(), te = t->End->Pos();
            // An empty range finds the table it stands in; a longer one finds each table it
            // overlaps. For a table from 10 to 20, the ranges 5 to 10 and 20 to 20 find nothing,
            // and 5 to 11 finds it.
            if (s == e ? (ts <= s && s < te) : (ts < e && te > s)) list.push_back(t);
        }
    }
    return Obj(com::MakeComObject<TWordTables>(range.Doc(), std::move(list)));
}

com::TVariant NewRangeCells(TWordRange& range) {
    std::vector<TCellRef> cells;
    if (range.Story()->IsMain()) {
        const std::int32_t s = range.Start(), e = range.End();
        for (const auto& t : range.Doc().Tables())
            for (std::size_t r = 0; r < t->Rows.size(); ++r)
                for (std::size_t c = 0; c < t->Rows[r].size(); ++c) {
                    const std::int32_t cs = t->CellStart(r, c), ce = t->CellEnd(r, c);
                    // The same overlap test as for tables, applied to each cell. With cells at 10
                    // to 12 and 12 to 15, a range of 11 to 13 gives both and an empty range at 12
                    // gives the second. A cell touched only in part is listed whole.
                    if (s == e ? (cs <= s && s < ce) : (cs < e && ce > s))
                        cells.push_back({t, r, c});
                }
    }
    return Obj(com::MakeComObject<TWordCells>(range.Doc(), std::move(cells)));
}

}  // namespace om::word
