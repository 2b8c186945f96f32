// The presentation: its slides, window, view and selection, masters with their headers
// and footers, and PowerPoint's save, close, print and export commands.

#include <algorithm>

#include "platform/om/common/PdfWriter.h"
#include "platform/om/ppt/PptObjects.h"
#include "platform/om/ppt/PptOoxml.h"
#include "platform/rtl/Files.h"

namespace om::ppt {

namespace {

using com::TVariant;
using TMk = TMemberKind;

// Callers pass the raw pointer of a temporary com pointer that is released when their return
// statement ends, so from then on only the returned variant can keep a freshly made object alive.
TVariant Obj(com::IDispatch* p) {
    return TVariant(p);
}

// ---- window, view, selection -----------------------------------------------------------

class TPptSlideRange : public TOmObject<TPptSlideRange> {
  public:
    // The range keeps the window, not a list of slides. A range obtained earlier therefore follows
    // later changes to the selection, and two ranges of one window show the same slides.
    explicit TPptSlideRange(TPptWindow& w) : FWindow(&w) {}
    static constexpr std::string_view ClassName = "SlideRange";
    static constexpr std::string_view DefaultMember = "Item";
    bool IsDeleted() const { return FWindow->IsDeleted(); }

    // Builds the list anew at each call, in selection order and without deleted slides. Count and
    // Item both go through it, so they agree as long as the selection does not change between the
    // two calls.
    std::vector<TSlideDataRef> Items() const {
        std::vector<TSlideDataRef> out;
        for (const auto& s : FWindow->Selection)
            if (!s->Deleted) out.push_back(s);
        return out;
    }

    static const TMemberTable<TPptSlideRange>& Members() {
        // Built once, on the first call, and shared by all objects of the class. A row gives the
        // name, the kind, the fewest and most arguments, the getter or call, and the setter, which
        // stays empty for a member that cannot be assigned.
        static const TMemberTable<TPptSlideRange> table = {
            {"Count",
             TMk::mkProperty,
             0,
             0,
             [](auto& o, auto&) { return TVariant(static_cast<std::int32_t>(o.Items().size())); },
             {}},
            {"Item",
             TMk::mkMethod,
             1,
             1,
             [](auto& o, const TArgs& a) {
                 const auto items = o.Items();
                 const std::int32_t i = a.Int(0);
                 // Positions count from 1 while the vector counts from 0. With one slide selected,
                 // only 1 passes and reads items[0]; 0 and 2 raise, as does any index on an empty
                 // selection.
                 if (i < 1 || i > static_cast<std::int32_t>(items.size())) RaiseNoMember();
                 TPptPresentation& pres = o.FWindow->Presentation();
                 return SlideValue(&pres.SlideObject(items[static_cast<std::size_t>(i - 1)]));
             },
             {}},
        };
        return table;
    }

  private:
    com::TComPtr<TPptWindow> FWindow;
};

class TPptSelection : public TOmObject<TPptSelection> {
  public:
    explicit TPptSelection(TPptWindow& w) : FWindow(&w) {}
    static constexpr std::string_view ClassName = "Selection";
    static constexpr std::string_view DefaultMember = {};
    bool IsDeleted() const { return FWindow->IsDeleted(); }

    static const TMemberTable<TPptSelection>& Members() {
        static const TMemberTable<TPptSelection> table = {
            {"SlideRange",
             TMk::mkProperty,
             0,
             0,
             [](auto& o, auto&) {
                 return Obj(com::MakeComObject<TPptSlideRange>(*o.FWindow).get());
             },
             {}},
        };
        return table;
    }

  private:
    com::TComPtr<TPptWindow> FWindow;
};

class TPptView : public TOmObject<TPptView> {
  public:
    explicit TPptView(TPptWindow& w) : FWindow(&w) {}
    static constexpr std::string_view ClassName = "View";
    static constexpr std::string_view DefaultMember = {};
    bool IsDeleted() const { return FWindow->IsDeleted(); }

