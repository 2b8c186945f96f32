#pragma once
// Word's object model on the text engine: Application, Documents, Document, Window,
// Selection, Range with Font and ParagraphFormat, Paragraphs, Sections with their
// headers and footers, ContentControls and Variables. Documents, windows and content
// controls keep one object each (one identity); ranges, paragraphs and collections are
// made afresh on every read, as Word makes them.
//
// The application raises its events on a connection point (DocumentOpen, NewDocument,
// DocumentBeforeClose/Print/Save, WindowActivate, WindowSelectionChange,
// WindowBeforeRightClick), synchronously and nested where one call leads to another.
// What a user would answer in Word's own dialogs comes from TOfficeUi (the test driver).

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/ConnectionPoints.h"
#include "platform/om/common/OmApplication.h"
#include "platform/om/common/OmDispatch.h"
#include "platform/om/common/OmDocumentParts.h"
#include "platform/om/word/WordText.h"

namespace om::word {

// Word's own interfaces, which callers take by QueryInterface.
struct IWordApplication : com::IDispatch {
    static constexpr com::GUID InterfaceId{
        0x00020970, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    using Base = com::IDispatch;

  protected:
    ~IWordApplication() = default;
};

struct IWordDocument : com::IDispatch {
    static constexpr com::GUID InterfaceId{
        0x0002096B, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    using Base = com::IDispatch;

  protected:
    ~IWordDocument() = default;
};

// The application's event interface and its members (ids of this stand-in).
inline constexpr com::IID IID_WordApplicationEvents{
    0x6B1E5C2A, 0x93D4, 0x4F0B, {0x8A, 0x61, 0x2C, 0x5E, 0x07, 0xB3, 0x4D, 0x19}};
enum TWordEvent : com::DISPID {
    weDocumentOpen = 4,
    weDocumentBeforeClose = 6,
    weDocumentBeforePrint = 7,
    weDocumentBeforeSave = 8,
    weNewDocument = 9,
    weWindowActivate = 10,
    weWindowSelectionChange = 12,
    weWindowBeforeRightClick = 13,
};

class TWordApplication;
class TWordDocument;
class TWordWindow;
class TWordContentControl;
class TWordSelection;

// One header or footer slot of a section: its own story, or linked to the previous
// section's (never in the first section).
struct THeaderFooterSlot {
    bool Linked = false;
    std::shared_ptr<TStory> Story;
};

// A section's page, in points: size, margins and evenly spaced text columns.
struct TPageSetup {
    double PageWidth = 612;
    double PageHeight = 792;
    double LeftMargin = 72, RightMargin = 72, TopMargin = 72, BottomMargin = 72;
    std::int32_t Columns = 1;
    double Spacing = 36;  // between columns
    double TextWidth() const { return PageWidth - LeftMargin - RightMargin; }
    double TextHeight() const { return PageHeight - TopMargin - BottomMargin; }
    double ColumnWidth() const { return (TextWidth() - (Columns - 1) * Spacing) / Columns; }
    // Every dimension positive and the columns wider than nothing.
    bool Valid() const;
    bool operator==(const TPageSetup&) const = default;
};

struct TSectionData {
    std::array<THeaderFooterSlot, 3> Headers;
    std::array<THeaderFooterSlot, 3> Footers;
    TPageSetup Setup;
};

// A bookmark of the main story. Its positions follow the text engine's mark rules; a
// collapsed bookmark stays collapsed.
struct TBookmarkData {
    std::string Name;
    std::unique_ptr<TLivePos> Start, End;
    std::uint64_t Order = 0;  // when added (or last moved)
    bool Removed = false;
};

// A table of the main story: its cells hold whole paragraphs. Cell starts row by row;
// a cell ends where the next one starts, the last one at End. A paragraph always
// follows a table, so End is that paragraph's start.
struct TTableData {
    std::vector<std::vector<std::unique_ptr<TLivePos>>> Rows;
    std::unique_ptr<TLivePos> End;
    bool Removed = false;
    std::int32_t Start() const { return Rows.front().front()->Pos(); }
    std::int32_t CellStart(std::size_t row, std::size_t cell) const {
        return Rows[row][cell]->Pos();
    }
    std::int32_t CellEnd(std::size_t row, std::size_t cell) const;
    std::int32_t RowEnd(std::size_t row) const;
};

class TPageLayout;
class TWordShape;

// ---- ranges ---------------------------------------------------------------------------

class TWordRange : public TOmObject<TWordRange> {
  public:
    TWordRange(com::TComPtr<TWordDocument> doc, std::shared_ptr<TStory> story, std::int32_t s,
               std::int32_t e);
    static const TMemberTable<TWordRange>& Members();
    static constexpr std::string_view ClassName = "Range";
    static constexpr std::string_view DefaultMember = "Text";
    bool IsDeleted() const;

