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
// The screen backend is a library of its own, loaded from the library's folder; none
// is built yet, so the screen way never comes about. LoadScreenBackend is where it
// plugs in: it loads the backend (which then sets the screen's pixels per inch and the
// text metrics before any form is built) and gives its driver.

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

// The screen backend's seam: loads it and gives its driver, nullptr (with the reason)
// when it cannot be had. None is built yet.
IModalDriver* LoadScreenBackend(std::string& reason);

// Who answers a dialog now: the installed driver (tests), else the way's driver
// (the terminal's, or the screen backend's); nullptr when the dialog runs headless.
IModalDriver* ActiveModalDriver();

// Where the WARNING line of the choice goes; standard error unless replaced.
extern std::function<void(const std::string& line)> UiWarningOutput;

}  // namespace vcl