    static const TMemberTable<TPptView>& Members() {
        static const TMemberTable<TPptView> table = {
            {"Slide",
             TMk::mkProperty,
             0,
             0,
             [](auto& o, auto&) {
                 // The view's slide is empty when a presentation has loaded without slides, or
                 // after the window's Forget dropped a deleted slide. Both cases raise here
                 // instead of returning an empty value.
                 const TSlideDataRef& s = o.FWindow->ViewSlide;
                 if (!s || s->Deleted) throw EOmError("The view shows no slide.");
                 return SlideValue(&o.FWindow->Presentation().SlideObject(s));
             },
             {}},
        };
        return table;
    }

  private:
    com::TComPtr<TPptWindow> FWindow;
};

// A presentation has one window or none, so this collection is worked out from Window() and keeps
// no list. Count is 0 or 1, and the only index that can succeed is 1.
class TPptWindows : public TOmObject<TPptWindows> {
  public:
    explicit TPptWindows(TPptPresentation& pres) : FPres(&pres) {}
    static constexpr std::string_view ClassName = "DocumentWindows";
    static constexpr std::string_view DefaultMember = "Item";
    bool IsDeleted() const { return FPres->IsDeleted(); }

    static const TMemberTable<TPptWindows>& Members() {
        static const TMemberTable<TPptWindows> table = {
            {"Count",
             TMk::mkProperty,
             0,
             0,
             [](auto& o, auto&) { return TVariant(o.FPres->Window() ? 1 : 0); },
             {}},
            {"Item",
             TMk::mkMethod,
             1,
             1,
             [](auto& o, const TArgs& a) {
                 if (a.Int(0) != 1 || !o.FPres->Window()) RaiseNoMember();
                 return Obj(o.FPres->Window());
             },
             {}},
        };
        return table;
    }

  private:
    com::TComPtr<TPptPresentation> FPres;
};

// ---- slides collection and masters ----------------------------------------------------

class TPptSlides : public TOmObject<TPptSlides> {
  public:
    explicit TPptSlides(TPptPresentation& pres) : FPres(&pres) {}
    static constexpr std::string_view ClassName = "Slides";
    static constexpr std::string_view DefaultMember = "Item";
    bool IsDeleted() const { return FPres->IsDeleted(); }

    static const TMemberTable<TPptSlides>& Members() {
        static const TMemberTable<TPptSlides> table = {
            {"Count",
             TMk::mkProperty,
             0,
             0,
             [](auto& o, auto&) {
                 return TVariant(static_cast<std::int32_t>(o.FPres->Slides().size()));
             },
             {}},
            {"Item",
             TMk::mkMethod,
             1,
             1,
             [](auto& o, const TArgs& a) {
                 // SlideAt checks the 1-based index and raises when it is out of range.
                 // SlideObject then finds the object stored with the slide, so asking twice for
                 // the same slide yields the same object.
                 return SlideValue(&o.FPres->SlideObject(o.FPres->SlideAt(a.Int(0))));
             },
             {}},
        };
        return table;
    }

  private:
    com::TComPtr<TPptPresentation> FPres;
};

// One header or footer of a master: Visible and Text.
class TPptHeaderFooter : public TOmObject<TPptHeaderFooter> {
  public:
    // The header flag picks which half of the pair this object reads and writes. Header and Footer
    // objects of one master share the same pair, so a value set through one object is seen by any
    // other object on that half.
    TPptHeaderFooter(TPptPresentation& pres, THeaderFooterPair& pair, bool header)
        : FPres(&pres), FPair(&pair), FHeader(header) {}
    static constexpr std::string_view ClassName = "HeaderFooter";
    static constexpr std::string_view DefaultMember = {};
    bool IsDeleted() const { return FPres->IsDeleted(); }

    // Every setter has to end here. The flag on the pair tells which master was edited, and
    // NoteChanged records the edit on the presentation as a whole; setting only one of them would
    // leave the other level unaware of the edit.
    void Changed() {
        FPair->Changed = true;
        FPres->NoteChanged();
    }

