/*
 * Acts on a document window as a user would, by changing its story and the two live positions that
 * bound its selection. Typing, pasting, deleting and page breaks end in Edit, which replaces a
 * span of the selected story and then has SelectIn put the caret after it and announce the change.
 * An EOmError from such an edit or from a table insertion is kept in FRefusals and turned into a
 * false result. The Shift key and the failing span live outside the driver, so its destructor
 * takes both back.
 */
#include "platform/om/word/WordDriver.h"

#include "platform/om/word/WordLayout.h"
#include "platform/rtl/Strings.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/Desktop.h"

namespace om::word {

namespace {

bool IsHigh(char16_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLow(char16_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

}  // namespace

TWordDriver::TWordDriver(TWordApplication& app) : TOfficeDriverBase(app, app.Ui), FApp(&app) {}

TWordDriver::~TWordDriver() {
    // The answers and member failures go with the shared part.
    FApp->FailWrites.reset();
    ReleaseShift();
}

void TWordDriver::SelectIn(TWordDocument& doc, const std::shared_ptr<TStory>& story,
                           std::int32_t start, std::int32_t end) {
    TWordWindow& w = doc.Window();
    const std::int32_t len = story->Length();
    start = std::clamp(start, 0, len);
    end = std::clamp(end, start, len);
    // A caret cannot stand after the story's last mark: in a story of 10 units a caret asked for
    // at 10 goes to 9, while a selection of 4 to 10 keeps its end.
    if (start == end && start == len) start = end = len - 1;
    // The old positions were made on the story that SelStory still holds, so they are dropped
    // before that pointer moves to another story.
    if (w.SelStory != story) {
        w.SelStart.reset();
        w.SelEnd.reset();
        w.SelStory = story;
    }
    w.SelStart = std::make_unique<TLivePos>(*story, start);
    w.SelEnd = std::make_unique<TLivePos>(*story, end);
    FApp->SelectionChanged(w);
}

void TWordDriver::Select(TWordDocument& doc, std::int32_t start, std::int32_t end) {
    // The mouse goes first, so that handlers of the selection change already find it at the new
    // place.
    MoveMouseTo(doc, start);
    SelectIn(doc, doc.MainStory(), start, end);
}

void TWordDriver::SelectParagraph(TWordDocument& doc, std::int32_t index) {
    const TStory& story = *doc.MainStory();
    const std::int32_t i = std::clamp(index, 1, story.ParagraphCount()) - 1;
    Select(doc, story.ParagraphStart(i), story.ParagraphEnd(i));
}

void TWordDriver::ShiftSelect(TWordDocument& doc, std::int32_t pos) {
    FShift = true;
    vcl::SetKeyDown(vcl::VK_SHIFT, true);
    TWordWindow& w = doc.Window();
    // Both ends are read before SelectIn replaces the live positions. From a selection of 5 to 9,
    // pos 12 gives 5 to 12, pos 7 gives 5 to 7 and pos 2 gives 2 to 9.
    const std::int32_t s = w.SelStart->Pos(), e = w.SelEnd->Pos();
    MoveMouseTo(doc, pos);
    if (pos >= s)
        SelectIn(doc, w.SelStory, s, pos);
    else
        SelectIn(doc, w.SelStory, pos, e);
}

void TWordDriver::ReleaseShift() {
    if (FShift) vcl::SetKeyDown(vcl::VK_SHIFT, false);
    FShift = false;
}

void TWordDriver::MoveMouseTo(TWordDocument& doc, std::int32_t pos) {
    // The window's client area starts at the screen's corner; 96 pixels an inch.
    const TLayoutPlace place = doc.Layout().Locate(pos);
    // Layout places are in points, 72 to the inch, so an X of 90 becomes pixel 120.
    vcl::Mouse().SetCursorPos(vcl::TPoint{static_cast<int>(place.X * 96 / 72),
                                          static_cast<int>(place.Y * 96 / 72)});
}

bool TWordDriver::Refused(const std::exception& e) {
    FRefusals.emplace_back(e.what());
    return false;
}

bool TWordDriver::Edit(TWordDocument& doc, std::int32_t s, std::int32_t e,
                       const std::u16string& units) {
    TWordWindow& w = doc.Window();
    std::int32_t at = 0;
    // Only an EOmError counts as a refusal; it returns before the selection is touched. Other
    // exceptions pass on to the caller.
    try {
        at = w.SelStory->Replace(s, e, units);
    } catch (const EOmError& error) {
        return Refused(error);
    }
    // Counted in UTF-16 units from the place Replace returns: three units put at 10 leave the
    // caret at 13.
    const std::int32_t after = at + static_cast<std::int32_t>(units.size());
    SelectIn(doc, w.SelStory, after, after);
    return true;
}

bool TWordDriver::Type(TWordDocument& doc, std::string_view text) {
    TWordWindow& w = doc.Window();
    return Edit(doc, w.SelStart->Pos(), w.SelEnd->Pos(), rtl::Utf8ToUtf16(text));
}

bool TWordDriver::Backspace(TWordDocument& doc) {
    TWordWindow& w = doc.Window();
    const TStory& story = *w.SelStory;
    std::int32_t s = w.SelStart->Pos(), e = w.SelEnd->Pos();
    if (s == e) {
        // The character before the caret, over control marks; a surrogate pair whole.
        std::int32_t q = s - 1;
        while (q >= 0 && story.KindAt(q) != TUnitKind::ukText) --q;
        // With no text before the caret there is nothing to refuse, so the key press succeeds
        // without an edit or an event.
        if (q < 0) return true;
        e = q + 1;
        s = q;
        // With a surrogate pair at 4 and 5 and the caret at 6, s starts at 5 and moves to 4, so
        // both halves go together.
        if (s > 0 && story.KindAt(s - 1) == TUnitKind::ukText &&
            IsLow(story.Units()[static_cast<std::size_t>(s)]) &&
            IsHigh(story.Units()[static_cast<std::size_t>(s - 1)]))
            --s;
    }
    return Edit(doc, s, e, {});
}

bool TWordDriver::Delete(TWordDocument& doc) {
    TWordWindow& w = doc.Window();
    const TStory& story = *w.SelStory;
    std::int32_t s = w.SelStart->Pos(), e = w.SelEnd->Pos();
    if (s == e) {
        std::int32_t q = s;
        while (q < story.Length() && story.KindAt(q) != TUnitKind::ukText) ++q;
        // The story's last mark stays.
        if (q >= story.Length() - 1) return true;
        s = q;
        e = q + 1;
        if (e < story.Length() - 1 && IsHigh(story.Units()[static_cast<std::size_t>(s)]) &&
            IsLow(story.Units()[static_cast<std::size_t>(e)]))
            ++e;
    }
    return Edit(doc, s, e, {});
}

bool TWordDriver::Paste(TWordDocument& doc) {
    if (!vcl::Clipboard().HasText()) return true;
    const std::string text = vcl::Clipboard().AsText();
    std::string paras;
    // The CR of a CR LF is dropped and each LF becomes a CR, so "a\r\nb\nc" is typed as "a\rb\rc";
    // a lone CR stays.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        paras += text[i] == '\n' ? '\r' : text[i];
    }
    return Type(doc, paras);
}

bool TWordDriver::InsertTable(TWordDocument& doc, std::int32_t rows, std::int32_t columns) {
    TWordWindow& w = doc.Window();
    if (w.SelStory != doc.MainStory())
        return Refused(EOmError("A table cannot be inserted here."));
    std::shared_ptr<TTableData> table;
    try {
        table = doc.InsertTable(w.SelStart->Pos(), rows, columns);
    } catch (const EOmError& error) {
        return Refused(error);
    }
    SelectIn(doc, w.SelStory, table->Start(), table->Start());
    return true;
}

bool TWordDriver::InsertPageBreak(TWordDocument& doc) {
    TWordWindow& w = doc.Window();
    if (w.SelStory != doc.MainStory())
        return Refused(EOmError("A page break cannot be inserted here."));
    return Type(doc, "\f");
}

bool TWordDriver::DeleteBookmark(TWordDocument& doc, std::string_view name) {
    const auto bookmark = doc.FindBookmark(name);
    if (!bookmark) return Refused(EOmError("The requested member of the collection does not exist."));
    doc.DeleteBookmark(bookmark);
    return true;
}

bool TWordDriver::RightClick(TWordDocument& doc) {
    com::VARIANT_BOOL cancel = com::VARIANT_FALSE;
    FApp->Fire(weWindowBeforeRightClick,
               {com::TVariant(static_cast<com::IDispatch*>(doc.Window().Selection.get())),
                com::TVariant::ByRef(&cancel)});
    // Handlers write through the reference into the local, which is therefore read after Fire
    // returns. Any nonzero value cancels the menu.
    if (cancel == 0) FMenus.push_back("menu at " + std::to_string(doc.Window().SelStart->Pos()));
    return cancel != 0;
}

bool TWordDriver::RightClickAt(TWordDocument& doc, std::int32_t pos) {
    TWordWindow& w = doc.Window();
    // Both edges count as inside the selection: with 5 to 9 selected, a click at 9 keeps it and a
    // click at 10 moves the caret.
    if (w.SelStory != doc.MainStory() || pos < w.SelStart->Pos() || pos > w.SelEnd->Pos())
        Select(doc, pos, pos);
    else
        MoveMouseTo(doc, pos);
    return RightClick(doc);
}

void TWordDriver::FailWritesIn(TWordDocument& doc, std::int32_t start, std::int32_t end,
                               std::string text) {
    // One span is held at a time, so a second call replaces the first.
    FApp->FailWrites = TWordApplication::TFailSpan{doc.FullName(), start, end, std::move(text)};
}

void TWordDriver::StopFailures() {
    TOfficeDriverBase::StopFailures();
    FApp->FailWrites.reset();
}

}  // namespace om::word
