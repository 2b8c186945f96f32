// Renders every dialog of the system on the screen backend, one PNG per dialog from the
// widgets as drawn, for a person to review; and checks that every label and button
// text, measured in the backend's fonts, fits its control.
//
//   render_dialogs <folder>
//
// The screen's scale comes from the environment (QT_SCALE_FACTOR); without a display
// the offscreen platform is used. Writes <folder>/<caption>.png and <folder>/index.tsv
// (file, width, height of the form's client area) and exits 1 when a text does not fit.

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/JsonUtils.h"
#include "core/Sorvane_IMPL.h"
#include "dialogs/ProgressBar.h"
#include "dialogs/QuickSelectManager.h"
#include "dialogs/ReleaseForm.h"
#include "dialogs/SorvaneDialogs.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/ScreenForms.h"
#include "platform/vcl/TextMetrics.h"
#include "platform/vcl/UiWay.h"
#include "platform/vcl/codec/PngCodec.h"
#include "testkit/ModuleKit.h"

namespace {

const char* const Configuration = R"({
  "version_control": { "versionNumber": "2.0", "date": "2025-06-01", "time": "08:30" },
  "sorvane_control": { "propertyKeyName": "SorvaneMarking", "originator": "ACME" },
  "classifications": [
    { "real": "PUBLIC", "class": "P", "color": "clBlack", "enabled": true },
    { "real": "UNCLASSIFIED", "class": "U", "color": "clGreen", "enabled": true },
    { "real": "OFFICIAL", "class": "O", "color": "clBlue", "enabled": true },
    { "real": "RESTRICTED", "class": "R", "color": "clRed", "enabled": true },
    { "real": "SECRET", "class": "S", "color": "clRed", "enabled": false },
    { "real": "CONFIDENTIAL", "class": "C", "color": "clRed", "enabled": true }
  ],
  "classification_formatting": {},
  "quickSelect": [],
  "release_markings": [
    { "real": "ALPHA", "rel": "A" }, { "real": "BRAVO", "rel": "B" }, { "real": "CHARLIE", "rel": "C" },
    { "real": "DELTA", "rel": "D" }
  ],
  "release_groups": [ { "display": "AB", "group": ["A", "B"] } ],
  "categories": [ { "real": "Medical", "cat": "MED" }, { "real": "Staff", "cat": "STF" } ],
  "review_control": { "defaultReviewDays": 30, "defaultDowngradeDays": 10,
                      "writeReviewDate": true, "writeDowngrade": true },
  "outlook_control": {}, "word_document_control": {}, "excel_control": {}, "powerPoint_control": {},
  "crypto_control": { "stanag4774": true }
})";

std::string gFolder;
std::vector<std::string> gProblems;
std::vector<std::string> gWritten;
std::ofstream gIndex;

std::string FileName(const std::string& caption) {
    std::string name;
    for (unsigned char c : caption)
        name += (c == '/' || c == '\\' || c < 0x20 || c == ':' || c == '?') ? '_' : c;
    if (name.empty()) name = "untitled";
    std::string file = name + ".png";
    for (int n = 2; std::find(gWritten.begin(), gWritten.end(), file) != gWritten.end(); ++n)
        file = name + " (" + std::to_string(n) + ").png";
    gWritten.push_back(file);
    return file;
}

