#pragma once
// The test driver of the Word stand-in: it answers Word's own dialogs (Save As, "save
// the changes?", the file dialog) from queued answers, acts as the user would (typing,
// selecting, saving, closing, printing, activating, right-clicking), holds background
// saving, and injects failures into chosen members or into writes of a span.

#include <deque>
#include <optional>
#include <string>
#include <tuple>

#include "platform/om/word/WordObjects.h"

namespace om::word {

class TWordDriver {
  public:
    explicit TWordDriver(TWordApplication& app);
    ~TWordDriver();
    TWordDriver(const TWordDriver&) = delete;
    TWordDriver& operator=(const TWordDriver&) = delete;

    // Answers, used in order; without one, Save As is cancelled and the save question
    // answered Cancel (2). SaveChanges: 6 Yes, 7 No, 2 Cancel.
    void AnswerSaveAs(std::optional<std::string> path) { FSaveAs.push_back(std::move(path)); }
    void AnswerSaveChanges(int answer) { FSaveChanges.push_back(answer); }
    void AnswerFileDialog(std::optional<std::string> path) {
        FFileDialog.push_back(std::move(path));
    }
    // What Word asked, in order ("SaveAs NAME -> PATH|Cancel", "SaveChanges NAME -> n").
    const std::vector<std::string>& Questions() const { return FApp->Questions; }

    // The user's actions.
    void Select(TWordDocument& doc, std::int32_t start, std::int32_t end);
    void SelectIn(TWordDocument& doc, const std::shared_ptr<TStory>& story, std::int32_t start,
                  std::int32_t end);
    // Types over the selection, which then lies after the text.
    void Type(TWordDocument& doc, std::string_view text);
    void Save(TWordDocument& doc) { doc.Save(); }
    bool Close(TWordDocument& doc) { return doc.Close(-2); }
    void Print(TWordDocument& doc) { doc.PrintOut(); }
    void Activate(TWordDocument& doc) { doc.Activate(); }
    // Raises WindowBeforeRightClick; true when a handler cancelled Word's own menu.
    bool RightClick(TWordDocument& doc);

    void HoldBackgroundSave(std::int32_t status) { FApp->BackgroundSavingStatus = status; }

    // The member Class.Member (case ignored) raises text from now on.
    void FailMember(std::string className, std::string member, std::string text);
    // Writes into [start, end] of the document's main story raise text.
    void FailWritesIn(TWordDocument& doc, std::int32_t start, std::int32_t end, std::string text);
    void StopFailures();

  private:
    com::TComPtr<TWordApplication> FApp;
    std::deque<std::optional<std::string>> FSaveAs, FFileDialog;
    std::deque<int> FSaveChanges;
    std::vector<std::tuple<std::string, std::string, std::string>> FFailures;
};

}  // namespace om::word