    static const TMemberTable<TPptHeaderFooter>& Members() {
        static const TMemberTable<TPptHeaderFooter> table = {
            {"Visible", TMk::mkProperty, 0, 0,
             [](auto& o, auto&) {
                 return TriState(o.FHeader ? o.FPair->HeaderVisible : o.FPair->FooterVisible);
             },
             [](auto& o, auto&, const TVariant& v) {
                 (o.FHeader ? o.FPair->HeaderVisible : o.FPair->FooterVisible) = TriStateValue(v);
                 o.Changed();
             }},
            {"Text", TMk::mkProperty, 0, 0,
             [](auto& o, auto&) { return TVariant(o.FHeader ? o.FPair->Header : o.FPair->Footer); },
             [](auto& o, auto&, const TVariant& v) {
                 (o.FHeader ? o.FPair->Header : o.FPair->Footer) = v.AsString();
                 o.Changed();
             }},
        };
        return table;
    }

  private:
    com::TComPtr<TPptPresentation> FPres;
    THeaderFooterPair* FPair;  // a member of FPres
    bool FHeader;
};

class TPptHeadersFooters : public TOmObject<TPptHeadersFooters> {
  public:
    TPptHeadersFooters(TPptPresentation& pres, THeaderFooterPair& pair)
        : FPres(&pres), FPair(&pair) {}
    static constexpr std::string_view ClassName = "HeadersFooters";
    static constexpr std::string_view DefaultMember = {};
    bool IsDeleted() const { return FPres->IsDeleted(); }

    static const TMemberTable<TPptHeadersFooters>& Members() {
        static const TMemberTable<TPptHeadersFooters> table = {
            {"Header",
             TMk::mkProperty,
             0,
             0,
             [](auto& o, auto&) {
                 return Obj(com::MakeComObject<TPptHeaderFooter>(*o.FPres, *o.FPair, true).get());
             },
             {}},
            {"Footer",
             TMk::mkProperty,
             0,
             0,
             [](auto& o, auto&) {
                 return Obj(com::MakeComObject<TPptHeaderFooter>(*o.FPres, *o.FPair, false).get());
             },
             {}},
        };
        return table;
    }

  private:
    com::TComPtr<TPptPresentation> FPres;
    // Points into the presentation that FPres holds, so it stays valid as long as this object
    // does. It must not be given a pair that lives anywhere else.
    THeaderFooterPair* FPair;
};

// SlideMaster (size), NotesMaster and HandoutMaster (headers and footers).
class TPptMaster : public TOmObject<TPptMaster> {
  public:
    // The pair is null for the slide master, which offers only its size here. For the notes and
    // handout masters it is the address of the presentation's own member.
    TPptMaster(TPptPresentation& pres, THeaderFooterPair* pair) : FPres(&pres), FPair(pair) {}
    static constexpr std::string_view ClassName = "Master";
    static constexpr std::string_view DefaultMember = {};
    bool IsDeleted() const { return FPres->IsDeleted(); }

    static const TMemberTable<TPptMaster>& Members() {
        static const TMemberTable<TPptMaster> table = {
            {"Width",
             TMk::mkProperty,
             0,
             0,
             [](auto& o, auto&) { return TVariant(o.FPres->SlideWidth); },
             {}},
            {"Height",
             TMk::mkProperty,
             0,
             0,
             [](auto& o, auto&) { return TVariant(o.FPres->SlideHeight); },
             {}},
            {"HeadersFooters",
             TMk::mkProperty,
             0,
             0,
             [](auto& o, auto&) {
                 // This test has to come before the dereference below, because SlideMaster creates
                 // its object with a null pair.
                 if (!o.FPair) throw EOmError("The slide master has no headers and footers here.");
                 return Obj(com::MakeComObject<TPptHeadersFooters>(*o.FPres, *o.FPair).get());
             },
             {}},
        };
        return table;
    }