void CheckTexts(const vcl::TWinControl& parent, const std::string& dialog) {
    vcl::ITextMetrics& m = vcl::TextMetrics();
    for (int i = 0; i < parent.ControlCount(); ++i) {
        const vcl::TControl& c = *parent.Controls(i);
        if (!c.Showing()) continue;
        const std::string where = dialog + ": \"" + c.Name() + "\" ";
        if (auto* label = dynamic_cast<const vcl::TLabel*>(&c)) {
            const std::string text = label->DisplayText();
            if (label->WordWrap()) {
                const int h = m.WrappedHeight(c.Font(), text, c.Width());
                if (!text.empty() && h > c.Height())
                    gProblems.push_back(where + "wraps to " + std::to_string(h) +
                                        " pixels in a label " + std::to_string(c.Height()) +
                                        " high");
            } else if (const int w = m.TextWidth(c.Font(), text); w > c.Width()) {
                gProblems.push_back(where + "is " + std::to_string(w) + " pixels wide in a label " +
                                    std::to_string(c.Width()) + " wide");
            }
        }
        if (auto* button = dynamic_cast<const vcl::TButton*>(&c)) {
            const int w = m.TextWidth(c.Font(), vcl::StripAccelChars(button->Caption()));
            if (w > c.ClientWidth())
                gProblems.push_back(where + "is " + std::to_string(w) +
                                    " pixels wide on a button " + std::to_string(c.ClientWidth()) +
                                    " wide");
        }
        if (auto* w = dynamic_cast<const vcl::TWinControl*>(&c)) CheckTexts(*w, dialog);
    }
}

