// The Word document: its members, variables, window and selection, and Word's save,
// close, print and export commands.

#include <algorithm>

#include "platform/com/LateBound.h"
#include "platform/om/common/PdfWriter.h"
#include "platform/om/word/WordLayout.h"
#include "platform/om/common/CompoundFile.h"
#include "platform/om/word/WordObjects.h"
#include "platform/om/word/WordOoxml.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Files.h"
#include "platform/win/FileInUse.h"

namespace om::word {

// These three return a ready TVariant, so the Members table below passes their result straight on
// instead of wrapping it with Obj.
com::TVariant NewStoryParagraphs(TWordDocument& doc);
com::TVariant NewDocumentSections(TWordDocument& doc);
com::TVariant NewStoryContentControls(TWordDocument& doc);

namespace {

using com::TVariant;
using TMk = TMemberKind;

// Upcasts to IDispatch before wrapping, so that a caller gets an object variant whatever the
// concrete class is. The overload below takes raw pointers for the same purpose.
template <class T>
TVariant Obj(const com::TComPtr<T>& p) {
    return TVariant(static_cast<com::IDispatch*>(p.get()));
}

TVariant Obj(com::IDispatch* p) {
    return TVariant(p);
}

// ---- variables -----------------------------------------------------------------------

class TWordVariable : public TOmObject<TWordVariable> {
  public:
    // Holds the variable's name rather than a pointer or index to its entry, because adding and
    // deleting variables moves the entries of the document's list. The name is looked up again on
    // each access through Entry.
    TWordVariable(TWordDocument& doc, std::string name) : FDoc(&doc), FName(std::move(name)) {}
    static constexpr std::string_view ClassName = "Variable";
    static constexpr std::string_view DefaultMember = "Value";
    bool IsDeleted() const { return FDoc->IsDeleted(); }

    // A variable that does not exist answers like a deleted object, as Word's does.
    std::pair<std::string, std::string>& Entry() const {
        // The lookup ignores case, so an object made for "TITLE" finds an entry stored as "Title",
        // and its Name member then answers "Title". The returned reference is valid only until the
        // list next changes, so use it at once and don't keep it.
        auto* v = FDoc->FindVariable(FName);
        if (!v) RaiseDeleted();
        return *v;
    }

    static const TMemberTable<TWordVariable>& Members() {
        // A row gives the member's name, its kind, the fewest and the most arguments it takes, its
        // reader or body, and its writer. An empty writer leaves a property read-only.
        static const TMemberTable<TWordVariable> table = {
            {"Name",
             TMk::mkProperty,
             0,
             0,
             [](auto& o, auto&) { return TVariant(o.Entry().first); },
             {}},
            {"Value", TMk::mkProperty, 0, 0,
             [](auto& o, auto&) { return TVariant(o.Entry().second); },
             [](auto& o, auto&, const TVariant& v) {
                 // Entry raises for a variable that is gone, so in that case nothing is stored and
                 // the document isn't marked as changed.
                 o.Entry().second = v.AsString();
                 o.FDoc->NoteChanged();
             }},
            {"Delete",
             TMk::mkMethod,
             0,
             0,
             [](auto& o, auto&) {
                 // Called only for its check: deleting a variable that is already gone raises
                 // here, where erase_if alone would silently remove nothing and still report a
                 // change.
                 o.Entry();
                 std::erase_if(o.FDoc->Variables(),
                               [&](const auto& e) { return SameName(e.first, o.FName); });
                 o.FDoc->NoteChanged();
                 return TVariant();
             },
             {}},
        };
        return table;
    }

  private:
    com::TComPtr<TWordDocument> FDoc;
    std::string FName;
};

class TWordVariables : public TOmObject<TWordVariables> {
  public:
    // The collection stores nothing of its own. It reads and edits the document's list directly,
    // so two collection objects of one document show the same variables.
    explicit TWordVariables(TWordDocument& doc) : FDoc(&doc) {}
    static constexpr std::string_view ClassName = "Variables";
    static constexpr std::string_view DefaultMember = "Item";
    bool IsDeleted() const { return FDoc->IsDeleted(); }

