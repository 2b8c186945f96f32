#pragma once
// What the Excel and PowerPoint stand-ins share as applications: the answers a user
// gives to the application's own dialogs, the record of exports, the open file a
// document holds while it is open, and the test driver's queued answers and injected
// failures.

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/om/common/OmDispatch.h"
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
class TOfficeDriverBase {
  public:
    explicit TOfficeDriverBase(TOfficeUi& ui);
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
    TOfficeUi* FUi;
    std::deque<std::optional<std::string>> FSaveAs, FFileDialog;
    std::deque<int> FSaveChanges;
    std::vector<std::tuple<std::string, std::string, std::string>> FFailures;
};

}  // namespace om
