#pragma once
// A ribbon as Office shows an add-in's customUI XML: the controls the XML declares with
// their callbacks, the getters called when the ribbon is shown and again whenever the
// add-in invalidates it, and clicks that call the callback the XML names.
//
// Invalidate does not re-read at once: as Office does, the ribbon refreshes after the
// calling code has returned, on the UI loop (posted work). Several Invalidate calls
// before that refresh give one refresh.
//
// What the ribbon shows is printed at every refresh (n = 0 when it is shown, then one
// more per refresh after an Invalidate), one header line and one line per quick-select
// control (ids "svQS1".."svQS10") that is visible at that refresh, with its label:
//
//   ribbon <ribbonId> refresh <n>
//   ribbon <ribbonId> refresh <n>: <controlId> "<label>"
//
// A label's '"' and '\' are written with a '\' before them, line breaks as \n and \r.
// Controls of context menus are read only when their menu is shown (ShowContextMenu).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/OfficeAddIn.h"

namespace testkit {

// One control of the XML: its element, its static attributes and the callbacks it
// names, and what the ribbon last read through them.
struct TRibbonControl {
    std::string Id;
    std::string Element;      // "button", "toggleButton", "menu", "group", ...
    std::string ParentId;     // the nearest enclosing control with an id; '' for none
    std::string ContextMenu;  // the idMso of the enclosing context menu; '' on the ribbon
    // Static attributes ("label", "visible", "enabled", "image", "screentip", ...).
    std::map<std::string, std::string> Attributes;
    // The callback attributes ("onAction", "getLabel", ...) -> the callback names.
    std::map<std::string, std::string> Callbacks;

    // What was read (static value or the getter's answer) at the latest refresh.
    std::string Label;
    bool OwnVisible = true;
    bool Enabled = true;
    bool Pressed = false;
    std::string Screentip;
    std::string Supertip;
    bool HasImage = false;
    std::string Content;  // a dynamic menu's getContent XML
};

// A callback call that failed: the HRESULT of GetIDsOfNames or Invoke.
struct TRibbonCallFailure {
    std::string ControlId;  // '' for the ribbon's own callbacks (onLoad, loadImage)
    std::string Callback;   // the XML's callback name
    std::int32_t Result;
};

class TRibbonStandIn {
  public:
    // Parses the XML (raises rtl::Exception when it is not well formed). addIn answers
    // the callbacks; it is held until Release.
    TRibbonStandIn(std::string ribbonId, const std::string& xml, com::IDispatch* addIn);
    ~TRibbonStandIn();
    TRibbonStandIn(const TRibbonStandIn&) = delete;
    TRibbonStandIn& operator=(const TRibbonStandIn&) = delete;

    // Shows the ribbon: the onLoad callback with the ribbon's IRibbonUI, loadImage for
    // every static image, then every getter (refresh 0).
    void Show();
    // Calls the getters of the controls of one context menu (idMso), as Office does when
    // the menu opens; false when the XML has no such menu.
    bool ShowContextMenu(const std::string& idMso);
    // Calls the control's onAction (toggle buttons and check boxes: with the new pressed
    // state, which the ribbon then shows). Raises rtl::Exception when the control is
    // not in the XML or has no onAction.
    void Click(const std::string& controlId);

    const std::string& RibbonId() const { return FRibbonId; }
    const std::string& Xml() const { return FXml; }
    // The customUI's onLoad and loadImage callback names ('' when missing).
    const std::string& OnLoad() const { return FOnLoad; }
    const std::string& LoadImage() const { return FLoadImage; }
    const std::vector<TRibbonControl>& Controls() const { return FControls; }
    const TRibbonControl* Find(const std::string& controlId) const;
    // Every callback name the XML names, once each.
    std::vector<std::string> CallbackNames() const;
    // The control and each enclosing control visible.
    bool Visible(const std::string& controlId) const;

    // The IRibbonUI handed to onLoad; nullptr before Show and after Release.
    com::IRibbonUI* RibbonUI() const;
    int InvalidateCount() const { return FInvalidateCount; }
    int RefreshCount() const { return FRefreshCount; }
    const std::vector<TRibbonCallFailure>& Failures() const { return FFailures; }
    // Where the refresh lines go; stdout unless set.
    void SetOutput(std::function<void(const std::string&)> output) { FOutput = std::move(output); }

    // Gives up the add-in and the ribbon object (Invalidate then does nothing); for the
    // host before it disconnects and releases the add-in.
    void Release();

  private:
    class TRibbonUI;
    friend class TRibbonUI;

    void Parse(const std::string& xml);
    void Invalidated();
    void Refresh(const std::string& contextMenu);
    void ReadControl(TRibbonControl& control);
    // Calls a callback by name (as a method); false (and a failure recorded) when it fails.
    bool Call(const std::string& controlId, const std::string& name,
              std::vector<com::TVariant> args, com::TVariant* result);
    void Print();

    std::string FRibbonId;
    std::string FXml;
    std::string FOnLoad;
    std::string FLoadImage;
    std::vector<TRibbonControl> FControls;
    com::TComPtr<com::IDispatch> FAddIn;
    com::TComPtr<TRibbonUI> FRibbonUI;
    std::shared_ptr<TRibbonStandIn*> FSelf;  // what posted refreshes find (nullptr once gone)
    bool FRefreshPending = false;
    bool FShown = false;
    int FInvalidateCount = 0;
    int FRefreshCount = 0;
    std::vector<TRibbonCallFailure> FFailures;
    std::function<void(const std::string&)> FOutput;
};

}  // namespace testkit