    static const TMemberTable<TWordVariables>& Members() {
        static const TMemberTable<TWordVariables> table = {
            {"Count",
             TMk::mkProperty,
             0,
             0,
             [](auto& o, auto&) {
                 return TVariant(static_cast<std::int32_t>(o.FDoc->Variables().size()));
             },
             {}},
            {"Item",
             TMk::mkMethod,
             1,
             1,
             [](auto& o, const TArgs& a) {
                 // A string selects by name and anything else by a 1-based position. The VT_BYREF
                 // bit is masked off so that a string variable passed by reference still counts as
                 // a name. The string "2" is therefore a name, not the second entry.
                 const TVariant key = a.Value(0);
                 std::string name;
                 if ((key.Type() & ~com::VT_BYREF) == com::VT_BSTR) {
                     // A name is not checked here. An unknown one still yields an object, and that
                     // object raises when its members are used.
                     name = key.AsString();
                 } else {
                     const std::int32_t i = key.AsInteger();
                     auto& vars = o.FDoc->Variables();
                     // Positions run from 1 to the count: with three variables, 3 reads vars[2],
                     // while 0 and 4 raise. The range test has to come before the cast to size_t,
                     // which would turn a negative number into a huge index.
                     if (i < 1 || i > static_cast<std::int32_t>(vars.size())) RaiseNoMember();
                     name = vars[static_cast<std::size_t>(i - 1)].first;
                 }
                 return Obj(com::MakeComObject<TWordVariable>(*o.FDoc, name));
             },
             {}},
            {"Add",
             TMk::mkMethod,
             1,
             2,
             [](auto& o, const TArgs& a) {
                 const std::string name = a.Str(0);
                 if (name.empty()) throw EOmError("A variable needs a name.");
                 // FindVariable ignores case, so adding "title" fails when "Title" exists. This
                 // check keeps names unique, which the lookup by name in TWordVariable depends on.
                 if (o.FDoc->FindVariable(name))
                     throw EOmError("A variable named \"" + name + "\" already exists.");
                 // The value may be omitted and is then the empty string.
                 o.FDoc->Variables().emplace_back(name, a.Str(1, ""));
                 o.FDoc->NoteChanged();
                 return Obj(com::MakeComObject<TWordVariable>(*o.FDoc, name));
             },
             {}},
        };
        return table;
    }

  private:
    com::TComPtr<TWordDocument> FDoc;
};

class TWordWindows : public TOmObject<TWordWindows> {
  public:
    // A document has exactly one window here, so Count is fixed at 1 and Item accepts only 1.
    explicit TWordWindows(TWordDocument& doc) : FDoc(&doc) {}
    static constexpr std::string_view ClassName = "Windows";
    static constexpr std::string_view DefaultMember = "Item";
    bool IsDeleted() const { return FDoc->IsDeleted(); }

    static const TMemberTable<TWordWindows>& Members() {
        static const TMemberTable<TWordWindows> table = {
            {"Count", TMk::mkProperty, 0, 0, [](auto&, auto&) { return TVariant(1); }, {}},
            {"Item",
             TMk::mkMethod,
             1,
             1,
             [](auto& o, const TArgs& a) {
                 if (a.Int(0) != 1) RaiseNoMember();
                 return Obj(static_cast<com::IDispatch*>(&o.FDoc->Window()));
             },
             {}},
        };
        return table;
    }

