#pragma once
// What the Word, Excel and PowerPoint stand-ins share as applications: the answers a
// user gives to the application's own dialogs, the questions asked and the records of
// prints and exports, the events' connection point, the lookup of a document list's
// Item, the Save As file dialog, the open file a document holds while it is open, and
// the test driver's queued answers and injected failures.

#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "platform/com/ConnectionPoints.h"
#include "platform/om/common/OmDispatch.h"
#include "platform/om/common/OmDocumentParts.h"
#include "platform/om/common/PdfWriter.h"

namespace om {

// The Save As dialog (a path, or nothing for Cancel), "Do you want to save the
// changes?" (6 Yes, 7 No, 2 Cancel) and the FileDialog's Show.
struct TOfficeUi {
    std::function<std::optional<std::string>(const std::string& documentName)> SaveAs;
    std::function<int(const std::string& documentName)> SaveChanges;
    std::function<std::optional<std::string>(const std::string& initialFileName)> FileDialog;
};

struct TFixedFormatExport {
    std::string Document;
    std::string OutputFileName;
    std::vector<com::TVariant> Args;  // in call order, as given
};

// How an argument of ExportAsFixedFormat may be given: with a supported value, not at
// all, or only as nothing (empty or a null object).
enum class TExportGiven { egValue, egNever, egNothing };

struct TExportArg {
    const char* Name;
    std::vector<std::int32_t> Allowed = {};  // egValue: the values supported; empty: any
    TExportGiven Given = TExportGiven::egValue;
};

// An application's ExportAsFixedFormat: its arguments in call order, which of them
// names the output file, which one must be given besides it, and what a Boolean given
// for a value counts as when true (false counts as 0).
struct TExportSignature {
    std::span<const TExportArg> Args;
    std::size_t FileName = 0;
    std::size_t Required = 1;
    std::int32_t TrueValue = 1;
};

// Checks the arguments of an export of document and answers its record (arguments in
// call order, the output file as given); raises EOmError with the export's texts.
TFixedFormatExport CheckExportArgs(const std::string& document, const TArgs& args,
                                   const TExportSignature& signature);

// The PDF's information from a document's built-in properties.
TPdfInfo PdfInfoOf(const TPropertyStore& props);

// The part of an application every stand-in shares: what its user is asked and
// answers, what it printed and exported, and the connection point of its events.
class TOfficeApplicationBase {
  public:
    explicit TOfficeApplicationBase(const com::IID& events);
    TOfficeApplicationBase(const TOfficeApplicationBase&) = delete;
    TOfficeApplicationBase& operator=(const TOfficeApplicationBase&) = delete;

    TOfficeUi Ui;
    // Records of what the user would have seen.
    std::vector<std::string> Printed;  // full names of printed documents
    std::vector<TFixedFormatExport> Exports;
    std::vector<std::string> Questions;  // "SaveAs NAME -> PATH|Cancel", "SaveChanges NAME -> n"

    // The Save As dialog for a document: the chosen path, or nothing for Cancel.
    std::optional<std::string> AskSaveAs(const std::string& name);
    // "Do you want to save the changes?": 6 Yes, 7 No, 2 Cancel. Without an answer
    // nothing is lost: the close is cancelled.
    int AskSaveChanges(const std::string& name);

    // Where Save writes a document: its own file, or where it must ask (a new or
    // read-only document) the Save As answer, expanded; nothing when that was cancelled.
    std::optional<std::string> SaveTarget(const std::string& fullName, const std::string& name,
                                          bool ask);
    // Close's "save the changes?" for a document not saved (saveChanges: -1 save, 0 do
    // not save, -2 ask); save saves it and answers whether it is saved now. False when
    // the close must not go on.
    bool SaveBeforeClose(bool saved, const std::string& name, std::int32_t saveChanges,
                         const std::function<bool()>& save);

  protected:
    ~TOfficeApplicationBase() = default;
    com::HRESULT FindEventPoint(const com::IID& iid, com::IConnectionPoint** point) const {
        return FPoints.Find(iid, point);
    }
    // Raises the event on every advised sink, synchronously.
    void FireEvent(com::DISPID id, std::vector<com::TVariant> args);

  private:
    com::TConnectionPoints FPoints;
    com::TComPtr<com::TConnectionPoint> FEvents;
};

// Item(Index) of an application's list of documents: a text names a document by its
// full name or its name (case ignored), a number counts from 1. value makes the
// dispatch value of a document.
template <class List, class Value>
com::TVariant DocumentItem(const List& docs, const com::TVariant& key, Value value) {
    if ((key.Type() & ~com::VT_BYREF) == com::VT_BSTR) {
        const std::string name = key.AsString();
        for (const auto& d : docs)
            if (d->FullName() == name || SameName(d->Name(), name)) return value(d.get());
        RaiseNoMember();
    }
    const std::int32_t i = key.AsInteger();
    if (i < 1 || i > static_cast<std::int32_t>(docs.size())) RaiseNoMember();
    return value(docs[static_cast<std::size_t>(i - 1)].get());
}

// Application.FileDialog(Type): only the Save As dialog (2), answered from ui; its
// Execute carries out save with the chosen path.
com::TVariant SaveAsFileDialog(const TArgs& args, const TOfficeUi& ui,
                               std::function<void(const std::string& path)> save);

// The open file of an open document: other programs see it in use.
class TFileHold {
  public:
    TFileHold() = default;
    ~TFileHold() { Release(); }
    TFileHold(const TFileHold&) = delete;
    TFileHold& operator=(const TFileHold&) = delete;
    void Hold(const std::string& path);
    void Release();

  private:
    int FFd = -1;
};

// Reads a file for a document; raises EOmError with the system's text.
std::string ReadDocumentFile(const std::string& path);
// Writes a file whole (temporary file, then replace); raises EOmError with the text.
void WriteDocumentFile(const std::string& path, const std::string& bytes);
// True when the file's permissions allow nobody to write it.
bool FileIsReadOnly(const std::string& path);

// A page of the exports, A4: lines from the top in the text exports' spacing, and lines
// at the bottom (a footer).
TPdfPage LinesPage(const std::vector<std::string>& top, const std::vector<std::string>& bottom);

// The part of a test driver every application shares: queued answers (without one,
// Save As is cancelled and the save question answered Cancel) and members that raise.
// It keeps the application alive until its answers are withdrawn.
class TOfficeDriverBase {
  public:
    TOfficeDriverBase(com::IDispatch& app, TOfficeUi& ui);
    ~TOfficeDriverBase();
    TOfficeDriverBase(const TOfficeDriverBase&) = delete;
    TOfficeDriverBase& operator=(const TOfficeDriverBase&) = delete;

    void AnswerSaveAs(std::optional<std::string> path) { FSaveAs.push_back(std::move(path)); }
    void AnswerSaveChanges(int answer) { FSaveChanges.push_back(answer); }
    void AnswerFileDialog(std::optional<std::string> path) {
        FFileDialog.push_back(std::move(path));
    }
    // The member Class.Member (case ignored) raises text from now on.
    void FailMember(std::string className, std::string member, std::string text);
    void StopFailures();

  private:
    com::TComPtr<com::IDispatch> FApp;
    TOfficeUi* FUi;
    std::deque<std::optional<std::string>> FSaveAs, FFileDialog;
    std::deque<int> FSaveChanges;
    std::vector<std::tuple<std::string, std::string, std::string>> FFailures;
};

}  // namespace om