  private:
    com::TComPtr<TPptPresentation> FPres;
    THeaderFooterPair* FPair;
};

// ExportAsFixedFormat's arguments and the values the export supports (empty: any value).
const TExportArg ExportArgs[] = {
    {"Path"},
    {"FixedFormatType", {2}},
    {"Intent", {1, 2}},
    {"FrameSlides"},
    {"HandoutOrder", {1, 2}},
    {"OutputType", {1, 2, 4, 5, 6, 8, 9}},
    {"PrintHiddenSlides"},
    {"PrintRange", {}, TExportGiven::egNothing},
    {"RangeType", {1}},
    {"SlideShowName"},
    {"IncludeDocProperties"},
    {"KeepIRMSettings"},
    {"DocStructureTags"},
    {"BitmapMissingFonts"},
    {"UseISO19005_1", {0}},
    {"ExternalExporter", {}, TExportGiven::egNothing},
};
// Flags are tri-states here: a Boolean true counts as msoTrue.
const TExportSignature ExportSignature{ExportArgs, 0, 1, msoTrue};

}  // namespace

// ---- slide -----------------------------------------------------------------------------

TPptSlide::TPptSlide(TPptPresentation& pres, TSlideDataRef data)
    : Data(std::move(data)), FPres(&pres), FState(pres.State()) {}

// Reads the shared state and the slide's own data, not the presentation. The presentation's
// destructor also sets Closed, so a slide object that a caller still holds can answer after the
// presentation is gone.
bool TPptSlide::IsDeleted() const {
    return FState->Closed || Data->Deleted;
}

// Looked up at each call and not stored, so inserting or deleting other slides needs no
// renumbering. Gives 0 once the slide is no longer in the list.
std::int32_t TPptSlide::SlideIndex() const {
    return FPres->IndexOf(Data);
}

com::TVariant SlideValue(TPptSlide* slide) {
    // The cast names IPptSlide as the base through which IDispatch is reached, so the variant
    // always carries the pointer of that interface.
    return TVariant(static_cast<com::IDispatch*>(static_cast<IPptSlide*>(slide)));
}

com::TVariant PresentationValue(TPptPresentation* pres) {
    return TVariant(static_cast<com::IDispatch*>(static_cast<IPptPresentation*>(pres)));
}

const TMemberTable<TPptSlide>& TPptSlide::Members() {
    static const TMemberTable<TPptSlide> table = {
        {"SlideIndex",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) { return TVariant(o.SlideIndex()); },
         {}},
        {"SlideID",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) { return TVariant(static_cast<std::int32_t>(o.Data->SlideId)); },
         {}},
        {"Parent",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) { return PresentationValue(o.FPres); },
         {}},
        // Select: the slide becomes the active window's selection and its view's slide.
        {"Select",
         TMk::mkMethod,
         0,
         0,
         [](auto& o, auto&) {
             // The window is tested before anything is set, so a presentation opened without one
             // raises with its state untouched. Activate, called last, would raise too, but only
             // after the assignments.
             TPptWindow* w = o.FPres->Window();
             if (!w) throw EOmError("The presentation has no window to select the slide in.");
             w->ViewSlide = o.Data;
             w->Selection = {o.Data};
             o.FPres->Activate();
             return TVariant();
         },
         {}},
        {"Tags",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) { return NewTags(*o.FPres, o.Data); },
         {}},
        {"Shapes",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) { return NewShapes(*o.FPres, o.Data); },
         {}},
    };
    return table;
}

// ---- window ----------------------------------------------------------------------------

TPptWindow::TPptWindow(TPptPresentation& pres) : FPres(&pres), FState(pres.State()) {}

bool TPptWindow::IsDeleted() const {
    return FState->Closed;
}

// DeleteSlide calls this so that the window keeps no reference to a removed slide. The view does
// not move to a neighbour: it is left without a slide, and View.Slide raises until another one is
// selected.
void TPptWindow::Forget(const TSlideDataRef& slide) {
    std::erase(Selection, slide);
    if (ViewSlide == slide) ViewSlide.reset();
}