  private:
    com::TComPtr<TWordDocument> FDoc;
};

// ExportAsFixedFormat's arguments in call order and the values the export supports
// (empty: any value).
const TExportArg ExportArgs[] = {
    {"OutputFileName"},
    {"ExportFormat", {17}},
    {"OpenAfterExport", {0}},
    {"OptimizeFor", {0}},
    {"Range", {0}},
    {"From"},
    {"To"},
    {"Item", {0}},
    {"IncludeDocProps"},
    {"KeepIRM"},
    {"CreateBookmarks", {0}},
    {"DocStructureTags"},
    {"BitmapMissingFonts"},
    {"UseISO19005_1", {0}},
    {"FixedFormatExtClassPtr", {}, TExportGiven::egNothing},
};
// CheckExportArgs reads the call against this table by position, so the order of the rows matters.
// ExportAsFixedFormat also picks IncludeDocProps by its index 8. Adding or moving a row means
// adjusting that index and the argument limit of 15 in the Members table.
const TExportSignature ExportSignature{ExportArgs, 0, 1, 1};

}  // namespace

// ---- window and selection -------------------------------------------------------------

TWordSelection::TWordSelection(TWordWindow& window) : Window(&window) {}

// The window clears the Window pointer when it detaches. A selection that a caller still holds
// then answers as deleted instead of reaching into a window that is gone.
bool TWordSelection::IsDeleted() const {
    return Window == nullptr || Window->IsDeleted();
}

const TMemberTable<TWordSelection>& TWordSelection::Members() {
    static const TMemberTable<TWordSelection> table = {
        {"Range",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) {
             TWordWindow& w = *o.Window;
             // The range is built from the present positions as plain numbers. Moving the
             // selection afterwards does not move a range that was handed out earlier.
             return Obj(NewRange(*w.Document(), w.SelStory, w.SelStart->Pos(), w.SelEnd->Pos()));
         },
         {}},
        {"Start",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) { return TVariant(o.Window->SelStart->Pos()); },
         {}},
        {"End",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) { return TVariant(o.Window->SelEnd->Pos()); },
         {}},
        {"Document",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) { return Obj(static_cast<com::IDispatch*>(o.Window->Document())); },
         {}},
        {"Information",
         TMk::mkProperty,
         1,
         1,
         [](auto& o, const TArgs& a) {
             // Information is answered by a temporary range over the selection, so the selection
             // and ranges share one implementation of it.
             TWordWindow& w = *o.Window;
             return NewRange(*w.Document(), w.SelStory, w.SelStart->Pos(), w.SelEnd->Pos())
                 ->Information(a.Int(0));
         },
         {}},
        {"Paragraphs",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) { return com::DispGet(o.Current().get(), "Paragraphs"); },
         {}},
        // Formatting of what the selection covers now (at a caret: what typing takes).
        {"ParagraphFormat",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) { return com::DispGet(o.Current().get(), "ParagraphFormat"); },
         {}},
        {"Font",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) { return com::DispGet(o.Current().get(), "Font"); },
         {}},
        {"Find", TMk::mkProperty, 0, 0, [](auto& o, auto&) { return NewSelectionFind(o); }, {}},
        {"SetRange",
         TMk::mkMethod,
         2,
         2,
         [](auto& o, const TArgs& a) {
             // Reversed or oversized bounds are not rejected. SetBounds pulls them into the story.
             o.SetBounds(a.Int(0), a.Int(1));
             return TVariant();
         },
         {}},
        {"Collapse",
         TMk::mkMethod,
         0,
         1,
         [](auto& o, const TArgs& a) {
             // 1 (start) is Word's default; 0 is the end.
             const std::int32_t p = a.Int(0, 1) == 0 ? o.Window->SelEnd->Pos()
                                                     : o.Window->SelStart->Pos();
             // Setting both ends to one position makes a caret. At the very end of the story
             // SetBounds moves it back by one, in front of the last paragraph mark.
             o.SetBounds(p, p);
             return TVariant();
         },
         {}},
        // Move(Unit, Count): by the story (6) only; -1 to its start, 1 to its end.
        {"Move",
         TMk::mkMethod,
         0,
         2,
         [](auto& o, const TArgs& a) {
             if (a.Int(0, 1) != 6) throw EOmError("Only moves by the story are supported.");
             // Only the sign of the count matters, since one step by the story already reaches its
             // start or end: 5 acts like 1.
             const std::int32_t count = a.Int(1, 1);
             const std::int32_t before = o.Window->SelStart->Pos();
             const std::int32_t p = count < 0 ? 0 : o.Window->SelStory->Length();
             // A count of zero leaves the selection as it is, even when it covers text. This
             // return must stay ahead of SetBounds, which would collapse it.
             if (count == 0) return TVariant(0);
             o.SetBounds(p, p);
             // The result comes from where the start really landed, after SetBounds has adjusted
             // it. In a story of length 10 with the caret at 9, moving to the end asks for 10,
             // lands on 9 again and returns 0.
             return TVariant(o.Window->SelStart->Pos() == before ? 0 : (count < 0 ? -1 : 1));
         },
         {}},
        // MoveDown(Unit, Count, Extend): by paragraphs (4); the end goes to the start of
        // the Count-th paragraph below it, or to the story's end. Extend 1 keeps the
        // start, 0 moves the caret.
        {"MoveDown",
         TMk::mkMethod,
         0,
         3,
         [](auto& o, const TArgs& a) {
             if (a.Int(0, 4) != 4) throw EOmError("Only moves by paragraphs are supported.");
             const std::int32_t count = a.Int(1, 1);
             if (count < 0) throw EOmError("Value out of range.");
             const TStory& story = *o.Window->SelStory;
             // Counting starts from the paragraph that holds the selection's end, not its start,
             // so repeated extending calls keep growing the selection downwards.
             const std::int32_t from = story.ParagraphAt(o.Window->SelEnd->Pos());
             const std::int32_t last = story.ParagraphCount() - 1;
             const std::int32_t target = from + count;
             const std::int32_t end =
                 target <= last ? story.ParagraphStart(target) : story.Length();
             // The number of steps really made, where reaching the story's end counts as one step
             // past the last paragraph. With five paragraphs and the end in the fourth (from 3,
             // last 4), a count of 1 goes to the start of the fifth and returns 1. A count of 3
             // gives target 6, so the end goes to the story's length and the result is min(3, 2) =
             // 2.
             const std::int32_t moved = std::min(count, last + 1 - from);
             if (a.Int(2, 0) == 1)
                 o.SetBounds(o.Window->SelStart->Pos(), end);
             else
                 o.SetBounds(end, end);
             return TVariant(moved);
         },
         {}},
    };
    return table;
}

