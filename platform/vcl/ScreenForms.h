#pragma once
// Forms on screen: every shown form of the process as a real window of a screen backend
// (ScreenBackend.h), which a library of its own provides.
//
// The forms layer keeps all of a form's logic; this driver only mirrors it. Each control
// of a shown form becomes a widget of its kind at the bounds the layout computed, named
// by its component name. What the person does comes back as events, each of which is
// posted to the message loop and acted out through TDialogUser, exactly as a test
// script or the terminal acts, so hidden and disabled controls refuse and handlers run
// as for a click. After every such action and every loop turn that ran work, the
// widgets are brought in line with the controls (texts, states, enabled, visible,
// bounds, items, fonts); only what changed is sent.
//
// The layout already works in the screen's device pixels: the driver sets the screen's
// pixels per inch to 96 x the device pixel ratio, gives the backend device pixels and
// installs the backend's text metrics, so text is measured as it is drawn. While the
// driver lives the message loop waits inside the backend (window events, the watched
// descriptors and the next timer together), so timers fire inside modal windows.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/ModalDriver.h"
#include "platform/vcl/ScreenBackend.h"

namespace win {
class TMessageLoop;
}

namespace vcl {

class ITextMetrics;

class TScreenForms : public IModalDriver {
  public:
    // Opens the backend; raises rtl::Exception with its reason when it cannot. The
    // screen's pixels per inch, monitors and text metrics are set from it.
    explicit TScreenForms(const SvBackend& backend);
    ~TScreenForms() override;
    TScreenForms(const TScreenForms&) = delete;
    TScreenForms& operator=(const TScreenForms&) = delete;

    void Answer(TForm& dialog) override;
    bool Interactive() const override { return true; }
    void Closed(TForm& dialog) override;
    void FormShown(TForm& form) override;
    void FormHidden(TForm& form) override;

    // Brings the widgets of every shown form in line with its controls.
    void Sync();
    // The widget of a control of a shown form (or of the form itself); 0 when none.
    SvId WidgetOf(const TControl& control) const;
    const SvBackend& Backend() const { return FBackend; }

  private:
    struct TNode;
    struct TView;
    class TWatcher;
    struct TEventCopy;

    static void EventThunk(void* context, const SvEvent* event);
    void Route(const TEventCopy& event);
    void Map(TForm& form, bool modal);
    void Unmap(TForm& form);
    void SyncForm(TView& view);
    void SyncControl(TView& view, TControl& control, SvId parent, int originX, int originY);
    void SyncClipboard();
    void Forget(TComponent* component);
    void Hook();
    void Unhook();

    const SvBackend& FBackend;
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
    std::unique_ptr<ITextMetrics> FMetrics;
    std::unique_ptr<TWatcher> FWatcher;
    std::vector<std::unique_ptr<TView>> FViews;
    // Every widget: the form and control it shows.
    std::map<SvId, std::pair<TForm*, TControl*>> FWidgets;
    SvId FNextId = 1;
    win::TMessageLoop* FHooked = nullptr;
    std::string FClipboardPushed;
    int FSyncing = 0;
};

// The name of the backend library, looked for beside the module that holds the forms.
inline constexpr const char* ScreenBackendLibrary = "libSorvaneScreenQt.so";

// The process's screen driver: the backend library loaded (once) from the folder of the
// module that holds the forms layer and opened. nullptr with the reason when it cannot
// be had; a later call gives the same answer.
TScreenForms* LoadScreenForms(std::string& reason);
// Tests: the folder to load the backend from ("" is the module's own again); only
// before the first load.
void SetScreenBackendFolderForTests(const std::string& folder);

}  // namespace vcl
