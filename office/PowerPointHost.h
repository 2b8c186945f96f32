#pragma once
// PowerPoint's side of the host bridge: TPowerPointHost marks slides, checks the first
// slide's marking against the others, rebuilds every slide's marking box before save,
// print and PDF export, and handles PowerPoint's events and ribbon commands. Its
// operations are spread over sources by area of work (PowerPointHost.<Topic>.cpp).
//
// How a presentation stores its marking:
//   slide tag         on each marked slide, named by MarkingPropertyName: that slide's
//                     marking JSON;
//   marking box       a text box named "Sorvane" along the bottom of each marked slide
//                     showing the marking text;
//   marking property  the custom property named by MarkingPropertyName: slide 1's tag,
//                     the presentation's marking, copied before saves and scans;
//   "defaultMarking"  the custom property with the marking given to new slides;
//   notes and handout masters: slide 1's marking text in their headers and footers.
// Without a configured marking property nothing is written (the writers raise) and every
// reader gives ''.
//
// Everything runs on PowerPoint's UI thread; PowerPoint is reached late bound.

#include <cstdint>
#include <string>
#include <vector>

#include "core/Sorvane_IMPL.h"
#include "platform/com/Automation.h"
#include "platform/rtl/Secret.h"
#include "platform/win/Timers.h"

namespace sorvane {

class TPowerPointHost : public TSorvaneHost, public win::TTimerOwner {
  public:
    // Makes the default-marking timer (disabled, 100 ms).
    explicit TPowerPointHost(TAddInModule* AModule);
    ~TPowerPointHost() override;

    // ---- the host bridge (PowerPointHost.cpp)
    std::string AppName() override;
    // The tag of the slide the active window shows, else the target presentation's
    // "defaultMarking". Never raises.
    std::string CurrentMarking() override;
    // Loads the marking into the dialog, builds it (LastMarkingStr, LastXMarkingStr) and
    // writes it onto the slides selected in the active window. Raises PowerPoint's and
    // the writer's errors.
    void ApplyMarking(const std::string& markingJSON) override;

    // The presentation of the event being handled, else PowerPoint's active one;
    // nullptr when there is none.
    com::TComPtr<com::IDispatch> TargetPresentation();

    // The target presentation's custom properties: the setter raises for an empty name
    // and when the property can be neither set nor added; the getter gives '' on any
    // failure.
    void setCustomPowerPointProp(const std::string& name, const std::string& value);
    std::string getCustomPowerPointProp(const std::string& name);

    // ---- slide markings (PowerPointHost.Slides.cpp)
    // Writes the marking onto every slide selected in the active window: tag and box.
    // Raises, before changing anything, when no marking property is configured.
    void addMarker2PowerPoint(const std::string& xMarking);
    // The first-slide rule over the target presentation: its errors ('' for none), the
    // warnings in warnings; each message ends with CR.
    std::string FirstSlideMarkingProblems(std::string& warnings);
    // The full scan before save, print and PDF export: every classified slide's box
    // rewritten, the marking property set from slide 1, the masters written. True when
    // every slide is classified and the first slide's marking holds; otherwise the
    // person has been told why.
    bool powerPointEnsureMarkings();
    // Slide 1's marking text into the notes and handout masters' headers and footers.
    void SetPowerPointPageMarking();

    // ---- new slides (PowerPointHost.Slides.cpp)
    // The ribbon's standard classification: the marking new slides get.
    void StandardClassificationClick(vcl::TObject* Sender, com::IRibbonControl* RibbonControl);
    // PowerPoint's PresentationNewSlide: the new slide gets its presentation's default
    // marking, or the timer asks for one.
    void PresentationNewSlide(com::IDispatch* Sld);
    void TimerPptDefaultMarkingTimer(win::TTimer& Sender);
    win::TTimer* DefaultMarkingTimer() const { return TimerPptDefaultMarking; }

    // ---- events (PowerPointHost.Events.cpp); errors go to the add-in's callback
    // Queues the open handling of the presentation of that full name.
    void PresentationOpened(const std::string& AName);
    void PresentationBeforeClose(com::IDispatch* Pres, com::VARIANT_BOOL& Cancel);
    // The save gate.
    void PresentationBeforeSave(vcl::TObject* Sender, com::IDispatch* Pres,
                                com::VARIANT_BOOL& Cancel);
    // PowerPoint cannot cancel a print: a failed check only warns.
    void PresentationPrint(vcl::TObject* Sender, com::IDispatch* Pres);