    TWordDocument& Doc() const { return *FDoc; }
    const std::shared_ptr<TStory>& Story() const { return FStory; }
    std::int32_t Start() const { return FStart.Pos(); }
    std::int32_t End() const { return FEnd.Pos(); }
    void SetBounds(std::int32_t s, std::int32_t e);
    // Information(3) page of the end, (5)/(6) horizontal and vertical position of the
    // start on its page, in points; -1 outside the main story or while not laid out.
    com::TVariant Information(std::int32_t type) const;

    std::string Text() const { return FStory->Text(Start(), End()); }
    void PutText(std::string_view text);
    void InsertAfter(std::string_view text);
    // A paragraph mark at the start; the range grows to cover the new paragraph.
    void InsertParagraphBefore();
    void Collapse(std::int32_t direction);

  private:
    com::TComPtr<TWordDocument> FDoc;
    std::shared_ptr<TStory> FStory;
    TLivePos FStart;
    TLivePos FEnd;
};

// A range's members read from another range-like owner (Selection forwards to one).
com::TComPtr<TWordRange> NewRange(TWordDocument& doc, const std::shared_ptr<TStory>& story,
                                  std::int32_t s, std::int32_t e);
// The TWordRange behind a dispatch pointer of this stand-in; raises EOmError
// "Type mismatch." for anything else.
TWordRange& RangeOf(com::IDispatch* obj);

// Collections and objects of other units, for the late-bound members of Document,
// Range and Section.
com::TVariant NewDocumentBookmarks(TWordDocument& doc);
com::TVariant NewRangeBookmarks(TWordRange& range);
com::TVariant NewRangeTables(TWordRange& range);
com::TVariant NewRangeCells(TWordRange& range);
com::TVariant NewDocumentShapes(TWordDocument& doc);
com::TVariant NewPageSetup(TWordDocument& doc, std::int32_t section);
// Document.GoTo(What, Which, Count): only pages (1) counted absolutely (1).
com::TVariant DocumentGoTo(TWordDocument& doc, const om::TArgs& args);
// Find of a range or of the selection: Execute moves its owner onto the text found.
com::TVariant NewRangeFind(TWordRange& range);
com::TVariant NewSelectionFind(TWordSelection& selection);

// ---- windows and selection -------------------------------------------------------------

class TWordSelection : public TOmObject<TWordSelection> {
  public:
    explicit TWordSelection(TWordWindow& window);
    static const TMemberTable<TWordSelection>& Members();
    static constexpr std::string_view ClassName = "Selection";
    static constexpr std::string_view DefaultMember = {};
    bool IsDeleted() const;

    TWordWindow* Window = nullptr;  // cleared when the window goes

    // A range over what the selection covers now.
    com::TComPtr<TWordRange> Current() const;
    // Sets the selection without raising WindowSelectionChange (as code does).
    void SetBounds(std::int32_t s, std::int32_t e);
};

class TWordWindow : public TOmObject<TWordWindow> {
  public:
    explicit TWordWindow(TWordDocument& doc);
    ~TWordWindow() override;
    static const TMemberTable<TWordWindow>& Members();
    static constexpr std::string_view ClassName = "Window";
    static constexpr std::string_view DefaultMember = {};
    bool IsDeleted() const { return FDoc == nullptr; }

    TWordDocument* Document() const { return FDoc; }
    bool Visible() const { return FVisible; }
    void SetVisible(bool visible);
    std::string Caption() const;
    // Publishes or withdraws the caption among the visible windows' titles.
    void RefreshTitle();
    void Detach();

    // False while the window shows the document without its page layout (the driver's
    // doing): Information answers -1.
    bool LaidOut = true;

    // The selection: a range of one story, following edits.
    std::shared_ptr<TStory> SelStory;
    std::unique_ptr<TLivePos> SelStart, SelEnd;
    com::TComPtr<TWordSelection> Selection;

