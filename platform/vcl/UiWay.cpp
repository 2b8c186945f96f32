/*
 * Decides whether the forms of the process appear on a screen, on the terminal or nowhere, and
 * hands out the matching modal driver. ProcessUiEnvironment gathers the facts, ChooseUiWay turns
 * them into a way plus an optional warning, and UiWay keeps the way in gWay and passes the warning
 * to UiWarningOutput. ActiveModalDriver prefers an installed driver and asks UiWay only when there
 * is none.
 */
#include "platform/vcl/UiWay.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/vcl/ModalDriver.h"
#include "platform/vcl/ScreenForms.h"
#include "platform/vcl/TerminalDialogs.h"
#include "platform/win/CommandLine.h"

namespace vcl {

namespace {

const char* const HeadlessTail = ", so dialogs run headless and get their cancel answer.";

// Empty until UiWay first chooses. Emptying it again makes the next call choose, and possibly
// warn, once more.
std::optional<TUiWay> gWay;

bool SetAndNotEmpty(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

}  // namespace

std::function<void(const std::string& line)> UiWarningOutput = [](const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
};

const char* UiWayName(TUiWay way) {
    switch (way) {
        case TUiWay::Screen:
            return "screen";
        case TUiWay::Terminal:
            return "terminal";
        case TUiWay::Headless:
            break;
    }
    return "headless";
}

// The choice starts out headless, so a branch that returns without setting Way means headless.
TUiChoice ChooseUiWay(const TUiEnvironment& env) {
    auto screen = [&](std::string& reason) {
        if (!env.Display) {
            reason = "no display is present";
            return false;
        }
        if (!env.LoadScreen) {
            reason = "the screen backend cannot be loaded";
            return false;
        }
        // On failure the loader's reason lands in the middle of a warning sentence, so it has to
        // read as a clause without a full stop.
        return env.LoadScreen(reason);
    };
    TUiChoice choice;
    std::string reason;
    if (!env.Forced) {
        if (env.Display && screen(reason)) {
            choice.Way = TUiWay::Screen;
            return choice;
        }
        if (env.Terminal) choice.Way = TUiWay::Terminal;
        // Reached only after the screen failed. With a display, no LoadScreen and a terminal, the
        // way is the terminal and the line reads "A display is present but the screen backend
        // cannot be loaded, so forms are shown on the terminal."
        if (env.Display)
            choice.Warning = "WARNING - A display is present but " + reason +
                             ", so forms are shown " +
                             (env.Terminal ? "on the terminal."
                                           : "headless and dialogs get their cancel answer.");
        return choice;
    }
    const std::string& forced = *env.Forced;
    if (forced == "headless") return choice;
    if (forced == "terminal") {
        if (env.Terminal)
            choice.Way = TUiWay::Terminal;
        else
            choice.Warning =
                "WARNING - SORVANE_UI=terminal: standard input and output are not both a terminal" +
                std::string(HeadlessTail);
        return choice;
    }
    if (forced == "screen") {
        if (screen(reason))
            choice.Way = TUiWay::Screen;
        else
            choice.Warning = "WARNING - SORVANE_UI=screen: " + reason + HeadlessTail;
        return choice;
    }
    choice.Warning = "WARNING - SORVANE_UI=\"" + forced + "\" is not screen, terminal or headless" +
                     HeadlessTail;
    return choice;
}

IModalDriver* LoadScreenBackend(std::string& reason) {
    return LoadScreenForms(reason);
}

TUiEnvironment ProcessUiEnvironment() {
    TUiEnvironment env;
    if (const char* v = std::getenv("SORVANE_UI"); v && *v) env.Forced = v;
    // Both ends must be terminals: with output piped to a file this is false even though input is
    // typed.
    env.Terminal = win::StdinIsTerminal() && ::isatty(1) == 1;
    // Qt's offscreen platform is a display for a forced screen way (tests, rendering).
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    env.Display =
        SetAndNotEmpty("DISPLAY") || SetAndNotEmpty("WAYLAND_DISPLAY") ||
        (env.Forced && *env.Forced == "screen" && platform && std::string(platform) == "offscreen");
    env.LoadScreen = [](std::string& reason) { return LoadScreenBackend(reason) != nullptr; };
    return env;
}

TUiWay UiWay() {
    if (!gWay) {
        const TUiChoice choice = ChooseUiWay(ProcessUiEnvironment());
        // Stored before the warning goes out, so an output function that itself calls UiWay gets
        // the answer instead of choosing again.
        gWay = choice.Way;
        if (!choice.Warning.empty() && UiWarningOutput) {
            // The way is already settled here, so a failing output function must not keep the
            // caller from its form.
            try {
                UiWarningOutput(choice.Warning);
            } catch (...) {
            }
        }
    }
    return *gWay;
}

void SetUiWayForTests(std::optional<TUiWay> way) {
    gWay = way;
}

IModalDriver* ActiveModalDriver() {
    if (IModalDriver* installed = ModalDriver()) return installed;
    switch (UiWay()) {
        case TUiWay::Terminal:
            return &ProcessTerminalDialogs();
        case TUiWay::Screen: {
            // The reason is dropped; a null driver is what the headless way returns too.
            std::string reason;
            return LoadScreenBackend(reason);
        }
        case TUiWay::Headless:
            break;
    }
    return nullptr;
}

}  // namespace vcl
