#pragma once
// What the document walks share: their quoting, waiting for the add-in's start-up load,
// the steps that end each walk (save through the add-in's save gate, close, open the
// saved file again and say what it holds, the application closing), and the whole
// quick-select walk of Excel and PowerPoint, written once over the object model's
// document type.

#include <sys/stat.h>

#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "platform/com/Com.h"
#include "platform/rtl/Files.h"
#include "testkit/office_host/HostSession.h"
#include "testkit/office_host/Walks.h"

namespace testkit {

// s in double quotes; a quote, a backslash and a paragraph mark ("\r") escaped.
std::string Quoted(const std::string& s);

// The start-up load fills the ribbon: its refresh (Invalidate, which the ribbon answers
// on the loop) comes once the configuration is read. Says what the control then reads;
// an empty entry means the library found no configuration.
void AwaitStartupLoad(THostSession& session, const std::string& control);

// "<App> closes": the add-in disconnected and the library unloaded. 0, as the walk is done.
int CloseApplication(THostSession& session, const std::string& app);

// Runs a walk, turning what it raises into the program's error line and exit code 1.
int RunWalk(const std::function<int()>& walk);

// One application's documents as the walks handle them.
template <class TDoc>
struct TDocumentCalls {
    std::string App;  // "Excel", as the steps name it
    std::function<com::TComPtr<TDoc>(const std::string& path)> Open;
    std::function<void(TDoc&)> Save;
    std::function<bool(TDoc&)> Close;
    // What the saved file holds, said after it was opened again.
    std::function<void(TDoc&)> SayDocument;
};

// Save, close, open again, close, and the application closing. 1 when the close was
// cancelled (the add-in's close question refused it).
template <class TDoc>
int SaveCloseAndReopen(THostSession& session, const TDocumentCalls<TDoc>& calls,
                       com::TComPtr<TDoc>& doc, const std::string& path,
                       const std::string& saveDetail) {
    Step("Save", saveDetail);
    calls.Save(*doc);
    session.Pump(1000);  // the save's audit completes on the add-in's poll
    Say(std::string("    ") + (doc->Saved() ? "saved" : "not saved") + " to " + doc->FullName());

    Step("Close");
    const bool closed = calls.Close(*doc);
    Say(std::string("    ") + (closed ? "closed" : "the close was cancelled"));
    doc.Reset();
    session.Pump(500);
    if (!closed) {
        session.Stop();
        return 1;
    }

    Step(calls.App + " opens " + path + " again",
         "what the object model reads from the saved file");
    doc = calls.Open(path);
    session.Pump(1500);  // the open handling runs once more (a read, no question)
    calls.SayDocument(*doc);
    calls.Close(*doc);
    doc.Reset();
    session.Pump(500);
    return CloseApplication(session, calls.App);
}

// The quick-select walk: the application starts with the add-in, a file of the sample
// folder is opened (or made when it does not exist yet), the ribbon's quick-select
// entry marks it, and it is saved, closed and opened once more.
template <class TDoc>
struct TQuickSelectWalk : TDocumentCalls<TDoc> {
    std::string RibbonId;
    std::string NewDocument;  // "a new workbook", as the step names it
    std::string Marked;       // what the entry marks: "the workbook"
    std::string SaveDetail;
    std::function<com::TComPtr<TDoc>()> Make;
    // Told the path before a new document's first save.
    std::function<void(const std::string& path)> AnswerSaveAs;
    // Waits for the add-in's open handling (it runs on the add-in's deferral timer).
    std::function<void(THostSession& session, TDoc& doc)> AwaitOpen;
    // What the entry changes, to wait for.
    std::function<std::string(TDoc& doc)> Marks;
};

template <class TDoc>
int RunQuickSelectWalk(THostSession& session, const TQuickSelectWalk<TDoc>& walk,
                       const std::string& libraryPath, const std::string& path,
                       const std::string& control) {
    Step(walk.App + " starts", "the add-in registered in the installation is loaded and connected");
    session.Start(libraryPath, walk.RibbonId);
    AwaitStartupLoad(session, control);

    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    Step(exists ? walk.App + " opens " + path
                : walk.App + " makes " + walk.NewDocument + " for " + path);
    com::TComPtr<TDoc> doc = exists ? walk.Open(path) : walk.Make();
    walk.AwaitOpen(session, *doc);
    walk.SayDocument(*doc);

    Step("Quick select", "the ribbon's " + Quoted(session.Label(control)) + " entry (" + control +
                             ") marks " + walk.Marked);
    const std::string before = walk.Marks(*doc);
    session.Click(control);
    session.PumpUntil([&] { return walk.Marks(*doc) != before; }, 1000);
    walk.SayDocument(*doc);

    if (!exists) walk.AnswerSaveAs(path);
    return SaveCloseAndReopen(session, walk, doc, path, walk.SaveDetail);
}

// The sub-command of a quick-select walk: FILE [CONTROL] (svQS1 unless given).
template <class TWalk>
int QuickSelectCommand(const std::string& usage, const std::vector<std::string>& args,
                       const TWalk& walk) {
    if (args.empty() || args.size() > 2) {
        std::fprintf(stderr, "usage: %s\n", usage.c_str());
        return 2;
    }
    return RunWalk(
        [&] { return walk(rtl::ExpandFileName(args[0]), args.size() > 1 ? args[1] : "svQS1"); });
}

}  // namespace testkit