  private:
    TWordDocument* FDoc;
    bool FVisible = true;
    std::string FPublishedTitle;
};

// ---- document -------------------------------------------------------------------------

// What a document file holds beyond the model, kept for writing it back.
struct TPackageKeep {
    std::vector<std::pair<std::string, std::string>> Parts;  // unmodelled parts: name, bytes
    std::vector<std::string> ContentTypeDefaults;            // <Default .../> elements as read
    std::vector<std::string> ContentTypeOverrides;           // <Override .../> of kept parts
    std::vector<std::string> RootRelationships;              // <Relationship .../> of kept targets
    std::vector<std::string> DocumentRelationships;          // of word/_rels/document.xml.rels
    std::string SettingsXml;        // word/settings.xml as read, '' if none
    std::string DocumentRootStart;  // <w:document ...> start tag as read
};

class TWordDocument : public TOmObject<TWordDocument, IWordDocument> {
  public:
    // A document of app; inDocuments: listed in Documents and raising events.
    TWordDocument(TWordApplication& app, bool inDocuments);
    ~TWordDocument() override;
    static const TMemberTable<TWordDocument>& Members();
    static constexpr std::string_view ClassName = "Document";
    static constexpr std::string_view DefaultMember = {};
    bool IsDeleted() const { return FState->Closed; }

    TWordApplication& App() const { return *FApp; }
    bool InDocuments() const { return FInDocuments; }
    const om::TDocumentStateRef& State() const { return FState; }

    // Text.
    const std::shared_ptr<TStory>& MainStory() const { return FMain; }
    std::vector<TSectionData>& Sections() { return FSections; }
    // The story a section's header (or footer) kind 1..3 shows, following links.
    std::shared_ptr<TStory> HeaderFooterStory(std::int32_t section, std::int32_t kind,
                                              bool header) const;
    void SetLinkToPrevious(std::int32_t section, std::int32_t kind, bool header, bool linked);
    // Installs the change hooks on a story of this document.
    void Adopt(const std::shared_ptr<TStory>& story);
    com::TComPtr<TWordContentControl> ControlObject(const std::shared_ptr<TStory>& story,
                                                    const std::shared_ptr<TControl>& control);

    // Bookmarks of the main story, in the order added; names ignore case.
    const std::vector<std::shared_ptr<TBookmarkData>>& Bookmarks() const { return FBookmarks; }
    std::shared_ptr<TBookmarkData> FindBookmark(std::string_view name) const;
    // Adds [s, e) of the main story under name, or moves the bookmark of that name there;
    // raises EOmError "Bad bookmark name." for a name Word refuses.
    std::shared_ptr<TBookmarkData> AddBookmark(std::string_view name, std::int32_t s,
                                               std::int32_t e);
    // A bookmark read from a file: any name; a name already taken is skipped.
    void AddBookmarkAsRead(std::string_view name, std::int32_t s, std::int32_t e);
    void DeleteBookmark(const std::shared_ptr<TBookmarkData>& bookmark);
    // Those within [s, e] (collapsed ones at either end included), by start, then as added.
    std::vector<std::shared_ptr<TBookmarkData>> BookmarksIn(std::int32_t s, std::int32_t e) const;

    // Tables of the main story, by position.
    const std::vector<std::shared_ptr<TTableData>>& Tables() const { return FTables; }
    // Inserts an empty rows x columns table at the start of the paragraph holding pos
    // (a paragraph split at pos first when pos lies inside it); raises EOmError where no
    // table can go (inside a table, right after one) and when the write is refused.
    std::shared_ptr<TTableData> InsertTable(std::int32_t pos, std::int32_t rows,
                                            std::int32_t columns);
    // Adds a table read from a file: cell starts per row and its end.
    void AddLoadedTable(const std::vector<std::vector<std::int32_t>>& rows, std::int32_t end);
    // The table holding position pos, or nullptr.
    std::shared_ptr<TTableData> TableAt(std::int32_t pos) const;

    // Floating shapes, in order (z-order).
    const std::vector<com::TComPtr<TWordShape>>& Shapes() const { return FShapes; }
    com::TComPtr<TWordShape> AddTextbox(std::int32_t anchor, double left, double top,
                                        double width, double height);
    void RemoveShape(TWordShape& shape);

    // Page setup of section index (1-based) and the layout of the main story, computed
    // when asked after a change.
    TPageSetup& PageSetup(std::int32_t section);
    void LayoutChanged() { ++FLayoutVersion; }
    const TPageLayout& Layout();