// Builds a new range over the present bounds on each call. Paragraphs, ParagraphFormat and Font
// are then read from it by name, so the selection needs no formatting code of its own.
com::TComPtr<TWordRange> TWordSelection::Current() const {
    TWordWindow& w = *Window;
    return NewRange(*w.Document(), w.SelStory, w.SelStart->Pos(), w.SelEnd->Pos());
}

void TWordSelection::SetBounds(std::int32_t s, std::int32_t e) {
    // As a range's: inside the story, and no caret after its last paragraph mark.
    const std::int32_t len = Window->SelStory->Length();
    // The start is clamped first because it is the lower limit for the end. In a story of length
    // 10, bounds 7 and 3 become a caret at 7, and 20 and 20 become first 10 and 10, then a caret
    // at 9.
    s = std::clamp(s, 0, len);
    e = std::clamp(e, s, len);
    if (s == e && s == len) s = e = len - 1;
    Window->SelStart->Set(s);
    Window->SelEnd->Set(e);
}

// The bounds live in the window, while the selection object only reads and sets them through its
// pointer back. The story must be assigned before the two positions, which are created on it. The
// document's main story therefore has to exist before its window is made.
TWordWindow::TWordWindow(TWordDocument& doc) : FDoc(&doc) {
    SelStory = doc.MainStory();
    SelStart = std::make_unique<TLivePos>(*SelStory, 0);
    SelEnd = std::make_unique<TLivePos>(*SelStory, 0);
    Selection = com::MakeComObject<TWordSelection>(*this);
}

TWordWindow::~TWordWindow() {
    Detach();
}

// Cuts the window off from its document. Closing, the document's destructor and the window's own
// destructor all call it, so the test of FDoc makes a second call do nothing.
void TWordWindow::Detach() {
    if (!FDoc) return;
    // The title is withdrawn while FDoc is still set. Clearing FVisible first makes RefreshTitle
    // compute an empty title and so remove the published one.
    FVisible = false;
    RefreshTitle();
    // The selection may outlive this window in a caller's hands, so its pointer back is cleared
    // here.
    if (Selection) Selection->Window = nullptr;
    SelStart.reset();
    SelEnd.reset();
    FDoc = nullptr;
}

std::string TWordWindow::Caption() const {
    return FDoc ? FDoc->Name() + " - Word" : std::string();
}

void TWordWindow::SetVisible(bool visible) {
    FVisible = visible;
    RefreshTitle();
}

// Brings the shared list of visible window titles in line with this window. Call it after anything
// that affects the title: visibility, the document's name, or its link to the window. A window is
// listed only while it and the application are both visible and its document belongs to Documents.
void TWordWindow::RefreshTitle() {
    const bool shown = FDoc && FVisible && FDoc->App().Visible && FDoc->InDocuments();
    const std::string title = shown ? Caption() : std::string();
    if (title == FPublishedTitle) return;
    std::vector<std::string> titles = win::VisibleWindowTitles();
    if (!FPublishedTitle.empty()) {
        // Removes one entry equal to the title published last, not the current caption: after
        // "A.docx" is saved as "B.docx", it is "A.docx - Word" that has to go. Only the first
        // match is erased, so another window with the same title keeps its entry.
        const auto it = std::find(titles.begin(), titles.end(), FPublishedTitle);
        if (it != titles.end()) titles.erase(it);
    }
    if (!title.empty()) titles.push_back(title);
    win::SetVisibleWindowTitlesForTests(std::move(titles));
    FPublishedTitle = title;
}

const TMemberTable<TWordWindow>& TWordWindow::Members() {
    static const TMemberTable<TWordWindow> table = {
        {"Visible", TMk::mkProperty, 0, 0, [](auto& o, auto&) { return TVariant(o.Visible()); },
         [](auto& o, auto&, const TVariant& v) { o.SetVisible(v.AsBool()); }},
        {"Caption",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) { return TVariant(o.Caption()); },
         {}},
        {"Document",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) { return Obj(static_cast<com::IDispatch*>(o.Document())); },
         {}},
        {"Selection", TMk::mkProperty, 0, 0, [](auto& o, auto&) { return Obj(o.Selection); }, {}},
        {"Activate",
         TMk::mkMethod,
         0,
         0,
         [](auto& o, auto&) {
             // Activating the window makes its document the application's active one. The window
             // keeps no active state itself.
             o.Document()->Activate();
             return TVariant();
         },
         {}},
    };
    return table;
}

// ---- document ------------------------------------------------------------------------