const TMemberTable<TPptWindow>& TPptWindow::Members() {
    static const TMemberTable<TPptWindow> table = {
        {"View",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) { return Obj(com::MakeComObject<TPptView>(o).get()); },
         {}},
        {"Selection",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) { return Obj(com::MakeComObject<TPptSelection>(o).get()); },
         {}},
        {"Top", TMk::mkProperty, 0, 0, [](auto& o, auto&) { return TVariant(o.Top); },
         [](auto& o, auto&, const TVariant& v) { o.Top = v.AsDouble(); }},
        {"Left", TMk::mkProperty, 0, 0, [](auto& o, auto&) { return TVariant(o.Left); },
         [](auto& o, auto&, const TVariant& v) { o.Left = v.AsDouble(); }},
        {"Presentation",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) { return PresentationValue(o.FPres); },
         {}},
        {"Activate",
         TMk::mkMethod,
         0,
         0,
         [](auto& o, auto&) {
             o.FPres->Activate();
             return TVariant();
         },
         {}},
    };
    return table;
}

// ---- presentation ------------------------------------------------------------------------

TPptPresentation::TPptPresentation(TPptApplication& app, bool withWindow)
    : FApp(&app),
      FState(std::make_shared<TDocumentState>()),
      FProps(std::make_shared<TPropertyStore>()),
      FXml(std::make_shared<TCustomXmlStore>()) {
    // Objects such as the property and custom XML collections are given the shared state and not
    // the presentation. This callback is the way from that state back to NoteChanged.
    FState->Changed = [this] { NoteChanged(); };
    // The window's constructor copies the shared state from the presentation, so the window can be
    // made only after FState is set in the initializer list.
    if (withWindow) FWindow = com::MakeComObject<TPptWindow>(*this);
}

TPptPresentation::~TPptPresentation() {
    // Slides and windows that outlive the presentation share this state, and their IsDeleted
    // answers true from here on, even when Close was never called.
    FState->Closed = true;
}

// Returns a new vector that shares the slide data. A caller can walk it while the presentation's
// own list changes, but must expect slides marked Deleted if it keeps the vector.
std::vector<TSlideDataRef> TPptPresentation::Slides() const {
    std::vector<TSlideDataRef> out;
    for (const auto& e : FSlides) out.push_back(e.Data);
    return out;
}

// Matches by identity of the data, not by slide id or content. DeleteSlide takes the entry out of
// the list, so a reference kept from before a deletion raises here.
TPptSlide& TPptPresentation::SlideObject(const TSlideDataRef& slide) {
    for (auto& e : FSlides)
        if (e.Data == slide) return *e.Object;
    RaiseDeleted();
}

TSlideDataRef TPptPresentation::SlideAt(std::int32_t index) const {
    if (index < 1 || index > static_cast<std::int32_t>(FSlides.size())) RaiseNoMember();
    return FSlides[static_cast<std::size_t>(index - 1)].Data;
}

// The search is linear and the result counts from 1, which leaves 0 free to mean that the slide is
// not in the list.
std::int32_t TPptPresentation::IndexOf(const TSlideDataRef& slide) const {
    for (std::size_t i = 0; i < FSlides.size(); ++i)
        if (FSlides[i].Data == slide) return static_cast<std::int32_t>(i + 1);
    return 0;
}

void TPptPresentation::AppendSlide(TSlideDataRef slide) {
    // The object gets its reference first, because the next line moves the parameter into the list
    // and leaves it empty. Unlike InsertSlide, this neither assigns an id nor marks the
    // presentation changed.
    auto object = com::MakeComObject<TPptSlide>(*this, slide);
    FSlides.push_back({std::move(slide), object});
}

