#pragma once
// PowerPoint's object model: Application, Presentations, Presentation with its window,
// slides, slide master size, the notes and handout masters' headers and footers, slide
// tags, shapes with text frames and text ranges in UTF-16 units, document properties
// and custom XML parts. Presentations, windows and slides keep one object each.
//
// Flags are msoTriState: msoTrue (-1) and msoFalse (0); puts accept msoCTrue (1) as true.
// The application raises its events on a connection point (PresentationOpen,
// PresentationNewSlide, WindowActivate, PresentationPrint, PresentationBeforeSave,
// PresentationBeforeClose).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/ConnectionPoints.h"
#include "platform/om/common/OmApplication.h"
#include "platform/om/common/OmDocumentParts.h"
#include "platform/om/common/OmPackage.h"
#include "platform/om/ppt/PptText.h"

namespace om::ppt {

struct IPptApplication : com::IDispatch {
    static constexpr com::GUID InterfaceId{
        0x91493442, 0x5A91, 0x11CF, {0x87, 0x00, 0x00, 0xAA, 0x00, 0x60, 0x26, 0x3B}};
    using Base = com::IDispatch;

  protected:
    ~IPptApplication() = default;
};

struct IPptPresentation : com::IDispatch {
    static constexpr com::GUID InterfaceId{
        0x9149349D, 0x5A91, 0x11CF, {0x87, 0x00, 0x00, 0xAA, 0x00, 0x60, 0x26, 0x3B}};
    using Base = com::IDispatch;

  protected:
    ~IPptPresentation() = default;
};

struct IPptSlide : com::IDispatch {
    static constexpr com::GUID InterfaceId{
        0x91493438, 0x5A91, 0x11CF, {0x87, 0x00, 0x00, 0xAA, 0x00, 0x60, 0x26, 0x3B}};
    using Base = com::IDispatch;

  protected:
    ~IPptSlide() = default;
};

enum : std::int32_t { msoTrue = -1, msoFalse = 0, msoCTrue = 1, msoTriStateMixed = -2 };
// A tri-state value read as a flag (-1 and 1 true, 0 false; others raise).
bool TriStateValue(const com::TVariant& v);
inline com::TVariant TriState(bool on) {
    return com::TVariant(on ? msoTrue : msoFalse);
}

inline constexpr com::IID IID_PptApplicationEvents{
    0x5E2B8F14, 0x6C37, 0x4D91, {0xA2, 0x0F, 0x3B, 0x84, 0x9C, 0x51, 0xE7, 0x26}};
enum TPptEvent : com::DISPID {
    ppePresentationOpen = 1,
    ppePresentationNewSlide = 2,
    ppeWindowActivate = 3,
    ppePresentationPrint = 4,
    ppePresentationBeforeSave = 5,
    ppePresentationBeforeClose = 6,
};

inline constexpr double EmuPerPoint = 12700.0;

class TPptApplication;
class TPptPresentation;
class TPptSlide;
class TPptWindow;

// A shape of a slide. Text boxes and other p:sp shapes are modelled (name, geometry,
// text); other shapes (pictures, groups, frames) keep their XML and only their name is
// read and renamed.
struct TShapeData {
    std::int64_t Id = 0;
    std::string Name;
    bool Modelled = true;
    bool HasGeometry = false;
    double Left = 0, Top = 0, Width = 0, Height = 0;  // points
    bool HasText = false;
    TTextBody Body;
    bool Deleted = false;
    bool Changed = false;
    // As read ('' for a shape made since): the element and the pieces kept when it is
    // written anew.
    std::string Xml, NvPr, CNvSpPr, SpPrRest, Style, BodyPr, LstStyle;
};
using TShapeDataRef = std::shared_ptr<TShapeData>;

struct TSlideData {
    std::int64_t SlideId = 0;
    std::vector<TShapeDataRef> Shapes;
    std::vector<std::pair<std::string, std::string>> Tags;  // names upper-cased
    bool Changed = false;                                   // shapes added or tags changed
    bool Deleted = false;
    // As read ('' for a slide made since).
    std::string Part, Xml, RelId;
    std::vector<std::string> Relationships;  // of the slide part, kept, raw
    std::string TagsPart, TagsRelId;
    std::string LayoutTarget;  // the slide layout part, for slides inserted after it
    std::vector<TShapeDataRef> Live() const;
    std::int64_t NextShapeId() const;
};
using TSlideDataRef = std::shared_ptr<TSlideData>;

struct THeaderFooterPair {
    bool HeaderVisible = true, FooterVisible = true;
    std::string Header, Footer;
    bool Changed = false;
    std::string Part, Xml;  // the master part as read ('' none)
};

class TPptSlide : public TOmObject<TPptSlide, IPptSlide> {
  public:
    TPptSlide(TPptPresentation& pres, TSlideDataRef data);
    static const TMemberTable<TPptSlide>& Members();
    static constexpr std::string_view ClassName = "Slide";
    static constexpr std::string_view DefaultMember = {};
    bool IsDeleted() const;
    TPptPresentation& Presentation() const { return *FPres; }
    std::int32_t SlideIndex() const;

    TSlideDataRef Data;

  private:
    TPptPresentation* FPres;  // valid while FState is open
    TDocumentStateRef FState;
};

class TPptWindow : public TOmObject<TPptWindow> {
  public:
    explicit TPptWindow(TPptPresentation& pres);
    static const TMemberTable<TPptWindow>& Members();
    static constexpr std::string_view ClassName = "DocumentWindow";
    static constexpr std::string_view DefaultMember = {};
    bool IsDeleted() const;
    TPptPresentation& Presentation() const { return *FPres; }