TWordDocument::TWordDocument(TWordApplication& app, bool inDocuments)
    : FApp(&app),
      FInDocuments(inDocuments),
      FState(std::make_shared<TDocumentState>()),
      FMain(std::make_shared<TStory>(true)),
      FProps(std::make_shared<TPropertyStore>()),
      FXml(std::make_shared<TCustomXmlStore>()) {
    // The property and custom XML collections receive this shared state instead of the document,
    // so this callback is the way for them to mark the document as changed.
    FState->Changed = [this] { NoteChanged(); };
    Adopt(FMain);
    // Only the main story gets these extra hooks, so only its breaks create and remove sections.
    // Header and footer stories have just the common hooks from Adopt.
    FMain->OnBreaksChanged = [this](const TBreakChange& c) { OnBreaksChanged(c); };
    FMain->OnBeforeReplace = [this](std::int32_t s, std::int32_t e, std::u16string_view text) {
        BeforeMainReplace(s, e, text);
    };
    FMain->OnReplaced = [this] { AfterMainReplace(); };
    // There is at least one section from the start. Each of its header and footer slots owns a
    // story, which gives the backward search in HeaderFooterStory a place to end.
    FSections.emplace_back();
    for (auto* slots : {&FSections[0].Headers, &FSections[0].Footers})
        for (auto& slot : *slots) {
            slot.Story = std::make_shared<TStory>(false);
            Adopt(slot.Story);
        }
    // Made last, because the window's constructor places its selection in the main story.
    FWindow = com::MakeComObject<TWordWindow>(*this);
}

// A caller may still hold the window or shapes, so they are detached from the document before it
// goes away.
TWordDocument::~TWordDocument() {
    FHold.Release();
    if (FWindow) FWindow->Detach();
    DetachShapes();
}

// Connects a story to this document: edits are refused while the document is protected, and
// completed edits mark it as changed. Every story the document creates must pass through here,
// including the copies made when a header is unlinked.
void TWordDocument::Adopt(const std::shared_ptr<TStory>& story) {
    // The callbacks capture a plain pointer. They are stored in the story itself, so capturing the
    // shared_ptr would make the story keep itself alive forever.
    TStory* raw = story.get();
    story->OnChanged = [this, raw] {
        // Only the main story takes room on the pages.
        if (raw == FMain.get()) LayoutChanged();
        NoteChanged();
    };
    story->OnBeforeChange = [this, raw](std::int32_t s, std::int32_t e, std::u16string_view) {
        // The check runs before the edit and throws, so a refused edit leaves the text as it was.
        // -1 is the value for an unprotected document.
        if (Protection != -1)
            throw EOmError(
                "This method or property is not available because the document is locked for "
                "editing.");
        if (raw == FMain.get()) CheckFailWrites(s, e);
    };
}

// Makes writes to a chosen stretch of a chosen document fail with a given text. With a stretch
// from 10 to 20, an insertion at 10 or a replacement of 5 to 10 fails, because touching the start
// counts, while an insertion at 20 passes.
void TWordDocument::CheckFailWrites(std::int32_t s, std::int32_t e) const {
    const auto& fail = FApp->FailWrites;
    if (fail && fail->Document == FullName() && s < fail->End && e >= fail->Start)
        throw EOmError(fail->Text);
}

// The common end of every reported change. Besides clearing the saved flag, it records on the
// application that a change was made while screen updating or revision tracking was on, with one
// entry per change and setting.
void TWordDocument::NoteChanged() {
    FSaved = false;
    if (FApp->ScreenUpdating) FApp->ChangesReported.emplace_back("ScreenUpdating");
    if (FTrackRevisions) FApp->ChangesReported.emplace_back("TrackRevisions");
}

// Keeps the section list in step with the section breaks of the main story. Removals are handled
// before insertions, so a replacement that does both first joins the old sections and then splits
// the result.
void TWordDocument::OnBreaksChanged(const TBreakChange& change) {
    // The number of breaks before the change is also the index of the section it lies in: after
    // two breaks comes FSections[2]. The limit keeps the index on an existing section.
    const auto at = static_cast<std::size_t>(std::min<std::int32_t>(
        change.BreaksBefore, static_cast<std::int32_t>(FSections.size()) - 1));
    // A deleted break joins its section to the next one, whose settings stay; what the
    // next one showed through a link it keeps showing.
    for (std::int32_t i = 0; i < change.Removed && at + 1 < FSections.size(); ++i) {
        // With sections A, B and C, deleting the first break gives index 0. A is erased and B
        // moves into its place with its own page setup. The same index then serves for the next
        // removed break.
        TSectionData& gone = FSections[at];
        TSectionData& next = FSections[at + 1];
        for (std::size_t k = 0; k < 3; ++k) {
            // A linked slot owns no story, so it takes over the slot of the vanishing section
            // before that is erased. If that slot is itself linked, the copy stays linked and
            // resolves further back.
            if (next.Headers[k].Linked) next.Headers[k] = gone.Headers[k];
            if (next.Footers[k].Linked) next.Footers[k] = gone.Footers[k];
        }
        FSections.erase(FSections.begin() + static_cast<std::ptrdiff_t>(at));
    }
    for (std::int32_t i = 0; i < change.Inserted; ++i) {
        TSectionData added;
        // A new section starts with the page of the one it splits.
        added.Setup = FSections[at].Setup;
        // Linked slots make the new section show the headers and footers of the section it was
        // split from, without copying any story.
        for (auto* slots : {&added.Headers, &added.Footers})
            for (auto& slot : *slots) slot.Linked = true;
        FSections.insert(FSections.begin() + static_cast<std::ptrdiff_t>(at) + 1, std::move(added));
    }
}

