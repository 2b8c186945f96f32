#pragma once
// The test driver of the Word stand-in: it answers Word's own dialogs (Save As, "save
// the changes?", the file dialog) from queued answers, acts on a document window as a
// person would (clicking and selecting with the mouse, Shift held, typing, Enter,
// Backspace and Delete, pasting, inserting a table or a page break, deleting a bookmark
// in the Bookmarks dialog, right-clicking, saving, closing, printing, activating),
// holds background saving, marks a window not laid out, and injects failures into
// chosen members or into writes of a span.
//
// Every selection or edit fires WindowSelectionChange once, as Word does, after the
// change. An edit Word refuses (a locked control, an injected failure, a table it
// would break) changes nothing, fires nothing, and is recorded in Refusals(). The
// Bookmarks dialog moves no selection and fires nothing.

#include <optional>
#include <string>

#include "platform/om/common/OmApplication.h"
#include "platform/om/word/WordObjects.h"

namespace om::word {

// Answers (AnswerSaveAs, AnswerSaveChanges, AnswerFileDialog) are used in order;
// without one, Save As is cancelled and the save question answered Cancel (2).
// SaveChanges: 6 Yes, 7 No, 2 Cancel.
class TWordDriver : public TOfficeDriverBase {
  public:
    explicit TWordDriver(TWordApplication& app);
    ~TWordDriver();
    // What Word asked, in order ("SaveAs NAME -> PATH|Cancel", "SaveChanges NAME -> n").
    const std::vector<std::string>& Questions() const { return FApp->Questions; }

    // The user's actions. Selecting moves the mouse to the selection's start.
    void Select(TWordDocument& doc, std::int32_t start, std::int32_t end);
    void SelectIn(TWordDocument& doc, const std::shared_ptr<TStory>& story, std::int32_t start,
                  std::int32_t end);
    // Triple-click: the whole paragraph (from 1), its mark included.
    void SelectParagraph(TWordDocument& doc, std::int32_t index);
    // Shift-click: Shift goes down (and stays down until ReleaseShift) and the selection
    // runs from its anchor (its start, or its end when pos lies before it) to pos.
    void ShiftSelect(TWordDocument& doc, std::int32_t pos);
    void ReleaseShift();
    // Types over the selection, which then lies after the text; CR is Enter. True when
    // Word took the edit.
    bool Type(TWordDocument& doc, std::string_view text);
    // Backspace and Delete: the selection, else the character before (after) the caret;
    // across a paragraph mark they join the paragraphs.
    bool Backspace(TWordDocument& doc);
    bool Delete(TWordDocument& doc);
    // Ctrl+V of the clipboard's text; its line ends (CR LF, LF, CR) become paragraphs.
    bool Paste(TWordDocument& doc);
    // Insert > Table at the caret: the caret goes into the first cell.
    bool InsertTable(TWordDocument& doc, std::int32_t rows, std::int32_t columns);
    // Ctrl+Enter: the text goes on on a new page (a break that starts a section of the
    // same page setup, whose headers and footers continue the previous ones).
    bool InsertPageBreak(TWordDocument& doc);
    // The Bookmarks dialog's Delete.
    bool DeleteBookmark(TWordDocument& doc, std::string_view name);
    const std::vector<std::string>& Refusals() const { return FRefusals; }
    void Save(TWordDocument& doc) { doc.Save(); }
    bool Close(TWordDocument& doc) { return doc.Close(-2); }
    void Print(TWordDocument& doc) { doc.PrintOut(); }
    void Activate(TWordDocument& doc) { doc.Activate(); }
    // Raises WindowBeforeRightClick; true when a handler cancelled Word's own menu.
    // Otherwise the menu opens, recorded in ContextMenus() with the selection's start.
    bool RightClick(TWordDocument& doc);
    // A right-click at pos: outside the selection the caret moves there first.
    bool RightClickAt(TWordDocument& doc, std::int32_t pos);
    const std::vector<std::string>& ContextMenus() const { return FMenus; }

    // The window shows the document without its page layout (Information gives -1).
    void SetLaidOut(TWordDocument& doc, bool laidOut) { doc.Window().LaidOut = laidOut; }

    void HoldBackgroundSave(std::int32_t status) { FApp->BackgroundSavingStatus = status; }

    // Writes into [start, end] of the document's main story raise text, and so does
    // adding a bookmark there.
    void FailWritesIn(TWordDocument& doc, std::int32_t start, std::int32_t end, std::string text);
    // Ends injected member failures and failing writes.
    void StopFailures();

  private:
    // Replaces the selection by units; the caret lands after them.
    bool Edit(TWordDocument& doc, std::int32_t s, std::int32_t e, const std::u16string& units);
    bool Refused(const std::exception& e);
    void MoveMouseTo(TWordDocument& doc, std::int32_t pos);

    com::TComPtr<TWordApplication> FApp;
    std::vector<std::string> FRefusals, FMenus;
    bool FShift = false;
};

}  // namespace om::word