    // Variables, in order.
    std::vector<std::pair<std::string, std::string>>& Variables() { return FVariables; }
    std::pair<std::string, std::string>* FindVariable(std::string_view name);
    om::TPropertyStoreRef Properties() const { return FProps; }
    om::TCustomXmlStoreRef CustomXml() const { return FXml; }
    TPackageKeep& Keep() { return FKeep; }

    // File state.
    std::string Name() const { return FName; }
    std::string Path() const { return FPath; }
    std::string FullName() const { return FPath.empty() ? FName : FPath + "/" + FName; }
    bool Saved() const { return FSaved; }
    void SetSaved(bool saved) { FSaved = saved; }
    bool ReadOnly() const { return FReadOnly; }
    bool TrackRevisions() const { return FTrackRevisions; }
    void SetTrackRevisions(bool on) { FTrackRevisions = on; }
    // Protection as ProtectionType shows it: -1 none; any other value refuses every edit
    // of the document's stories. A plain-text mail editor refuses content controls alone.
    std::int32_t Protection = -1;
    bool ControlsRefused = false;
    TWordWindow& Window() const { return *FWindow; }

    // Opening and naming.
    void SetUntitledName(std::string name) { FName = std::move(name); }
    // Reads the file into the (new) document and holds it open; raises EOmError.
    void LoadFromFile(const std::string& path, bool readOnly);

    // Word's commands.
    void Save();
    // SaveChanges: -1 save, 0 do not save, -2 ask. False when the close did not happen.
    bool Close(std::int32_t saveChanges);
    void Activate();
    void PrintOut();
    void ExportAsFixedFormat(const om::TArgs& args);

    // Writes the document whole to path (OOXML); raises EOmError with the OS text.
    void WriteFile(const std::string& path);
    // After a successful write under path: the document's name, folder, saved state.
    void SavedAs(const std::string& path);
    void NoteChanged();

  private:
    // Raises the driver's injected failure for a write touching [s, e) of the main story.
    void CheckFailWrites(std::int32_t s, std::int32_t e) const;
    void OnBreaksChanged(const TBreakChange& change);
    void BeforeMainReplace(std::int32_t s, std::int32_t e, std::u16string_view text);
    void AfterMainReplace();
    void DetachShapes();

    TWordApplication* FApp;
    bool FInDocuments;
    om::TDocumentStateRef FState;
    std::shared_ptr<TStory> FMain;
    std::vector<TSectionData> FSections;
    std::vector<std::pair<std::string, std::string>> FVariables;
    om::TPropertyStoreRef FProps;
    om::TCustomXmlStoreRef FXml;
    TPackageKeep FKeep;
    std::map<TControl*, com::TComPtr<TWordContentControl>> FControls;
    com::TComPtr<TWordWindow> FWindow;
    std::string FName;
    std::string FPath;
    bool FSaved = true;
    bool FReadOnly = false;
    bool FTrackRevisions = false;
    om::TFileHold FHold;  // Word keeps its documents open; other programs see them in use
    // Live positions of the main story: declared after it, so they go first.
    std::vector<std::shared_ptr<TBookmarkData>> FBookmarks;
    std::uint64_t FBookmarkOrder = 0;
    // FBookmarks by start, rebuilt when FMarksVersion (any change of the text or the
    // bookmarks) moved on.
    std::uint64_t FMarksVersion = 1;
    mutable std::uint64_t FByStartBuilt = 0;
    mutable std::vector<std::shared_ptr<TBookmarkData>> FByStart;
    std::vector<std::shared_ptr<TTableData>> FTables;
    std::vector<com::TComPtr<TWordShape>> FShapes;
    std::int32_t FShapeSerial = 0;
    std::vector<TWordShape*> FDoomedShapes;  // anchor paragraphs being deleted whole
    std::vector<TTableData*> FDoomedTables;  // tables being deleted whole
    std::uint64_t FLayoutVersion = 1;
    std::uint64_t FLayoutBuilt = 0;
    std::unique_ptr<TPageLayout> FLayout;
};

// A floating text box anchored in the main story; it takes no position in the text.
// One object per shape; it answers as deleted once removed or its document closed.
class TWordShape : public TOmObject<TWordShape> {
  public:
    TWordShape(TWordDocument& doc, std::int32_t anchor);
    static const TMemberTable<TWordShape>& Members();
    static constexpr std::string_view ClassName = "Shape";
    static constexpr std::string_view DefaultMember = {};
    bool IsDeleted() const { return FDoc == nullptr || FDoc->IsDeleted(); }
    void Detach();
    TWordDocument& Doc() const { return *FDoc; }

