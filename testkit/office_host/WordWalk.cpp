// The Word walk: Word's object model hosts the add-in library as Word does, and a
// person's session runs on a document the desktop tool classified: it opens (the
// add-in offers the visible marking the tool left pending), a paragraph is typed, the
// document is classified again, saved, closed and opened once more. Every line after
// an action says what the object model then holds.
//
//   sorvane_office_host word [--library PATH] [FILE.docx]
//
// Without a file Word only starts with the add-in and closes again.

#include <sys/stat.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "platform/om/word/WordDriver.h"
#include "platform/om/word/WordObjects.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Files.h"
#include "testkit/office_host/WalkSteps.h"

namespace testkit {

namespace {

using om::word::TStory;
using om::word::TWordDocument;

constexpr const char* MarkingTag = "Sorvane_Class";
constexpr const char* PendingProperty = "SorvaneLabelPending";
const char* const KindNames[3] = {"primary", "first-page", "even-pages"};

// The paragraph the walk types at the end of the body.
constexpr const char* TypedParagraph = "This paragraph was typed in Word.";

std::string Property(TWordDocument& doc, const std::string& name) {
    const auto* p = doc.Properties()->FindCustom(name);
    return p ? p->Value.AsString() : std::string();
}

// The document's variables, each as "name = value".
void SayVariables(TWordDocument& doc) {
    if (doc.Variables().empty()) Say("    document variables: none");
    for (const auto& [name, value] : doc.Variables())
        Say("    document variable " + name + " = " + value);
}

// What a header or footer holds: its text, and its last marking control with its
// locks (the add-in rewrites the last one).
void SayStory(const std::string& what, const std::shared_ptr<TStory>& story) {
    if (!story) return;
    std::string text = story->Text(0, story->Length());
    while (!text.empty() && text.back() == '\r') text.pop_back();
    std::shared_ptr<om::word::TControl> marking;
    for (const auto& c : story->Controls())
        if (!c->Removed && c->Tag == MarkingTag) marking = c;
    if (text.empty() && !marking) return;
    std::string line = "    " + what + ": " + Quoted(text);
    if (marking)
        line += "; control " + Quoted(marking->Tag) + " titled " + Quoted(marking->Title) +
                " holds " + Quoted(story->Text(marking->ContentStart(), marking->ContentEnd())) +
                ", control " + (marking->LockControl ? "locked" : "not locked") + ", contents " +
                (marking->LockContents ? "locked" : "not locked");
    Say(line);
}

void SayMarking(TWordDocument& doc) {
    SayVariables(doc);
    const std::string pending = Property(doc, PendingProperty);
    Say("    custom property " + std::string(PendingProperty) + " = " + Quoted(pending));
    const auto& sections = doc.Sections();
    for (std::size_t i = 0; i < sections.size(); ++i)
        for (std::size_t k = 0; k < 3; ++k) {
            const std::string where = "section " + std::to_string(i + 1) + " " + KindNames[k];
            if (!sections[i].Headers[k].Linked)
                SayStory(where + " header", sections[i].Headers[k].Story);
            if (!sections[i].Footers[k].Linked)
                SayStory(where + " footer", sections[i].Footers[k].Story);
        }
}

std::string LastParagraph(TWordDocument& doc) {
    const auto& story = *doc.MainStory();
    const std::int32_t n = story.ParagraphCount();
    std::string text = story.Text(story.ParagraphStart(n - 1), story.ParagraphEnd(n - 1));
    while (!text.empty() && text.back() == '\r') text.pop_back();
    return text;
}

std::string VariableText(TWordDocument& doc) {
    std::string all;
    for (const auto& [name, value] : doc.Variables()) all += name + "=" + value + ";";
    return all;
}

bool HasMarkingControl(TWordDocument& doc) {
    for (const auto& s : doc.Sections())
        for (const auto* slots : {&s.Headers, &s.Footers})
            for (const auto& slot : *slots)
                if (slot.Story)
                    for (const auto& c : slot.Story->Controls())
                        if (!c->Removed && c->Tag == MarkingTag) return true;
    return false;
}

int Walk(const std::string& libraryPath, const std::string& path) {
    auto app = com::MakeComObject<om::word::TWordApplication>();
    om::word::TWordDriver driver(*app);
    THostSession session("Word", static_cast<om::word::IWordApplication*>(app.get()));

    Step("Word starts", "the add-in registered in the installation is loaded and connected");
    session.Start(libraryPath, "Microsoft.Word.Document");
    AwaitStartupLoad(session, "svQS1");
    if (path.empty()) {
        Step("Word closes",
             "no document given: the add-in is disconnected and the library unloaded");
        return session.Stop() == com::S_OK ? 0 : 1;
    }

    Step("Word opens " + path,
         "the add-in reads the marking the tool stored; the visible marking is still pending");
    com::TComPtr<TWordDocument> doc = app->OpenDocument(path, false);
    Say("    opened " + doc->FullName() +
        "; custom property SorvaneLabelPending = " + Quoted(Property(*doc, PendingProperty)));
    // The open handling waits for the configuration and runs on the add-in's deferral
    // timer; its question is answered inside this pump.
    const std::string before = VariableText(*doc);
    session.PumpUntil([&] { return VariableText(*doc) != before || HasMarkingControl(*doc); },
                      3000);
    SayMarking(*doc);

    Step("Typing", "a paragraph typed at the end of the body");
    const std::int32_t end = doc->MainStory()->Length() - 1;
    driver.Select(*doc, end, end);
    const bool typed = driver.Type(*doc, std::string("\r") + TypedParagraph);
    Say(std::string("    ") + (typed ? "Word took the typing" : "Word refused the typing") +
        "; the last paragraph reads " + Quoted(LastParagraph(*doc)));

    Step("Classify", "the Sorvane button: the classification dialog, preset to the marking");
    session.Click("svSorvane");
    SayMarking(*doc);

    TDocumentCalls<TWordDocument> calls;
    calls.App = "Word";
    calls.Open = [&](const std::string& file) { return app->OpenDocument(file, false); };
    calls.Save = [&](TWordDocument& d) { driver.Save(d); };
    calls.Close = [&](TWordDocument& d) { return driver.Close(d); };
    calls.SayDocument = [](TWordDocument& d) {
        SayMarking(d);
        Say("    the last paragraph reads " + Quoted(LastParagraph(d)));
    };
    return SaveCloseAndReopen(
        session, calls, doc, path,
        "the save gate checks the marking, brings the label in line and records the save");
}

}  // namespace

int RunWord(const std::string& libraryPath, const std::vector<std::string>& args) {
    if (args.size() > 1) {
        std::fputs("usage: sorvane_office_host word [--library PATH] [FILE.docx]\n", stderr);
        return 2;
    }
    struct stat st {};
    if (!args.empty() && ::stat(args[0].c_str(), &st) != 0) {
        std::fprintf(stderr, "%s%s does not exist\n", HostProgramPrefix, args[0].c_str());
        return 1;
    }
    return RunWalk([&] {
        return Walk(libraryPath, args.empty() ? std::string() : rtl::ExpandFileName(args[0]));
    });
}

}  // namespace testkit