// Finds the story a header or footer slot shows. Section and kind both count from 1. Linked slots
// are followed backwards: if section 3 and section 2 are linked, the story of section 1 is
// returned, so editing it changes all three.
std::shared_ptr<TStory> TWordDocument::HeaderFooterStory(std::int32_t section, std::int32_t kind,
                                                         bool header) const {
    if (section < 1 || section > static_cast<std::int32_t>(FSections.size()) || kind < 1 ||
        kind > 3)
        RaiseNoMember();
    for (std::int32_t i = section; i >= 1; --i) {
        const TSectionData& s = FSections[static_cast<std::size_t>(i - 1)];
        const THeaderFooterSlot& slot =
            (header ? s.Headers : s.Footers)[static_cast<std::size_t>(kind - 1)];
        if ((!slot.Linked || i == 1) && slot.Story) return slot.Story;
    }
    RaiseNoMember();
}

void TWordDocument::SetLinkToPrevious(std::int32_t section, std::int32_t kind, bool header,
                                      bool linked) {
    if (section < 1 || section > static_cast<std::int32_t>(FSections.size()) || kind < 1 ||
        kind > 3)
        RaiseNoMember();
    // The first section has nothing before it, so unlinking it is accepted as already true and
    // linking it raises.
    if (section == 1) {
        if (linked) throw EOmError("The first section has no previous section to link to.");
        return;
    }
    TSectionData& s = FSections[static_cast<std::size_t>(section - 1)];
    THeaderFooterSlot& slot = (header ? s.Headers : s.Footers)[static_cast<std::size_t>(kind - 1)];
    if (slot.Linked == linked) return;
    if (linked) {
        // Linking drops the section's own story. From then on HeaderFooterStory finds the previous
        // section's one, also for later sections linked to this one.
        slot.Story.reset();
    } else {
        // Unlinking starts from a copy of what the section showed.
        slot.Story = HeaderFooterStory(section - 1, kind, header)->Clone();
        Adopt(slot.Story);
    }
    slot.Linked = linked;
    NoteChanged();
}

// Gives one object per content control, so asking twice for the same control returns the same
// object. Objects of deleted controls are dropped before the lookup and are not returned again.
// Close uses the same map to detach the objects still in it.
com::TComPtr<TWordContentControl> TWordDocument::ControlObject(
    const std::shared_ptr<TStory>& story, const std::shared_ptr<TControl>& control) {
    std::erase_if(FControls, [](const auto& kv) { return kv.second->IsDeleted(); });
    auto& slot = FControls[control.get()];
    if (!slot) slot = com::MakeComObject<TWordContentControl>(*this, story, control);
    return slot;
}

std::pair<std::string, std::string>* TWordDocument::FindVariable(std::string_view name) {
    // Names are unique without regard to case: the name as written is found by the
    // cheap comparison, before any case folding.
    for (auto& v : FVariables)
        if (v.first == name) return &v;
    for (auto& v : FVariables)
        if (SameName(v.first, name)) return &v;
    return nullptr;
}

// Fills the document from a file, choosing the reader by the content and not by the file's
// extension.
void TWordDocument::LoadFromFile(const std::string& path, bool readOnly) {
    const std::string bytes = ReadDocumentFile(path);
    const bool binary = IsCompoundFile(bytes);
    if (binary)
        ReadWordBinary(*this, bytes);
    else
        ReadWordPackage(*this, bytes);
    const std::string full = rtl::ExpandFileName(path);
    FPath = rtl::ExtractFileDir(full);
    FName = rtl::ExtractFileName(full);
    // The stand-in writes no binary documents.
    FReadOnly = readOnly || binary || FileIsReadOnly(full);
    // Set only after reading, because filling the stories and properties can report changes that
    // clear the flag.
    FSaved = true;
    FHold.Hold(full);
    FWindow->RefreshTitle();
}