TSlideDataRef TPptPresentation::InsertSlide(std::int32_t after) {
    // Positions outside the list are pulled to its ends. With three slides, -1 becomes 0 and
    // inserts at the front, while 10 becomes 3 and appends.
    after = std::clamp(after, 0, static_cast<std::int32_t>(FSlides.size()));
    auto slide = std::make_shared<TSlideData>();
    // PresentationML slide ids begin at 256, so starting from 255 gives the first slide of an
    // empty presentation that id. Otherwise the new id is one above the highest in the list: 256
    // and 260 give 261, and the gap is not filled.
    std::int64_t id = 255;
    for (const auto& e : FSlides) id = std::max(id, e.Data->SlideId);
    slide->SlideId = id + 1;
    slide->Changed = true;
    // A new slide takes the layout of the slide it follows.
    if (after > 0)
        slide->LayoutTarget = FSlides[static_cast<std::size_t>(after - 1)].Data->LayoutTarget;
    else if (!FSlides.empty())
        slide->LayoutTarget = FSlides.front().Data->LayoutTarget;
    auto object = com::MakeComObject<TPptSlide>(*this, slide);
    // The clamped value serves directly as the insertion offset. With after = 2 the slide goes in
    // at offset 2, which makes its SlideIndex 3 and shifts the later slides up by one.
    FSlides.insert(FSlides.begin() + after, {slide, object});
    NoteChanged();
    return slide;
}

// The flag is set first because objects and selections elsewhere share this data and learn of the
// deletion through it. The reference is used again after the list entry is erased, so the caller
// must pass one of its own and not one stored inside the list or the window's selection.
void TPptPresentation::DeleteSlide(const TSlideDataRef& slide) {
    slide->Deleted = true;
    std::erase_if(FSlides, [&](const auto& e) { return e.Data == slide; });
    if (FWindow) FWindow->Forget(slide);
    NoteChanged();
}

void TPptPresentation::LoadFromFile(const std::string& path, bool readOnly, bool untitled) {
    // Bytes that are not a valid presentation raise here, before the name, the path, the hold on
    // the file or the saved flag are touched.
    ReadPresentationPackage(*this, ReadDocumentFile(path));
    const std::string full = rtl::ExpandFileName(path);
    if (untitled) {
        // An untitled presentation keeps its path empty and takes no hold on the source file. Save
        // sees the empty path and tells SaveTarget so, rather than treating the source as the file
        // to write.
        FName = FApp->NextUntitledName();
    } else {
        FPath = rtl::ExtractFileDir(full);
        FName = rtl::ExtractFileName(full);
        FHold.Hold(full);
    }
    FReadOnly = readOnly || FileIsReadOnly(full);
    // Set after the package has been read, so that changes noted while the model was being filled
    // do not make a freshly opened presentation look edited.
    FSaved = true;
    if (FWindow && !FSlides.empty()) {
        FWindow->ViewSlide = FSlides.front().Data;
        FWindow->Selection = {FSlides.front().Data};
    }
}

void TPptPresentation::WriteFile(const std::string& path) {
    WriteDocumentFile(path, BuildPresentationPackage(*this));
}

void TPptPresentation::Save() {
    // A handler of the event below may release the last outside reference to this presentation;
    // this one keeps it alive until the method returns. Close and PrintOut do the same.
    com::TComPtr<TPptPresentation> keep(this);
    com::VARIANT_BOOL cancel = com::VARIANT_FALSE;
    FApp->Fire(ppePresentationBeforeSave, {PresentationValue(this), TVariant::ByRef(&cancel)});
    if (cancel) return;
    // The last argument is true when there is no path yet or the file is read-only, the cases
    // where the current full name cannot simply be written again. An empty result ends the save
    // with FSaved as it was.
    const std::optional<std::string> target =
        FApp->SaveTarget(FullName(), FName, FPath.empty() || FReadOnly);
    if (!target) return;
    // The file is written before the new name and the saved flag are taken over. If writing
    // raises, the presentation keeps its old name and its unsaved state.
    WriteFile(*target);
    SavedAs(*target);
}

// The presentation moves to the file just written: it is writable from now on even if it was
// opened read-only, and the hold is taken on the new path.
void TPptPresentation::SavedAs(const std::string& path) {
    FPath = rtl::ExtractFileDir(path);
    FName = rtl::ExtractFileName(path);
    FReadOnly = false;
    FSaved = true;
    FHold.Hold(path);
}