    // ---- ribbon commands (PowerPointHost.Events.cpp, PowerPointHost.Export.cpp)
    void CheckClassificationClick(vcl::TObject* Sender, com::IRibbonControl* RibbonControl);
    void AssignMetadataClick(vcl::TObject* Sender, com::IRibbonControl* RibbonControl);
    void OpenProtectedClick(vcl::TObject* Sender, com::IRibbonControl* RibbonControl);
    void KelvaroExportClick(vcl::TObject* Sender, com::IRibbonControl* RibbonControl);
    // outputType is PowerPoint's print output type of the layout (1, 2, 8, 4, 9, 5, 6).
    void pptPDFExport(std::int32_t outputType);
    // The Save As file dialog for the target presentation; true when the person chose
    // a file.
    bool pptSave();
    void DoPowerPointKelvaroExport(const std::string& mode, const rtl::SecretString& pin);

  private:
    // One slide: its tag (with writeTag), every "Sorvane" box emptied, then the box of
    // the lowest index (or a new one at left, top, width, height) given the marking that
    // the dialog built last, with the name "Sorvane".
    void MarkSlide(com::IDispatch* slide, bool writeTag, double left, double top, double width,
                   double height);
    // Builds xMarking and writes it onto these slides in the addMarker2PowerPoint
    // geometry of each slide's own presentation.
    void MarkSlides(const std::vector<com::TComPtr<com::IDispatch>>& slides,
                    const std::string& xMarking);
    // The marking property := slide 1's tag, unless the tag is empty (a stored marking is
    // never replaced by nothing).
    void CopyFirstSlideTag(com::IDispatch* pres);
    // The standard-classification dialog; on OK LastMarkingStr and LastXMarkingStr.
    bool ChooseStandardClassification();
    // The configured name of the class whose class-level is level.
    std::string ClassNameOfLevel(std::int32_t level);
    void ShowNotSavedBox();
    // Saves the presentation as an export needs it: a never-saved one through the Save
    // As dialog first. False when it is not saved afterwards, also when the save gate
    // refused the save of a presentation that had not changed.
    bool SaveForExport(com::IDispatch* pres);

    // The calls into the export and save-back services (PowerPointHost.Services.cpp).
    std::int32_t CallTdfCloseChoice(const std::string& docPath, bool saved);
    bool CallTdfBeforeSave(const std::string& docPath, const std::string& marking, bool saveAs);
    void CallSyncStanagLabel(com::IDispatch* pres, const std::string& marking);
    std::string CallPdfExportFile(const std::string& docFullName);
    void CallPdfExported(const std::string& pdf, const std::string& marking,
                         const std::string& docFullName);
    bool CallPromptKelvaroExportMode(std::string& mode, rtl::SecretString& key);
    void CallKelvaroExportFile(const std::string& src, const std::string& marking,
                               const std::string& metadata, const std::string& mode,
                               const rtl::SecretString& pin);
    std::string CallDocumentMetadataJSON(com::IDispatch* pres);

    win::TTimer* TimerPptDefaultMarking = nullptr;
    // The new slides waiting for the timer's tick.
    std::vector<com::TComPtr<com::IDispatch>> FNewSlides;
    // The last save gate refused its save (or failed); the exports test it after their
    // own save.
    bool FSaveRefused = false;
    // Set only while a save or print handler runs.
    com::TComPtr<com::IDispatch> FEventDoc;
};

// ---- what the host's sources share ----

// The text every writer raises when no marking property is configured.
extern const char* const NoMarkingPropertyText;
// The slide count of a presentation.
std::int32_t PptSlideCount(com::IDispatch* pres);
// Slide index (from 1) of a presentation; raises when there is none.
com::TComPtr<com::IDispatch> PptSlide(com::IDispatch* pres, std::int32_t index);
// The slide's marking tag; '' when no marking property is configured.
std::string PptSlideTag(com::IDispatch* slide);
// Sets the slide's marking tag; raises NoMarkingPropertyText when none is configured.
void PptSetSlideTag(com::IDispatch* slide, const std::string& value);

// The list's codes joined by blanks; "(none)" for none.
std::string ReleaseListText(const std::vector<std::string>& list);
// The codes, in order, that other does not hold (case aside), joined by blanks.
std::string MissingCodes(const std::vector<std::string>& codes,
                         const std::vector<std::string>& other);

}  // namespace sorvane