void TWordDocument::WriteFile(const std::string& path) {
    WriteDocumentFile(path, BuildWordPackage(*this));
}

// Saves to the document's own file or to the target the application supplies. Returning early,
// after a cancel or without a target, leaves FSaved untouched, and Close relies on that to see
// whether the save took place.
void TWordDocument::Save() {
    // Event handlers run inside this call and may release the last outside reference. This one
    // keeps the document alive until the method returns.
    com::TComPtr<TWordDocument> keep(this);
    // A document without a path, or a read-only one, can't be written back in place, so saving
    // starts out as "save as". The flag goes to the event by reference, and SaveTarget receives
    // whatever value the handlers leave in it.
    com::VARIANT_BOOL saveAsUi =
        (FPath.empty() || FReadOnly) ? com::VARIANT_TRUE : com::VARIANT_FALSE;
    com::VARIANT_BOOL cancel = com::VARIANT_FALSE;
    if (FInDocuments)
        FApp->Fire(weDocumentBeforeSave, {TVariant(static_cast<com::IDispatch*>(this)),
                                          TVariant::ByRef(&saveAsUi), TVariant::ByRef(&cancel)});
    if (cancel) return;
    const std::optional<std::string> target = FApp->SaveTarget(FullName(), FName, saveAsUi);
    if (!target) return;
    // Writing comes first: if it throws, the document keeps its old path, name and saved state.
    WriteFile(*target);
    SavedAs(*target);
}

// Makes the written file the document's own. The path is split as given, without the expansion
// LoadFromFile does. A document opened read-only becomes writable here, as it now belongs to the
// file just written.
void TWordDocument::SavedAs(const std::string& path) {
    FPath = rtl::ExtractFileDir(path);
    FName = rtl::ExtractFileName(path);
    FReadOnly = false;
    FSaved = true;
    FHold.Hold(path);
    FWindow->RefreshTitle();
}

// Returns false when an event handler cancels or the save step does not go through; the document
// then stays open and intact. Nothing is taken apart before both questions are settled.
bool TWordDocument::Close(std::int32_t saveChanges) {
    com::TComPtr<TWordDocument> keep(this);
    if (FInDocuments) {
        com::VARIANT_BOOL cancel = com::VARIANT_FALSE;
        FApp->Fire(weDocumentBeforeClose,
                   {TVariant(static_cast<com::IDispatch*>(this)), TVariant::ByRef(&cancel)});
        if (cancel) return false;
    }
    // The callback reports FSaved rather than plain success, because Save returns normally even
    // when it was cancelled.
    if (!FApp->SaveBeforeClose(FSaved, FName, saveChanges, [this] {
            Save();
            return FSaved;
        }))
        return false;
    FHold.Release();
    // The property and XML collections share this state, so the flag reaches those a caller still
    // holds. The window, controls and shapes are detached one by one below.
    FState->Closed = true;
    FWindow->Detach();
    for (auto& [control, object] : FControls) object->Detach();
    FControls.clear();
    DetachShapes();
    // Comes last, since the application may give up its reference here. The local reference above
    // keeps the object valid up to the return.
    FApp->Forget(*this);
    return true;
}

void TWordDocument::Activate() {
    FApp->SetActive(this);
}

// Printing amounts to noting the full name in the application's Printed list, unless an event
// handler cancels.
void TWordDocument::PrintOut() {
    com::TComPtr<TWordDocument> keep(this);
    com::VARIANT_BOOL cancel = com::VARIANT_FALSE;
    if (FInDocuments)
        FApp->Fire(weDocumentBeforePrint,
                   {TVariant(static_cast<com::IDispatch*>(this)), TVariant::ByRef(&cancel)});
    if (!cancel) FApp->Printed.push_back(FullName());
}

void TWordDocument::ExportAsFixedFormat(const TArgs& args) {
    // The arguments are checked before anything is laid out or written, so an unsupported value
    // leaves no file behind.
    TFixedFormatExport record = CheckExportArgs(FullName(), args, ExportSignature);
    // Index 8 is IncludeDocProps. When it is omitted or false, the PDF writer gets a null pointer
    // instead of an empty info record.
    const bool withProps = args.Bool(8, false);
    const TPdfInfo info = withProps ? PdfInfoOf(*FProps) : TPdfInfo();
    WriteDocumentFile(rtl::ExpandFileName(record.OutputFileName),
                      BuildPagedPdf(Layout().PdfPages(*this), withProps ? &info : nullptr));
    // Recorded after the write, so an export that throws does not appear in the list.
    FApp->Exports.push_back(std::move(record));
}