// Returns false, with the presentation still open, when a handler cancels or SaveBeforeClose
// refuses. Only after both have agreed is anything released.
bool TPptPresentation::Close() {
    com::TComPtr<TPptPresentation> keep(this);
    com::VARIANT_BOOL cancel = com::VARIANT_FALSE;
    FApp->Fire(ppePresentationBeforeClose, {PresentationValue(this), TVariant::ByRef(&cancel)});
    if (cancel) return false;
    // PowerPoint always asks.
    if (!FApp->SaveBeforeClose(FSaved, FName, -2, [this] {
            // Save has no result of its own and may return without writing. SavedAs sets FSaved
            // once the file is written, so that flag serves as the answer; a cancelled save leaves
            // it at its earlier value.
            Save();
            return FSaved;
        }))
        return false;
    FHold.Release();
    // Marks every slide and window object as deleted at once through the shared state. This comes
    // before the application forgets the presentation, so by then callers' leftover objects
    // already report themselves as gone.
    FState->Closed = true;
    FApp->Forget(*this);
    return true;
}

void TPptPresentation::Activate() {
    if (!FWindow) throw EOmError("The presentation has no window.");
    FApp->SetActive(this);
}

void TPptPresentation::PrintOut() {
    com::TComPtr<TPptPresentation> keep(this);
    // PowerPoint gives its handlers no way to cancel a print.
    FApp->Fire(ppePresentationPrint, {PresentationValue(this)});
    // Printing ends in this list: the full name is recorded with the application, and no printer
    // is involved here.
    FApp->Printed.push_back(FullName());
}

void TPptPresentation::ExportAsFixedFormat(const TArgs& args) {
    // The arguments are checked against ExportSignature before any page is built. The record
    // returned also supplies the output path used at the end.
    TFixedFormatExport record = CheckExportArgs(FullName(), args, ExportSignature);
    // Positions follow the rows of ExportArgs counted from 0: OutputType is 5 and
    // IncludeDocProperties, read further down, is 10. Reordering that table means changing these
    // numbers too.
    const std::int32_t outputType = args.Int(5, 1);

    const auto slides = Slides();
    std::vector<TPdfPage> pages;
    const auto withMaster = [](std::vector<std::string>& top, std::vector<std::string>& bottom,
                               const THeaderFooterPair& m) {
        // A header or footer is printed only when it is both visible and non-empty, so a visible
        // but blank one adds no empty line to the page.
        if (m.HeaderVisible && !m.Header.empty()) top.push_back(m.Header);
        if (m.FooterVisible && !m.Footer.empty()) bottom.push_back(m.Footer);
    };
    std::string pdf;
    const bool withProps = args.Bool(10, false);
    const TPdfInfo info = withProps ? PdfInfoOf(*FProps) : TPdfInfo();
    if (outputType == 6) {
        // The outline: each slide's number and text, page after page.
        std::vector<std::string> lines;
        for (std::size_t i = 0; i < slides.size(); ++i) {
            // Slide 2 with the single text line Agenda gives the line "2" and then "    Agenda". A
            // slide without text still contributes its number. The outline carries no master
            // headers or footers.
            lines.push_back(std::to_string(i + 1));
            for (const std::string& l : SlideTextLines(*slides[i])) lines.push_back("    " + l);
        }
        pdf = BuildTextPdf(lines, withProps ? &info : nullptr);
    } else {
        // The output type is a code, not a count: 8 means four slides to a page and 4 means six.
        // Types 1 and 5 keep the default of one slide per page.
        std::size_t perPage = 1;
        switch (outputType) {
            case 2:
                perPage = 2;
                break;
            case 8:
                perPage = 4;
                break;
            case 4:
                perPage = 6;
                break;
            case 9:
                perPage = 9;
                break;
            default:
                break;
        }
        // The last page may be short: ten slides at four per page start pages at 0, 4 and 8 and
        // hold 4, 4 and 2 slides. With no slides, no page is added.
        for (std::size_t i = 0; i < slides.size(); i += perPage) {
            std::vector<std::string> top, bottom;
            // Notes pages use the notes master and handouts the handout master. Plain slide pages
            // take neither. This runs before the slides are added, so the header stands above
            // their text.
            if (outputType == 5)
                withMaster(top, bottom, NotesMaster);
            else if (perPage > 1)
                withMaster(top, bottom, HandoutMaster);
            for (std::size_t k = i; k < slides.size() && k < i + perPage; ++k) {
                if (perPage > 1 || outputType == 5) top.push_back("Slide " + std::to_string(k + 1));
                for (const std::string& l : SlideTextLines(*slides[k])) top.push_back(l);
            }
            pages.push_back(LinesPage(top, bottom));
        }
        pdf = BuildPagedPdf(pages, withProps ? &info : nullptr);
    }
    // The file is written before the export is recorded, so a failed write leaves no entry in the
    // application's list. The record is moved into that list, so its path has to be read first.
    WriteDocumentFile(rtl::ExpandFileName(record.OutputFileName), pdf);
    FApp->Exports.push_back(std::move(record));
}