    std::string Name;
    std::unique_ptr<TLivePos> Anchor;  // a mark in the main story
    bool LockAnchor = false;
    std::int32_t RelativeHorizontal = 2;  // 0 margin, 1 page, 2 column, 3 character
    std::int32_t RelativeVertical = 2;    // 0 margin, 1 page, 2 paragraph, 3 line
    double Left = 0, Top = 0, Width = 0, Height = 0;
    std::int32_t WrapType = 3;  // in front of the text
    bool LineVisible = true, FillVisible = true;
    bool WordWrap = true;
    double MarginLeft = 7.2, MarginRight = 7.2, MarginTop = 3.6, MarginBottom = 3.6;
    std::shared_ptr<TStory> Text;  // the shape's own story

  private:
    TWordDocument* FDoc;
};

class TWordContentControl : public TOmObject<TWordContentControl> {
  public:
    TWordContentControl(TWordDocument& doc, std::shared_ptr<TStory> story,
                        std::shared_ptr<TControl> control)
        : FDoc(&doc), FStory(std::move(story)), FControl(std::move(control)) {}
    static const TMemberTable<TWordContentControl>& Members();
    static constexpr std::string_view ClassName = "ContentControl";
    static constexpr std::string_view DefaultMember = {};
    bool IsDeleted() const { return FDoc == nullptr || FDoc->IsDeleted() || FControl->Removed; }
    void Detach() { FDoc = nullptr; }

  private:
    TWordDocument* FDoc;
    std::shared_ptr<TStory> FStory;
    std::shared_ptr<TControl> FControl;
};

// ---- application -------------------------------------------------------------------

class TWordApplication
    : public TOmObject<TWordApplication, IWordApplication, com::IConnectionPointContainer>,
      public om::TOfficeApplicationBase {
  public:
    TWordApplication();
    ~TWordApplication() override;
    static const TMemberTable<TWordApplication>& Members();
    static constexpr std::string_view ClassName = "Application";
    static constexpr std::string_view DefaultMember = {};
    bool IsDeleted() const { return false; }

    com::HRESULT FindConnectionPoint(const com::IID& iid, com::IConnectionPoint** point) override;

    // Documents.
    const std::vector<com::TComPtr<TWordDocument>>& Documents() const { return FDocuments; }
    com::TComPtr<TWordDocument> AddDocument(bool visible = true);
    com::TComPtr<TWordDocument> OpenDocument(const std::string& path, bool readOnly,
                                             bool visible = true);
    // A document outside Documents with one window and no events (a mail editor's).
    com::TComPtr<TWordDocument> NewDetachedDocument();
    TWordDocument* ActiveDocument() const { return FActive; }
    void SetActive(TWordDocument* doc);
    void Forget(TWordDocument& doc);

    bool Visible = true;
    bool ScreenUpdating = true;
    // What an automation client set on a hidden instance.
    std::int32_t AutomationSecurity = 1;  // 3: macros disabled
    std::int32_t DisplayAlerts = -1;      // 0: no alerts
    bool UpdateLinksAtOpen = true;
    bool Quit = false;  // Quit was called: documents closed, nothing answers any more
    std::int32_t BackgroundSavingStatus = 0;
    std::function<bool(const std::string& idMso)> DisabledMso;

    // Events.
    void Fire(TWordEvent id, std::vector<com::TVariant> args) { FireEvent(id, std::move(args)); }
    // Sets a window's selection and raises WindowSelectionChange once (not again for
    // changes its handlers make).
    void SelectionChanged(TWordWindow& window);

    // Beside the shared records of what the user would have seen.
    std::vector<std::string> ChangesReported;  // "ScreenUpdating" / "TrackRevisions" per change
    // Writes into [s, e) of a document's main story raise this text when set.
    struct TFailSpan {
        std::string Document;
        std::int32_t Start = 0, End = 0;
        std::string Text;
    };
    std::optional<TFailSpan> FailWrites;

  private:
    std::vector<com::TComPtr<TWordDocument>> FDocuments;
    std::vector<com::TComPtr<TWordDocument>> FDetached;
    TWordDocument* FActive = nullptr;
    int FUntitled = 0;
    bool FInSelectionChange = false;
};

// Makes "Word.Application" start a new hidden instance of this stand-in
// (com::CreateOleObject), as an installed Word would.
void RegisterWordAutomation();

}  // namespace om::word