const TMemberTable<TWordDocument>& TWordDocument::Members() {
    static const TMemberTable<TWordDocument> table = {
        {"Name", TMk::mkProperty, 0, 0, [](auto& o, auto&) { return TVariant(o.Name()); }, {}},
        {"Path", TMk::mkProperty, 0, 0, [](auto& o, auto&) { return TVariant(o.Path()); }, {}},
        {"FullName",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) { return TVariant(o.FullName()); },
         {}},
        {"Saved", TMk::mkProperty, 0, 0, [](auto& o, auto&) { return TVariant(o.Saved()); },
         [](auto& o, auto&, const TVariant& v) { o.SetSaved(v.AsBool()); }},
        {"ProtectionType", TMk::mkProperty, 0, 0,
         [](auto& o, auto&) { return TVariant(o.Protection); }, {}},
        {"ReadOnly",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) { return TVariant(o.ReadOnly()); },
         {}},
        {"TrackRevisions", TMk::mkProperty, 0, 0,
         [](auto& o, auto&) { return TVariant(o.TrackRevisions()); },
         [](auto& o, auto&, const TVariant& v) { o.SetTrackRevisions(v.AsBool()); }},
        {"Application",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) {
             // The cast goes through IWordApplication first, so that the IDispatch handed out is
             // the one belonging to that interface.
             return Obj(static_cast<com::IDispatch*>(static_cast<IWordApplication*>(&o.App())));
         },
         {}},
        {"Save",
         TMk::mkMethod,
         0,
         0,
         [](auto& o, auto&) {
             o.Save();
             return TVariant();
         },
         {}},
        {"Close",
         TMk::mkMethod,
         0,
         3,
         [](auto& o, const TArgs& a) {
             std::int32_t mode = -2;
             if (a.Has(0)) {
                 const TVariant v = a.Value(0);
                 // Callers may pass a Boolean instead of a number: True becomes -1 and False
                 // becomes 0. AsInteger is used for other types, and an omitted argument leaves
                 // -2.
                 mode = (v.Type() & ~com::VT_BYREF) == com::VT_BOOL ? (v.AsBool() ? -1 : 0)
                                                                    : v.AsInteger();
             }
             o.Close(mode);
             return TVariant();
         },
         {}},
        {"Activate",
         TMk::mkMethod,
         0,
         0,
         [](auto& o, auto&) {
             o.Activate();
             return TVariant();
         },
         {}},
        {"PrintOut",
         TMk::mkMethod,
         0,
         18,
         [](auto& o, auto&) {
             o.PrintOut();
             return TVariant();
         },
         {}},
        {"ExportAsFixedFormat",
         TMk::mkMethod,
         2,
         15,
         [](auto& o, const TArgs& a) {
             o.ExportAsFixedFormat(a);
             return TVariant();
         },
         {}},
        {"Windows",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) { return Obj(com::MakeComObject<TWordWindows>(o)); },
         {}},
        {"Content",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) { return Obj(NewRange(o, o.FMain, 0, o.FMain->Length())); },
         {}},
        {"Range",
         TMk::mkMethod,
         0,
         2,
         [](auto& o, const TArgs& a) {
             // Without arguments the range covers the whole main story. With only a start it runs
             // from there to the story's end.
             return Obj(NewRange(o, o.FMain, a.Int(0, 0), a.Has(1) ? a.Int(1) : o.FMain->Length()));
         },
         {}},
        {"Paragraphs",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) { return NewStoryParagraphs(o); },
         {}},
        {"Sections",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) { return NewDocumentSections(o); },
         {}},
        {"ContentControls",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) { return NewStoryContentControls(o); },
         {}},
        {"Variables",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) { return Obj(com::MakeComObject<TWordVariables>(o)); },
         {}},
        {"CustomDocumentProperties",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) { return Obj(NewCustomDocumentProperties(o.FState, o.FProps)); },
         {}},
        {"BuiltInDocumentProperties",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) { return Obj(NewBuiltInDocumentProperties(o.FState, o.FProps)); },
         {}},
        {"Bookmarks",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) { return NewDocumentBookmarks(o); },
         {}},
        {"Shapes", TMk::mkProperty, 0, 0, [](auto& o, auto&) { return NewDocumentShapes(o); }, {}},
        {"PageSetup",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) { return NewPageSetup(o, 1); },
         {}},
        {"GoTo",
         TMk::mkMethod,
         0,
         4,
         [](auto& o, const TArgs& a) { return DocumentGoTo(o, a); },
         {}},
        {"CustomXMLParts",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) { return Obj(NewCustomXMLParts(o.FState, o.FXml)); },
         {}},
    };
    return table;
}

}  // namespace om::word