void Capture(vcl::TScreenForms& screen, vcl::TForm& form, const std::string& variant) {
    screen.Sync();
    screen.Backend().Wait(nullptr, 0, 0);
    const std::string caption = form.Caption().empty()
                                    ? variant
                                    : form.Caption() + (variant.empty() ? "" : " - " + variant);
    SvImage image{};
    if (!screen.Backend().Grab(screen.WidgetOf(form), &image)) {
        gProblems.push_back(caption + ": the window could not be grabbed");
        return;
    }
    vcl::TRgbaImage rgba(image.width, image.height);
    std::copy(image.rgba, image.rgba + static_cast<std::size_t>(image.width) * image.height * 4,
              rgba.Pixels.begin());
    screen.Backend().FreeImage(&image);
    const std::string file = FileName(caption);
    const std::vector<std::uint8_t> png = vcl::EncodePng(rgba);
    std::ofstream(gFolder + "/" + file, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    gIndex << file << '\t' << form.ClientWidth() << '\t' << form.ClientHeight() << '\n';
    CheckTexts(form, caption);
    std::printf("%s\t%dx%d\n", file.c_str(), rgba.Width, rgba.Height);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: render_dialogs <folder>\n");
        return 2;
    }
    gFolder = argv[1];
    ::mkdir(gFolder.c_str(), 0700);
    gIndex.open(gFolder + "/index.tsv");
    setenv("SORVANE_UI", "screen", 1);
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("DISPLAY", ":offscreen", 1);
    }
    if (vcl::UiWay() != vcl::TUiWay::Screen) return 2;
    std::string reason;
    vcl::TScreenForms* screen = vcl::LoadScreenForms(reason);
    if (!screen) {
        std::fprintf(stderr, "render_dialogs: %s\n", reason.c_str());
        return 2;
    }

    testkit::TModuleKit kit;
    kit.InstallConfiguration(Configuration);
    kit.Attach(sorvane::ohaWord);
    kit.FinishStartup();
    vcl::SetModalDriver(screen);

    std::string variant;
    kit.Loop().OnIdle = [&] {
        vcl::TForm* form = vcl::Screen().ActiveForm();
        if (!form || !form->Modal()) throw rtl::Exception("no dialog is open");
        Capture(*screen, *form, variant);
        const int cancel = form->CancelResult();
        form->SetModalResult(cancel != vcl::mrNone ? cancel : vcl::mrCancel);
    };
    auto render = [&](const std::string& v, const std::function<void()>& show) {
        variant = v;
        try {
            show();
        } catch (const std::exception& e) {
            gProblems.push_back(v + ": " + e.what());
        }
    };

    render("", [] {
        rtl::SecretString secret;
        sorvane::PromptSecret("Sorvane - Password", "Enter the password of your identity:", secret);
    });
    render("", [] {
        std::string mode;
        sorvane::PromptEncryptionMode("Sorvane - Export", "Who can open this file?", mode);
    });
    render("", [] {
        bool show = true;
        std::int32_t display = 1;
        std::string json = R"({"class": "R", "rel": ["A"]})";
        sorvane::EditParaMarkSettings(
            show, display, json, "RESTRICTED REL A",
            [](const std::string&, std::string&, std::string&) { return false; });
    });
    render("", [] {
        sorvane::ShowChoice(
            "Sorvane - Send", "The message carries a marking the recipients may not see.",
            "Send it anyway, or go back and change the recipients.", {"&Send", "&Back"}, 1, 1, 0,
            "Recipients outside the release list are named in the log.");
    });
    render("without footnote", [] {
        sorvane::ShowChoice("Sorvane - Send", "Encrypt the attachments?", "",
                            {"&Encrypt", "&Plain", "Cancel"}, 0, 2, 3);
    });
    render("", [] {
        sorvane::ShowCertificateChoice(
            "Sorvane - Certificate",
            "The signer's certificate is not trusted. Trust it for this file?",
            "3F:9A:11:42:7C:D0:5B:6E:88:21:AF:03:9C:E4:70:12:BB:56:0D:FE", true, true, "&Trust",
            "&Don't trust");
    });
    sorvane::TRelForm* rel = sorvane::RelForm;
    if (rel) {
        render("", [&] {
            rel->setRelFormFromXJSONStr(R"({"class": "R", "rel": ["A", "B"], "cat": ["MED"]})");
            rel->ShowDates(false);
            rel->ShowModal();
        });
        render("with dates", [&] {
            rel->setRelFormFromXJSONStr(R"({"class": "C", "rel": ["A"], "rev": "2031-02-03"})");
            rel->ShowDates(true);
            rel->ShowModal();
            rel->ShowDates(false);
        });
    }
    render("", [] {
        sorvane::TQuickSelectManagerForm manager;
        std::unique_ptr<rtl::TJSONValue> entries = sorvane::ParseJsonStrict(
            R"([{"display":"Restricted A","icon":"red","marking":{"class":"R","rel":["A"]}},)"
            R"({"display":"Unclassified","icon":"green","marking":{"class":"U"}}])",
            "entries");
        manager.SetEntries(
            std::unique_ptr<rtl::TJSONArray>(static_cast<rtl::TJSONArray*>(entries.release())));
        manager.ShowModal();
    });
    render("", [] {
        sorvane::TQuickSelectEntryForm entry("Add Current Classification", "RESTRICTED", "red");
        entry.ShowModal();
    });
    const std::pair<vcl::TMsgDlgType, const char*> kinds[] = {
        {vcl::mtWarning, "The review date is today."},
        {vcl::mtError, "The file could not be saved."},
        {vcl::mtInformation, "The file was classified."},
        {vcl::mtConfirmation, "Remove the marking?"},
        {vcl::mtCustom, "A message of the application."}};
    for (const auto& [kind, text] : kinds)
        render("", [&] {
            vcl::MessageDlg(text, kind,
                            kind == vcl::mtConfirmation
                                ? vcl::TMsgDlgButtons{vcl::mbYes, vcl::mbNo, vcl::mbCancel}
                                : vcl::TMsgDlgButtons{vcl::mbOK});
        });
    render("", [] {
        vcl::InputBox("Sorvane - Name", "The name of the quick-select slot:", "Restricted A");
    });
    render("", [&] {
        sorvane::TProgressForm progress(nullptr);
        progress.ShowWithStatus(false);
        progress.SetStatus(3, 8);
        Capture(*screen, progress, "Progress");
        progress.SetVisible(false);
    });

    kit.Loop().OnIdle = nullptr;
    vcl::SetModalDriver(&kit.Dialogs());
    gIndex.close();
    for (const std::string& p : gProblems) std::printf("PROBLEM %s\n", p.c_str());
    return gProblems.empty() ? 0 : 1;
}
