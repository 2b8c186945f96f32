/*
 * Attaches classification markings to the paragraphs and table rows of a Word document through
 * late-bound COM calls. A paragraph's marking JSON lives in a document variable named after a
 * bookmark at the paragraph's start, and a text box named after that same bookmark shows the
 * label. Applying or clearing a marking changes this stored data first and then redraws the label.
 * In a table the row carries one label, aggregated afresh from its paragraphs' markings. The
 * clean-up routines remove shapes, bookmarks and controls that no longer match this scheme. The
 * globals at the top are shared settings that steer label text, aggregation and logging.
 */
#include "office/WordParaMarking.h"

#include <charconv>
#include <exception>
#include <limits>

#include "core/DebugTrace.h"
#include "core/JsonUtils.h"
#include "dialogs/ReleaseForm.h"
#include "platform/com/LateBound.h"
#include "platform/rtl/Strings.h"

namespace sorvane {

// When false, ParaMarkLabelText returns an empty text, and UpdateMarkShape answers that by
// deleting the label. The stored marking stays, so labels can be switched off without losing data.
bool ParaMarkShowLabel = true;
TParaMarkReleaseDisplay ParaMarkReleaseDisplay = prdActual;
std::string ParaMarkDocDefault;
TClassLevelFunc ParaMarkLevelFunc;
TParaMarkLogProc ParaMarkLogProc;

namespace {

using com::TVariant;

// The digits after the prefix tie a mark's parts together: bookmark and variable SVParaMark_12
// belong to shape SVParaMarkShape_12. Changing a prefix would cut existing documents off from
// their marks.
constexpr std::string_view ParaPrefix = "SVParaMark_";
constexpr std::string_view RowPrefix = "SVRowMark_";
constexpr std::string_view ParaShapePrefix = "SVParaMarkShape_";
constexpr std::string_view RowShapePrefix = "SVRowMarkShape_";
// Names of document variables that hold the last id handed out. Paragraphs and rows count
// separately, so both series may contain the same number.
constexpr const char* ParaCounter = "SVParaMarkNextId";
constexpr const char* RowCounter = "SVRowMarkNextId";
constexpr const char* V1Title = "SorvaneParaMark";

// Word and Office enumeration values, spelled out here because late binding brings no type library
// constants along.
constexpr std::int32_t wdColorAutomatic = -16777216;
constexpr std::int32_t wdYellow = 7;
constexpr std::int32_t wdNoHighlight = 0;
constexpr std::int32_t wdActiveEndPageNumber = 3;
constexpr std::int32_t wdHorizontalPositionRelativeToPage = 5;
constexpr std::int32_t wdVerticalPositionRelativeToPage = 6;
constexpr std::int32_t wdRelativePage = 1;
constexpr std::int32_t wdRelativeParagraph = 2;
constexpr std::int32_t wdWrapFront = 3;
constexpr std::int32_t msoTextOrientationHorizontal = 1;

// Case-sensitive, on exactly the prefix's characters.
bool HasPrefix(std::string_view name, std::string_view prefix) {
    return name.substr(0, prefix.size()) == prefix;
}

// The shorthands from here on look members up by name at run time, so a misspelled member fails
// only when its call is executed.
TVariant Get(com::IDispatch* obj, std::string_view name, std::vector<TVariant> args = {}) {
    return com::DispGet(obj, name, std::move(args));
}
TOleObject Obj(com::IDispatch* obj, std::string_view name, std::vector<TVariant> args = {}) {
    return com::DispGetObject(obj, name, std::move(args));
}
std::int32_t Int(com::IDispatch* obj, std::string_view name) {
    return Get(obj, name).AsInteger();
}
std::string Str(com::IDispatch* obj, std::string_view name) {
    return Get(obj, name).AsString();
}
void Put(com::IDispatch* obj, std::string_view name, TVariant value) {
    com::DispPut(obj, name, std::move(value));
}
TVariant Call(com::IDispatch* obj, std::string_view name, std::vector<TVariant> args = {}) {
    return com::DispCall(obj, name, std::move(args));
}
// Collection.Item(key) as an object; raises when the collection hands out nothing.
TOleObject Item(com::IDispatch* collection, TVariant key) {
    TOleObject item = Call(collection, "Item", {std::move(key)}).AsDispatch();
    // Turning an empty answer into an exception lets callers handle a missing member and a failed
    // call in the same catch block.
    if (!item) throw rtl::Exception("The requested member of the collection does not exist.");
    return item;
}
std::int32_t Count(com::IDispatch* collection) {
    return Int(collection, "Count");
}

// A range stays itself; a paragraph (or anything else that has one) gives its Range.
TOleObject AsRange(com::IDispatch* paragraphOrRange) {
    // Looking up "Start" is only a probe: a Range has that member and a Paragraph does not, so the
    // failed lookup is what leads to reading its Range property.
    try {
        com::DispIdOf(paragraphOrRange, "Start");
        return TOleObject(paragraphOrRange);
    } catch (const com::EOleException&) {
        return Obj(paragraphOrRange, "Range");
    }
}

TOleObject DocRange(com::IDispatch* document, std::int32_t s, std::int32_t e) {
    return Call(document, "Range", {TVariant(s), TVariant(e)}).AsDispatch();
}

std::string CurrentErrorText() {
    return ExceptionText(std::current_exception());
}

// The names of a range's bookmarks, in Word's order.
std::vector<std::string> BookmarkNames(com::IDispatch* range) {
    TOleObject marks = Obj(range, "Bookmarks");
    std::vector<std::string> names;
    const std::int32_t n = Count(marks.get());
    // Word collections count from 1. The names are copied out before anything else happens, so
    // callers may delete bookmarks while they walk the list.
    for (std::int32_t i = 1; i <= n; ++i) names.push_back(Str(Item(marks.get(), i).get(), "Name"));
    return names;
}

bool VariableReadable(com::IDispatch* document, const std::string& name) {
    try {
        Get(Item(Obj(document, "Variables").get(), TVariant(name)).get(), "Value");
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// A non-negative decimal that fits 64 bits.
bool ParseCounter(const std::string& text, std::int64_t& value) {
    if (text.empty()) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    // The digit test above already rules out signs and blanks, so what can still fail here is a
    // number too large for 64 bits.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

std::int64_t NextMarkId(com::IDispatch* document, const char* counter, std::string_view prefix,
                        bool withVariable) {
    // Reads the last id from the counter variable, steps past ids already in use and stores the
    // one it settles on. With a counter of "7" and mark 8 already present, it returns 9 and writes
    // "9".
    TOleObject vars = Obj(document, "Variables");
    std::int64_t id = 1;
    try {
        const std::string text = Get(Item(vars.get(), TVariant(counter)).get(), "Value").AsString();
        std::int64_t last = 0;
        // An unreadable counter, or one at the top of the range, restarts the search at 1. The
        // maximum must be caught here because adding 1 to it would overflow.
        if (!ParseCounter(text, last) || last == std::numeric_limits<std::int64_t>::max()) last = 0;
        id = last + 1;
    } catch (const std::exception&) {
        // No counter yet.
    }
    TOleObject marks = Obj(document, "Bookmarks");
    // A counter alone does not prove an id free, so the document is asked as well. Paragraph marks
    // also check for a variable of that name, because ApplyParagraphMarking later adds one and
    // Word refuses to add a name twice. Row marks store no variable.
    const auto taken = [&](std::int64_t n) {
        const std::string name = std::string(prefix) + std::to_string(n);
        if (Call(marks.get(), "Exists", {TVariant(name)}).AsBool()) return true;
        return withVariable && VariableReadable(document, name);
    };
    while (taken(id)) {
        if (id == std::numeric_limits<std::int64_t>::max())
            throw rtl::Exception("No free mark id is left in the document.");
        ++id;
    }
    const std::string value = std::to_string(id);
    // Assigning works only when the counter variable exists; the failure on a first use leads to
    // adding it.
    try {
        Put(Item(vars.get(), TVariant(counter)).get(), "Value", TVariant(value));
    } catch (const std::exception&) {
        Call(vars.get(), "Add", {TVariant(counter), TVariant(value)});
    }
    return id;
}

// Application.ScreenUpdating off for a scope, restored to what it was however the scope
// ends.
class TScreenUpdatingOff {
  public:
    // The old value is read before the switch, so an application that already had updating off
    // stays that way afterwards. If the constructor throws, the destructor does not run.
    explicit TScreenUpdatingOff(com::IDispatch* document) {
        FApp = Obj(document, "Application");
        FSaved = Get(FApp.get(), "ScreenUpdating").AsBool();
        Put(FApp.get(), "ScreenUpdating", TVariant(false));
    }
    ~TScreenUpdatingOff() {
        // A destructor must not let an exception out, least of all while another one is unwinding
        // the stack, so a failed restore is only traced.
        try {
            Put(FApp.get(), "ScreenUpdating", TVariant(FSaved));
        } catch (const std::exception&) {
            TraceMsg("WordParaMarking.UpdateMarkShape");
        }
    }
    TScreenUpdatingOff(const TScreenUpdatingOff&) = delete;
    TScreenUpdatingOff& operator=(const TScreenUpdatingOff&) = delete;

  private:
    TOleObject FApp;
    bool FSaved = true;
};

// The largest size from 9 pt down in half points for which the label fits the width;
// 5 pt when none does. The product length x size x 0.55 is compared exactly (as
// length x size x 55 against width x 100), so a label that fits to the point is not
// shrunk by the rounding of 0.55.
double LabelFontSize(std::size_t length, double width) {
    // For a width of 60, a label of 12 characters gives 12 x 9 x 55 = 5940, not above 6000, and
    // keeps 9 pt. With 15 characters the sizes down to 7.5 are too large (15 x 7.5 x 55 = 6187.5),
    // so the result is 7.
    double size = 9;
    while (size > 5 && static_cast<double>(length) * size * 55 > width * 100) size -= 0.5;
    return size;
}

}  // namespace

// ---- names and texts ----

std::string ParaMarkLabelText(const std::string& markingJSON) {
    if (!ParaMarkShowLabel) return "";
    const std::unique_ptr<rtl::TJSONObject> obj = ParseJsonObject(markingJSON, "paragraph marking");
    std::string suffix;
    const rtl::TJSONArray* rel = JsonGetArray(obj.get(), "rel");
    const std::int32_t n = JsonArrayCount(rel);
    if (n > 0) {
        // With class "X" and rel ["A","B"], the generic display gives "(X-REL)" and the actual one
        // "(X-A,B)". Any other display setting, or an empty list, gives "(X)".
        if (ParaMarkReleaseDisplay == prdGeneric) {
            suffix = "-REL";
        } else if (ParaMarkReleaseDisplay == prdActual) {
            suffix = "-";
            for (std::int32_t i = 0; i < n; ++i) {
                if (i > 0) suffix += ",";
                suffix += JsonArrayStr(rel, i, "");
            }
        }
    }
    return "(" + JsonGetStr(obj.get(), "class", "") + suffix + ")";
}

std::string ParaMarkShapeName(const std::string& name) {
    // The prefix includes its underscore, so a shape name such as SVParaMarkShape_12 does not pass
    // for a bookmark name. Names of other kinds give an empty result.
    if (!HasPrefix(name, ParaPrefix)) return "";
    return std::string(ParaShapePrefix) + name.substr(ParaPrefix.size());
}

std::string RowMarkShapeName(const std::string& name) {
    if (!HasPrefix(name, RowPrefix)) return "";
    return std::string(RowShapePrefix) + name.substr(RowPrefix.size());
}

void ParaMarkLog(const std::string& text) {
    if (ParaMarkLogProc) ParaMarkLogProc(text);
}

// ---- reading marks ----

TOleObject ParagraphStartRange(com::IDispatch* paragraphOrRange) {
    // Narrows a range to its first character, for example 100 to 180 becomes 100 to 101, so that
    // asking for bookmarks there leaves out those lying further inside the paragraph. An empty
    // range is returned unchanged.
    TOleObject r = AsRange(paragraphOrRange);
    const std::int32_t s = Int(r.get(), "Start"), e = Int(r.get(), "End");
    if (s >= e) return r;
    return DocRange(Obj(r.get(), "Document").get(), s, s + 1);
}

bool BookmarkTrulyAtParagraphStart(const std::string& name, com::IDispatch* paragraph) {
    try {
        TOleObject r = AsRange(paragraph);
        TOleObject doc = Obj(r.get(), "Document");
        TOleObject mark = Item(Obj(doc.get(), "Bookmarks").get(), TVariant(name));
        // A bookmark reported for the first character may begin earlier and merely reach into the
        // paragraph, so its own start has to equal the paragraph's. Any failure, such as a
        // bookmark that is gone, counts as no.
        return Int(Obj(mark.get(), "Range").get(), "Start") == Int(r.get(), "Start");
    } catch (const std::exception&) {
        TraceMsg("WordParaMarking.BookmarkTrulyAtParagraphStart");
        return false;
    }
}

std::string FindParaMarkBookmark(com::IDispatch* paragraph) {
    // Returns the first matching bookmark in Word's order. Where several marks may sit on one
    // paragraph, ParaMarkBookmarksAt collects them all.
    TOleObject start = ParagraphStartRange(paragraph);
    for (const std::string& name : BookmarkNames(start.get()))
        if (HasPrefix(name, ParaPrefix) && BookmarkTrulyAtParagraphStart(name, paragraph))
            return name;
    return "";
}

std::vector<std::string> ParaMarkBookmarksAt(com::IDispatch* paragraph) {
    std::vector<std::string> found;
    // Both the whole range and its first character are searched, and names are compared without
    // regard to case so that a bookmark reported by both is listed once. The start test keeps out
    // marks of other paragraphs when the range covers more than one.
    const auto collect = [&](com::IDispatch* range) {
        for (const std::string& name : BookmarkNames(range)) {
            if (!HasPrefix(name, ParaPrefix)) continue;
            bool seen = false;
            for (const std::string& f : found) seen = seen || rtl::SameText(f, name);
            if (!seen && BookmarkTrulyAtParagraphStart(name, paragraph)) found.push_back(name);
        }
    };
    collect(AsRange(paragraph).get());
    collect(ParagraphStartRange(paragraph).get());
    return found;
}

std::string GetDocVariable(com::IDispatch* document, const std::string& name) {
    if (name.empty()) return "";
    try {
        // A variable that is absent and one that cannot be read both give an empty text, which
        // callers treat as "no marking".
        return Get(Item(Obj(document, "Variables").get(), TVariant(name)).get(), "Value")
            .AsString();
    } catch (const std::exception&) {
        return "";
    }
}

std::string ReadParagraphMarking(com::IDispatch* paragraph) {
    // The bookmark's name is also the key of its variable. A bookmark whose variable is missing
    // therefore reads like an unmarked paragraph.
    const std::string name = FindParaMarkBookmark(paragraph);
    if (name.empty()) return "";
    return GetDocVariable(Obj(AsRange(paragraph).get(), "Document").get(), name);
}

std::int64_t NextParaMarkId(com::IDispatch* document) {
    return NextMarkId(document, ParaCounter, ParaPrefix, true);
}

std::int64_t NextRowMarkId(com::IDispatch* document) {
    return NextMarkId(document, RowCounter, RowPrefix, false);
}

// ---- removing marks ----

void DeleteShapeByName(com::IDispatch* document, const std::string& name) {
    TOleObject shapes = Obj(document, "Shapes");
    // Searches from the last shape to the first and deletes only the first match it meets. A shape
    // that cannot be read is passed over so that it does not stop the search.
    for (std::int32_t i = Count(shapes.get()); i >= 1; --i) {
        TOleObject shape;
        std::string shapeName;
        try {
            shape = Item(shapes.get(), i);
            shapeName = Str(shape.get(), "Name");
        } catch (const std::exception&) {
            TraceMsg("WordParaMarking.DeleteShapeByName");
            continue;
        }
        if (shapeName == name) {
            Call(shape.get(), "Delete");
            return;
        }
    }
}

void RemoveMarkByBookmarkName(com::IDispatch* document, const std::string& name) {
    if (name.empty()) return;
    try {
        // The shape goes first, then the bookmark, then the variable, each in its own try block so
        // that one missing part does not keep the others in the document. Names without the
        // paragraph prefix have no shape name to search for.
        if (HasPrefix(name, ParaPrefix)) DeleteShapeByName(document, ParaMarkShapeName(name));
    } catch (const std::exception&) {
        TraceMsg("WordParaMarking.RemoveMarkByBookmarkName #1");
    }
    try {
        Call(Item(Obj(document, "Bookmarks").get(), TVariant(name)).get(), "Delete");
    } catch (const std::exception&) {
        TraceMsg("WordParaMarking.RemoveMarkByBookmarkName #2");
    }
    try {
        Call(Item(Obj(document, "Variables").get(), TVariant(name)).get(), "Delete");
    } catch (const std::exception&) {
        TraceMsg("WordParaMarking.RemoveMarkByBookmarkName #3");
    }
}

void RemoveRowMarkByBookmarkName(com::IDispatch* document, const std::string& name) {
    if (name.empty()) return;
    try {
        // Only shape and bookmark are removed. A row has no variable of its own because its
        // marking is computed from its paragraphs each time.
        DeleteShapeByName(document, RowMarkShapeName(name));
    } catch (const std::exception&) {
        TraceMsg("WordParaMarking.RemoveRowMarkByBookmarkName #1");
    }
    try {
        Call(Item(Obj(document, "Bookmarks").get(), TVariant(name)).get(), "Delete");
    } catch (const std::exception&) {
        TraceMsg("WordParaMarking.RemoveRowMarkByBookmarkName #2");
    }
}

void RemoveParagraphMarks(com::IDispatch* paragraph) {
    // The document is fetched before the loop, and the loop runs over a finished list of names, so
    // deleting bookmarks does not disturb it.
    TOleObject doc = Obj(AsRange(paragraph).get(), "Document");
    for (const std::string& name : ParaMarkBookmarksAt(paragraph))
        RemoveMarkByBookmarkName(doc.get(), name);
}

// ---- tables ----

bool ParagraphTableRow(com::IDispatch* paragraph, TOleObject& table, std::int32_t& rowIndex) {
    // The outputs are filled only once both the table and the row have been read. On false, table
    // is empty and rowIndex keeps the value the caller gave it.
    table = TOleObject();
    try {
        TOleObject r = AsRange(paragraph);
        TOleObject tables = Obj(r.get(), "Tables");
        if (Count(tables.get()) < 1) return false;
        TOleObject first = Item(tables.get(), 1);
        // The row is taken from the first cell the range touches, so a range spanning several rows
        // reports the first of them.
        const std::int32_t row = Int(Item(Obj(r.get(), "Cells").get(), 1).get(), "RowIndex");
        table = first;
        rowIndex = row;
        return true;
    } catch (const std::exception&) {
        table = TOleObject();
        return false;
    }
}

std::string FindRowMarkBookmark(com::IDispatch* rowRange) {
    TOleObject start = ParagraphStartRange(rowRange);
    const std::int32_t rowStart = Int(rowRange, "Start");
    TOleObject doc = Obj(rowRange, "Document");
    TOleObject marks = Obj(doc.get(), "Bookmarks");
    for (const std::string& name : BookmarkNames(start.get())) {
        if (!HasPrefix(name, RowPrefix)) continue;
        TOleObject mark = Item(marks.get(), TVariant(name));
        // The start must match exactly, since the bookmarks found around the row's first character
        // may also include one that begins elsewhere. Unlike the paragraph test, a failure here
        // reaches the caller.
        if (Int(Obj(mark.get(), "Range").get(), "Start") == rowStart) return name;
    }
    return "";
}

std::string RowMarkingJSON(com::IDispatch* row) {
    // Reads the stored marking of each paragraph in each cell and lets the aggregate combine them,
    // using the shared level function. Unmarked paragraphs add nothing. The number passed along
    // restarts at 1 in every cell.
    TMarkingAggregate aggregate(ParaMarkLevelFunc);
    TOleObject cells = Obj(row, "Cells");
    const std::int32_t cellCount = Count(cells.get());
    for (std::int32_t c = 1; c <= cellCount; ++c) {
        TOleObject paragraphs = Obj(Obj(Item(cells.get(), c).get(), "Range").get(), "Paragraphs");
        const std::int32_t n = Count(paragraphs.get());
        for (std::int32_t i = 1; i <= n; ++i) {
            const std::string marking = ReadParagraphMarking(Item(paragraphs.get(), i).get());
            if (!marking.empty()) aggregate.Add(marking, i);
        }
    }
    return aggregate.MarkingJSON();
}

void UpdateRowMark(com::IDispatch* table, std::int32_t rowIndex) {
    TOleObject row = Item(Obj(table, "Rows").get(), rowIndex);
    TOleObject rowRange = Obj(row.get(), "Range");
    TOleObject doc = Obj(rowRange.get(), "Document");
    // The label is anchored at the position right behind the table, outside its cells, while its
    // height on the page is taken from the row's own range.
    const std::int32_t afterTable = Int(Obj(table, "Range").get(), "End");
    TOleObject anchor = DocRange(doc.get(), afterTable, afterTable);
    const std::string marking = RowMarkingJSON(row.get());
    std::string name = FindRowMarkBookmark(rowRange.get());
    // Nothing in the row is marked any more, so label and bookmark go. An empty name, for a row
    // that never had a mark, makes the removal do nothing.
    if (marking.empty()) {
        RemoveRowMarkByBookmarkName(doc.get(), name);
        return;
    }
    // An existing row bookmark is reused, which keeps the shape name stable so that
    // UpdateMarkShape finds and refreshes the old label instead of adding another.
    if (name.empty()) {
        name = std::string(RowPrefix) + std::to_string(NextRowMarkId(doc.get()));
        const std::int32_t s = Int(rowRange.get(), "Start");
        Call(Obj(doc.get(), "Bookmarks").get(), "Add",
             {TVariant(name), TVariant(DocRange(doc.get(), s, s).get())});
    }
    UpdateMarkShape(anchor.get(), RowMarkShapeName(name), marking, rowRange.get());
}

// ---- labels ----

void UpdateMarkShape(com::IDispatch* range, const std::string& shapeName,
                     const std::string& markingJSON, com::IDispatch* rowRange) {
    // Creates or refreshes one label. The range supplies the anchor and the section's page setup;
    // rowRange is null for a paragraph, and for a row it supplies the vertical position. Calling
    // it again with the same shape name reuses the shape, so it also serves as a repair.
    TOleObject doc = Obj(range, "Document");
    const std::string label = ParaMarkLabelText(markingJSON);
    if (label.empty()) {
        DeleteShapeByName(doc.get(), shapeName);
        return;
    }

    TOleObject setup;
    try {
        // Margins and columns can differ between sections, so the section of the range is asked
        // first and the document's setup is the fallback.
        setup = Obj(Item(Obj(range, "Sections").get(), 1).get(), "PageSetup");
    } catch (const std::exception&) {
        setup = Obj(doc.get(), "PageSetup");
    }
    bool multiColumn = false;
    try {
        multiColumn = Count(Obj(setup.get(), "TextColumns").get()) > 1;
    } catch (const std::exception&) {
        TraceMsg("WordParaMarking.UpdateMarkShape #1");
    }

    // A row label stands for its row; in columns a paragraph's own position is needed.
    com::IDispatch* reference = rowRange;
    // In a single column the reference stays null and the label is placed relative to its
    // paragraph, so it moves along with the text. A set reference means a measured, fixed position
    // on the page.
    if (multiColumn && rowRange == nullptr) reference = range;
    const bool rowLabel = rowRange != nullptr;

    double top = 0;
    if (reference != nullptr) {
        try {
            top = Get(reference, "Information", {TVariant(wdVerticalPositionRelativeToPage)})
                      .AsDouble();
        } catch (const std::exception&) {
            // A failed measurement is treated like the negative value Word returns when it cannot
            // tell the position. The function then leaves before touching anything, and an
            // existing label stays where it was.
            top = -1;
        }
        if (top < 0) return;
    }

    const TScreenUpdatingOff screen(doc.get());

    const double leftMargin = Get(setup.get(), "LeftMargin").AsDouble();
    double left = 6;
    // The label fills the left page margin with 6 pt free on either side: a margin of 72 gives a
    // box from 6 to 66, so 60 wide.
    double width = leftMargin - 6 - 6;
    if (multiColumn && !rowLabel) {
        // In the gap before the paragraph's column, when that gap is wide enough.
        try {
            const double x =
                Get(range, "Information", {TVariant(wdHorizontalPositionRelativeToPage)})
                    .AsDouble();
            TOleObject columns = Obj(setup.get(), "TextColumns");
            const std::int32_t n = Count(columns.get());
            const double spacing = Get(columns.get(), "Spacing").AsDouble();
            // Edge is the left side of the column being tested. With a margin of 72, columns of
            // 200 and a spacing of 36, a paragraph at 308 is past the first column (limit 271), so
            // edge moves to 308 and the second column matches. The label then starts at 308 - 36 +
            // 6 = 278 and is 24 wide.
            double edge = leftMargin;
            for (std::int32_t i = 1; i <= n; ++i) {
                const double w = Get(Item(columns.get(), i).get(), "Width").AsDouble();
                if (x < edge + w - 1) {
                    // The first column keeps the page margin worked out above, and so does a later
                    // column whose gap is 22 pt or less.
                    if (i > 1 && x > 0 && spacing > 22) {
                        left = edge - spacing + 6;
                        width = spacing - 12;
                    }
                    break;
                }
                edge += w + spacing;
            }
        } catch (const std::exception&) {
            TraceMsg("WordParaMarking.UpdateMarkShape #2");
        }
    }
    // A narrow margin can leave almost nothing or even a negative width: a left margin of 10 gives
    // -2. The floor also feeds the font size calculation below.
    if (width < 20) width = 20;

    TOleObject shapes = Obj(doc.get(), "Shapes");
    TOleObject shape;
    for (std::int32_t i = Count(shapes.get()); i >= 1 && !shape; --i) {
        try {
            TOleObject s = Item(shapes.get(), i);
            if (Str(s.get(), "Name") == shapeName) shape = s;
        } catch (const std::exception&) {
            TraceMsg("WordParaMarking.UpdateMarkShape #3");
        }
    }
    if (shape && !rowLabel) {
        // A paragraph label stays only while it is anchored in its paragraph.
        bool keep = false;
        try {
            // The paragraph's end position belongs to the next paragraph, hence the half-open
            // test. A label whose anchor has drifted out, or cannot be read, is deleted and made
            // anew; a row label skips this because its anchor lies behind the table.
            const std::int32_t a = Int(Obj(shape.get(), "Anchor").get(), "Start");
            keep = a >= Int(range, "Start") && a < Int(range, "End");
        } catch (const std::exception&) {
            TraceMsg("WordParaMarking.UpdateMarkShape #4");
        }
        if (!keep) {
            Call(shape.get(), "Delete");
            shape = TOleObject();
        }
    }
    if (!shape) {
        shape = Call(shapes.get(), "AddTextbox",
                     {TVariant(msoTextOrientationHorizontal), TVariant(left), TVariant(0.0),
                      TVariant(width), TVariant(14.0), TVariant(range)})
                    .AsDispatch();
        // The name is set at once because it is the only link from the bookmark to its label;
        // later updates, removals and clean-ups all search by it.
        Put(shape.get(), "Name", TVariant(shapeName));
        Put(shape.get(), "LockAnchor", TVariant(true));
    }

    // The reference frame is set before the coordinate, here and for the vertical position below,
    // because Word reads Left and Top relative to the frame in force.
    Put(shape.get(), "RelativeHorizontalPosition", TVariant(wdRelativePage));
    Put(shape.get(), "Left", TVariant(left));
    if (reference != nullptr) {
        Put(shape.get(), "RelativeVerticalPosition", TVariant(wdRelativePage));
        Put(shape.get(), "Top", TVariant(top));
    } else {
        Put(shape.get(), "RelativeVerticalPosition", TVariant(wdRelativeParagraph));
        Put(shape.get(), "Top", TVariant(0.0));
    }
    Put(shape.get(), "Width", TVariant(width));
    Put(shape.get(), "Height", TVariant(14.0));
    Put(Obj(shape.get(), "WrapFormat").get(), "Type", TVariant(wdWrapFront));
    Put(Obj(shape.get(), "Line").get(), "Visible", TVariant(false));
    Put(Obj(shape.get(), "Fill").get(), "Visible", TVariant(false));
    TOleObject frame = Obj(shape.get(), "TextFrame");
    // Wrapping and inner margins are turned off so that the label gets the full width that
    // LabelFontSize reckons with.
    Put(frame.get(), "WordWrap", TVariant(false));
    Put(frame.get(), "MarginLeft", TVariant(0.0));
    Put(frame.get(), "MarginRight", TVariant(0.0));
    Put(frame.get(), "MarginTop", TVariant(0.0));
    Put(frame.get(), "MarginBottom", TVariant(0.0));
    // The length is counted in UTF-16 units, as Word holds text, because the UTF-8 byte count
    // would shrink labels with non-ASCII letters too much.
    const double size = LabelFontSize(rtl::Utf16Length(label), width);
    Put(Obj(frame.get(), "TextRange").get(), "Text", TVariant(label));
    // The font is fetched after the text is in place, so size and colour apply to the new text.
    TOleObject font = Obj(Obj(frame.get(), "TextRange").get(), "Font");
    Put(font.get(), "Size", TVariant(size));
    Put(font.get(), "Color", TVariant(wdColorAutomatic));
}

// ---- paragraph commands ----

bool ApplyParagraphMarking(com::IDispatch* paragraph, const std::string& markingJSON) {
    try {
        TOleObject range = AsRange(paragraph);
        TOleObject doc = Obj(range.get(), "Document");
        // One bookmark is reused and just gets a new variable value. With none, a new mark is
        // made; with several, it is unclear which one counts, so all are removed first and a
        // single new one replaces them.
        const std::vector<std::string> names = ParaMarkBookmarksAt(paragraph);
        std::string name;
        if (names.size() == 1) {
            name = names.front();
            TOleObject vars = Obj(doc.get(), "Variables");
            try {
                Put(Item(vars.get(), TVariant(name)).get(), "Value", TVariant(markingJSON));
            } catch (const std::exception&) {
                Call(vars.get(), "Add", {TVariant(name), TVariant(markingJSON)});
            }
        } else {
            if (names.size() > 1) RemoveParagraphMarks(paragraph);
            name = std::string(ParaPrefix) + std::to_string(NextParaMarkId(doc.get()));
            // The bookmark is collapsed at the paragraph's start, which is the place
            // BookmarkTrulyAtParagraphStart compares against.
            const std::int32_t s = Int(range.get(), "Start");
            Call(Obj(doc.get(), "Bookmarks").get(), "Add",
                 {TVariant(name), TVariant(DocRange(doc.get(), s, s).get())});
            Call(Obj(doc.get(), "Variables").get(), "Add", {TVariant(name), TVariant(markingJSON)});
        }
        const std::string shapeName = ParaMarkShapeName(name);
        TOleObject table;
        std::int32_t rowIndex = 0;
        // The variable has to be written before this point, because UpdateRowMark reads the
        // markings back from the document. The paragraph's own shape is deleted in case it was
        // labelled before it became part of a table.
        if (ParagraphTableRow(paragraph, table, rowIndex)) {
            // In a table the row's label shows the paragraph.
            DeleteShapeByName(doc.get(), shapeName);
            UpdateRowMark(table.get(), rowIndex);
        } else {
            UpdateMarkShape(range.get(), shapeName, markingJSON, nullptr);
        }
        return true;
    } catch (...) {
        // Failures are logged and reported as false instead of being thrown. Steps that had
        // already succeeded are not undone.
        ParaMarkLog("ERROR - ApplyParagraphMarking: could not apply marking to a paragraph: " +
                    CurrentErrorText());
        return false;
    }
}

bool ClearParagraphMarking(com::IDispatch* paragraph) {
    try {
        TOleObject table;
        std::int32_t rowIndex = 0;
        // The row is looked up before the marks go, and its label is refreshed only afterwards, so
        // that the aggregate no longer counts this paragraph.
        const bool inTable = ParagraphTableRow(paragraph, table, rowIndex);
        RemoveParagraphMarks(paragraph);
        if (inTable) UpdateRowMark(table.get(), rowIndex);
        return true;
    } catch (...) {
        ParaMarkLog("ERROR - ClearParagraphMarking: could not clear marking from a paragraph: " +
                    CurrentErrorText());
        return false;
    }
}

bool ParagraphHasText(com::IDispatch* paragraph) {
    TOleObject r = AsRange(paragraph);
    const std::int32_t s = Int(r.get(), "Start"), e = Int(r.get(), "End");
    // The last position holds the paragraph mark and is left out. An empty paragraph from 100 to
    // 101 fails the test at once, and one holding only blanks is caught by the trim.
    if (!(s < e - 1)) return false;
    TOleObject body = DocRange(Obj(r.get(), "Document").get(), s, e - 1);
    return !rtl::Trim(Str(body.get(), "Text")).empty();
}

void SetParagraphHighlight(com::IDispatch* paragraph, bool on) {
    TOleObject r = AsRange(paragraph);
    const std::int32_t s = Int(r.get(), "Start"), e = Int(r.get(), "End");
    if (!(s < e - 1)) return;
    TOleObject body = DocRange(Obj(r.get(), "Document").get(), s, e - 1);
    // Switching on replaces whatever highlight is there. Switching off clears only text that is
    // yellow throughout, so other colours, and mixed highlighting, for which Word reports an
    // undefined value, stay as they are.
    if (on)
        Put(body.get(), "HighlightColorIndex", TVariant(wdYellow));
    else if (Int(body.get(), "HighlightColorIndex") == wdYellow)
        Put(body.get(), "HighlightColorIndex", TVariant(wdNoHighlight));
}

// ---- clean-ups ----

std::int32_t RemoveOrphanedMarkShapes(com::IDispatch* document, std::int32_t page) {
    std::int32_t removed = 0;
    TOleObject shapes = Obj(document, "Shapes");
    TOleObject marks = Obj(document, "Bookmarks");
    TOleObject vars = Obj(document, "Variables");
    // Walks backwards because deleting a shape moves the later ones down by one index; going
    // forwards would skip the next shape.
    for (std::int32_t i = Count(shapes.get()); i >= 1; --i) {
        TOleObject shape;
        std::string shapeName;
        try {
            shape = Item(shapes.get(), i);
            shapeName = Str(shape.get(), "Name");
        } catch (const std::exception&) {
            TraceMsg("WordParaMarking.RemoveOrphanedMarkShapes");
            continue;
        }
        // Rebuilds the bookmark name from the shape name, the reverse of ParaMarkShapeName and
        // RowMarkShapeName. Shapes with other names are left alone.
        std::string name;
        bool row = false;
        if (HasPrefix(shapeName, ParaShapePrefix)) {
            name = std::string(ParaPrefix) + shapeName.substr(ParaShapePrefix.size());
        } else if (HasPrefix(shapeName, RowShapePrefix)) {
            name = std::string(RowPrefix) + shapeName.substr(RowShapePrefix.size());
            row = true;
        } else {
            continue;
        }
        // A page of 0 or less means the whole document. Row labels are checked whatever the page,
        // since their anchor sits behind the table, possibly on a later page than the row. A
        // paragraph label whose page cannot be read is skipped.
        if (page > 0 && !row) {
            bool onPage = false;
            try {
                onPage = Get(Obj(shape.get(), "Anchor").get(), "Information",
                             {TVariant(wdActiveEndPageNumber)})
                             .AsInteger() == page;
            } catch (const std::exception&) {
            }
            if (!onPage) continue;
        }
        TOleObject mark;
        try {
            mark = Item(marks.get(), TVariant(name));
        } catch (const std::exception&) {
        }
        // A row mark is valid while its bookmark still lies in a table, a paragraph mark while its
        // bookmark still opens a paragraph. A missing bookmark or a failed check makes the shape
        // an orphan.
        bool valid = false;
        if (mark) {
            try {
                TOleObject r = Obj(mark.get(), "Range");
                if (row) {
                    valid = Count(Obj(r.get(), "Tables").get()) > 0;
                } else {
                    TOleObject first = Item(Obj(r.get(), "Paragraphs").get(), 1);
                    valid = Int(r.get(), "Start") == Int(Obj(first.get(), "Range").get(), "Start");
                }
            } catch (const std::exception&) {
                valid = false;
            }
        }
        if (valid) continue;
        if (mark) {
            try {
                // For a row mark there is normally no variable of this name, so this step fails,
                // is traced and the clean-up goes on.
                Call(Item(vars.get(), TVariant(name)).get(), "Delete");
            } catch (const std::exception&) {
                TraceMsg("WordParaMarking.RemoveOrphanedMarkShapes #1");
            }
            try {
                Call(mark.get(), "Delete");
            } catch (const std::exception&) {
                TraceMsg("WordParaMarking.RemoveOrphanedMarkShapes #2");
            }
        }
        try {
            Call(shape.get(), "Delete");
            // Only shapes that were really deleted are counted, not bookmarks or variables.
            ++removed;
        } catch (const std::exception&) {
            TraceMsg("WordParaMarking.RemoveOrphanedMarkShapes #3");
        }
    }
    return removed;
}

std::int32_t RemoveObsoleteV1ParaMarkControls(com::IDispatch* document, std::int32_t page) {
    std::int32_t removed = 0;
    TOleObject controls = Obj(document, "ContentControls");
    for (std::int32_t i = Count(controls.get()); i >= 1; --i) {
        try {
            TOleObject control = Item(controls.get(), i);
            if (Str(control.get(), "Title") != V1Title) continue;
            if (page > 0 && Get(Obj(control.get(), "Range").get(), "Information",
                                {TVariant(wdActiveEndPageNumber)})
                                    .AsInteger() != page)
                continue;
            // Both locks must come off first, as Word refuses to delete a locked control or its
            // contents. The argument true removes the text along with the control.
            Put(control.get(), "LockContents", TVariant(false));
            Put(control.get(), "LockContentControl", TVariant(false));
            Call(control.get(), "Delete", {TVariant(true)});
            ++removed;
        } catch (const std::exception&) {
            TraceMsg("WordParaMarking.RemoveObsoleteV1ParaMarkControls");
        }
    }
    return removed;
}

std::int32_t RemoveDuplicateMarkShapes(com::IDispatch* document) {
    std::int32_t removed = 0;
    std::vector<std::string> seen;
    TOleObject shapes = Obj(document, "Shapes");
    for (std::int32_t i = Count(shapes.get()); i >= 1; --i) {
        try {
            TOleObject shape = Item(shapes.get(), i);
            const std::string name = Str(shape.get(), "Name");
            if (!HasPrefix(name, ParaShapePrefix) && !HasPrefix(name, RowShapePrefix)) continue;
            bool known = false;
            // The walk starts at the end, so of two shapes with one name at indexes 2 and 5 the
            // one at 5 stays. That is also the one DeleteShapeByName and UpdateMarkShape reach
            // first.
            for (const std::string& s : seen) known = known || rtl::SameText(s, name);
            if (!known) {
                seen.push_back(name);
                continue;
            }
            Call(shape.get(), "Delete");
            ++removed;
        } catch (const std::exception&) {
            TraceMsg("WordParaMarking.RemoveDuplicateMarkShapes");
        }
    }
    return removed;
}

TOleObject GetPageRange(com::IDispatch* document, std::int32_t page) {
    const auto pageStart = [&](std::int32_t n) {
        return Int(
            Call(document, "GoTo", {TVariant(1), TVariant(1), TVariant(n)}).AsDispatch().get(),
            "Start");
    };
    std::int32_t start = 0;
    try {
        start = pageStart(page);
    } catch (const std::exception&) {
        ParaMarkLog("ERROR - GetPageRange: could not locate page " + std::to_string(page));
        // An empty range at the document's start stands for a page that could not be found, so the
        // caller still gets a range object.
        return DocRange(document, 0, 0);
    }
    // If the next page cannot be located, -1 remains and the test below takes the document's end.
    // With page starts at 1000 and 2100, the earlier page gives 1000 to 2100; for the last page
    // the next start comes back as 2100 again, so its end becomes the end of the content.
    std::int32_t end = -1;
    try {
        end = pageStart(page + 1);
    } catch (const std::exception&) {
        TraceMsg("WordParaMarking.GetPageRange");
    }
    // Word answers a page past the last with the last page again.
    if (start >= end) end = Int(Obj(document, "Content").get(), "End");
    return DocRange(document, start, end);
}

}  // namespace sorvane