const TMemberTable<TPptPresentation>& TPptPresentation::Members() {
    static const TMemberTable<TPptPresentation> table = {
        {"Name", TMk::mkProperty, 0, 0, [](auto& o, auto&) { return TVariant(o.Name()); }, {}},
        {"Path", TMk::mkProperty, 0, 0, [](auto& o, auto&) { return TVariant(o.Path()); }, {}},
        {"FullName",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) { return TVariant(o.FullName()); },
         {}},
        {"Saved", TMk::mkProperty, 0, 0, [](auto& o, auto&) { return TriState(o.Saved()); },
         [](auto& o, auto&, const TVariant& v) { o.SetSaved(TriStateValue(v)); }},
        {"ReadOnly",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) { return TriState(o.ReadOnly()); },
         {}},
        {"Application",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) {
             return Obj(static_cast<com::IDispatch*>(static_cast<IPptApplication*>(&o.App())));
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
         0,
         [](auto& o, auto&) {
             // The result is dropped, so a cancelled close does not show in the return value; the
             // presentation simply stays open.
             o.Close();
             return TVariant();
         },
         {}},
        {"ExportAsFixedFormat",
         TMk::mkMethod,
         2,
         16,
         [](auto& o, const TArgs& a) {
             // Between 2 and 16 arguments can arrive. The upper limit equals the number of rows in
             // ExportArgs and has to grow with that table.
             o.ExportAsFixedFormat(a);
             return TVariant();
         },
         {}},
        {"Windows",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) { return Obj(com::MakeComObject<TPptWindows>(o).get()); },
         {}},
        {"Slides",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) { return Obj(com::MakeComObject<TPptSlides>(o).get()); },
         {}},
        {"SlideMaster",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) { return Obj(com::MakeComObject<TPptMaster>(o, nullptr).get()); },
         {}},
        {"NotesMaster",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) {
             // The address of the presentation's own member is handed over. The master object
             // holds a reference to the presentation, which keeps that address valid.
             return Obj(com::MakeComObject<TPptMaster>(o, &o.NotesMaster).get());
         },
         {}},
        {"HandoutMaster",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) {
             return Obj(com::MakeComObject<TPptMaster>(o, &o.HandoutMaster).get());
         },
         {}},
        {"CustomDocumentProperties",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) { return Obj(NewCustomDocumentProperties(o.FState, o.FProps).get()); },
         {}},
        {"BuiltInDocumentProperties",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) { return Obj(NewBuiltInDocumentProperties(o.FState, o.FProps).get()); },
         {}},
        {"CustomXMLParts",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) { return Obj(NewCustomXMLParts(o.FState, o.FXml).get()); },
         {}},
    };
    return table;
}

}  // namespace om::ppt
