#pragma once
// Where the forms of this process appear, chosen once per process before the first
// form is made:
//
//   SORVANE_UI      display  stdin+stdout terminals  way
//   screen          yes      any                     screen, when its backend loads
//   terminal        any      yes                     terminal
//   headless        any      any                     headless
//   (unset)         yes      any                     screen, when its backend loads;
//                                                    else as without a display
//   (unset)         no       yes                     terminal
//   (unset)         no       no                      headless
//
// A forced way that cannot work (and any other SORVANE_UI value) writes one WARNING
// line to standard error and runs headless. A modal driver that tests install always
// answers instead of the way.
//
// A display is DISPLAY or WAYLAND_DISPLAY set; with SORVANE_UI=screen also Qt's offscreen
// platform (QT_QPA_PLATFORM=offscreen), where windows are drawn but never shown.
//
// A display present but no screen backend to be had (unset SORVANE_UI) writes one
// WARNING line too, then the way is chosen as without a display.
//
// The screen backend is a library of its own, loaded from the folder of the module
// that holds the forms layer (ScreenForms.h); loading it sets the screen's pixels per
// inch and the text metrics, before any form is built.

#include <functional>
#include <optional>
#include <string>

namespace vcl {

class IModalDriver;

enum class TUiWay { Screen, Terminal, Headless };

const char* UiWayName(TUiWay way);

// What the choice looks at.
struct TUiEnvironment {
    // The value of SORVANE_UI; nullopt when unset (an empty value counts as unset).
    std::optional<std::string> Forced;
    bool Terminal = false;  // standard input and output are both terminals
    bool Display = false;   // DISPLAY or WAYLAND_DISPLAY is set
    // Loads the screen backend; asked only with a display present. False with the reason.
    std::function<bool(std::string& reason)> LoadScreen;
};

struct TUiChoice {
    TUiWay Way = TUiWay::Headless;
    // The WARNING line when a forced way could not be had; empty otherwise.
    std::string Warning;
};

// The choice itself, without side effects.
TUiChoice ChooseUiWay(const TUiEnvironment& env);

// The environment of this process.
TUiEnvironment ProcessUiEnvironment();

// The way of this process: chosen on the first call (writing its WARNING line then).
TUiWay UiWay();
// Tests: the way from now on (nullopt: choose again on the next call).
void SetUiWayForTests(std::optional<TUiWay> way);

// The screen backend's driver, loaded on the first call; nullptr (with the reason) when
// it cannot be had.
IModalDriver* LoadScreenBackend(std::string& reason);

// Who answers a dialog now: the installed driver (tests), else the way's driver
// (the terminal's, or the screen backend's); nullptr when the dialog runs headless.
IModalDriver* ActiveModalDriver();

// Where the WARNING line of the choice goes; standard error unless replaced.
extern std::function<void(const std::string& line)> UiWarningOutput;

}  // namespace vcl