    // The slide the view shows and the selected slides.
    TSlideDataRef ViewSlide;
    std::vector<TSlideDataRef> Selection;
    double Top = 0, Left = 0;
    void Forget(const TSlideDataRef& slide);

  private:
    TPptPresentation* FPres;
    TDocumentStateRef FState;
};

struct TPresentationKeep {
    TKeptPackage Package;
    std::string PresentationPart = "ppt/presentation.xml";
    std::string PresentationXml, PresentationType;       // as read
    std::vector<std::string> PresentationRelationships;  // kept, raw
    std::string ThemePart;                               // a theme to copy for new masters
};

class TPptPresentation : public TOmObject<TPptPresentation, IPptPresentation> {
  public:
    TPptPresentation(TPptApplication& app, bool withWindow);
    ~TPptPresentation() override;
    static const TMemberTable<TPptPresentation>& Members();
    static constexpr std::string_view ClassName = "Presentation";
    static constexpr std::string_view DefaultMember = {};
    bool IsDeleted() const { return FState->Closed; }

    TPptApplication& App() const { return *FApp; }
    const TDocumentStateRef& State() const { return FState; }
    TPropertyStoreRef Properties() const { return FProps; }
    TCustomXmlStoreRef CustomXml() const { return FXml; }
    TPresentationKeep& Keep() { return FKeep; }

    // Slides in order with their objects.
    std::vector<TSlideDataRef> Slides() const;
    TPptSlide& SlideObject(const TSlideDataRef& slide);
    TSlideDataRef SlideAt(std::int32_t index) const;         // from 1; raises outside
    std::int32_t IndexOf(const TSlideDataRef& slide) const;  // from 1, 0 when gone
    // Inserts a new slide after position index (0: first); no event.
    TSlideDataRef InsertSlide(std::int32_t after);
    void AppendSlide(TSlideDataRef slide);
    void DeleteSlide(const TSlideDataRef& slide);

    double SlideWidth = 960, SlideHeight = 540;  // points
    THeaderFooterPair NotesMaster, HandoutMaster;

    std::string Name() const { return FName; }
    std::string Path() const { return FPath; }
    std::string FullName() const { return FPath.empty() ? FName : FPath + "/" + FName; }
    bool Saved() const { return FSaved; }
    void SetSaved(bool saved) { FSaved = saved; }
    bool ReadOnly() const { return FReadOnly; }
    TPptWindow* Window() const { return FWindow.get(); }
    void SetUntitledName(std::string name) { FName = std::move(name); }
    void NoteChanged() { FSaved = false; }

    void LoadFromFile(const std::string& path, bool readOnly, bool untitled);
    void Save();
    bool Close();
    void Activate();
    void PrintOut();
    void ExportAsFixedFormat(const TArgs& args);
    void WriteFile(const std::string& path);
    // After a successful write under path: the name, folder and saved state.
    void SavedAs(const std::string& path);

  private:
    TPptApplication* FApp;
    TDocumentStateRef FState;
    TPropertyStoreRef FProps;
    TCustomXmlStoreRef FXml;
    TPresentationKeep FKeep;
    struct TSlideEntry {
        TSlideDataRef Data;
        com::TComPtr<TPptSlide> Object;
    };
    std::vector<TSlideEntry> FSlides;
    com::TComPtr<TPptWindow> FWindow;
    std::string FName, FPath;
    bool FSaved = true;
    bool FReadOnly = false;
    TFileHold FHold;
};

class TPptApplication
    : public TOmObject<TPptApplication, IPptApplication, com::IConnectionPointContainer>,
      public TOfficeApplicationBase {
  public:
    TPptApplication();
    ~TPptApplication() override;
    static const TMemberTable<TPptApplication>& Members();
    static constexpr std::string_view ClassName = "Application";
    static constexpr std::string_view DefaultMember = {};
    bool IsDeleted() const { return false; }

    com::HRESULT FindConnectionPoint(const com::IID& iid, com::IConnectionPoint** point) override;

    const std::vector<com::TComPtr<TPptPresentation>>& Presentations() const {
        return FPresentations;
    }
    com::TComPtr<TPptPresentation> AddPresentation(bool withWindow = true);
    com::TComPtr<TPptPresentation> OpenPresentation(const std::string& path, bool readOnly,
                                                    bool untitled, bool withWindow);
    TPptPresentation* ActivePresentation() const { return FActive; }
    void SetActive(TPptPresentation* pres);
    void Forget(TPptPresentation& pres);

    bool Visible = true;
    double Width = 1024, Height = 768;  // points

    void Fire(TPptEvent id, std::vector<com::TVariant> args) { FireEvent(id, std::move(args)); }
    std::string NextUntitledName() { return "Presentation" + std::to_string(++FUntitled); }

  private:
    std::vector<com::TComPtr<TPptPresentation>> FPresentations;
    TPptPresentation* FActive = nullptr;
    int FUntitled = 0;
};

com::TVariant PresentationValue(TPptPresentation* pres);
com::TVariant SlideValue(TPptSlide* slide);
// The objects of a slide's shapes and the Shapes collection (made afresh).
com::TVariant NewShapes(TPptPresentation& pres, const TSlideDataRef& slide);
com::TVariant NewTags(TPptPresentation& pres, const TSlideDataRef& slide);
// The lines of a slide's text, shape by shape, for exports.
std::vector<std::string> SlideTextLines(const TSlideData& slide);

}  // namespace om::ppt
