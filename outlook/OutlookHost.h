#pragma once
// Outlook's side of the host bridge: TOutlookHost marks the mail being composed and
// owns all per-item marking logic of Outlook. Its operations are spread over sources by
// area of work (OutlookHost.<Topic>.cpp).
//
// How a mail shows its marking:
//   banner          at the top of the body, the marking's display text in the fonts of
//                   the marking format, held in the mail marking control: a rich-text
//                   content control over whole paragraphs, tagged MailControlTag(the
//                   item's "SorvaneMarkingId"), titled "Classification", locked against
//                   deletion and editing. A mail has at most one; controls tagged for
//                   another id came along in quoted text and are released.
//   subject prefix  "[" + SubjectClassName + "] " at the start of the subject, when
//                   markSubject is on.
// An editor without content controls gets the banner as plain formatted text; a mail
// without Word editor gets it in its plain body.
//
// Everything runs on Outlook's UI thread; Outlook and its Word editor are reached late
// bound.

#include <cstdint>
#include <string>
#include <vector>

#include "core/Sorvane_IMPL.h"
#include "outlook/OutlookItems.h"
#include "platform/com/Automation.h"
#include "platform/om/outlook/OutlookTypeLib.h"

namespace sorvane {

class TOutlookHost : public TSorvaneHost {
  public:
    // The application is the caller's (the add-in object's); the host never frees it.
    TOutlookHost(TAddInModule* AModule, om::outlook::TOutlookApplication* AApp);

    // ---- the host bridge (OutlookHost.cpp)
    std::string AppName() override;
    std::string CurrentMarking() override;
    void ApplyMarking(const std::string& markingJSON) override;

    // The application's interface; nil without an application.
    com::IDispatch* Application() const;

    // ---- body and subject marking (OutlookHost.Body.cpp)
    // The Word document in which item is being edited: the WordEditor of the first
    // inspector showing it, else the inline-response editor of the first explorer
    // answering it. Nil for nil, without application, or when no window edits it; a
    // window that fails is passed over.
    TDispatchRef MailWordDocument(com::IDispatch* item);
    // Writes the item's pending marking ("X-SorvaneNextMark") into banner and subject,
    // then makes it the current one. No item: CurrentItem. Does nothing, leaving it
    // pending, without a markable item, an editor, an unprotected editor or a
    // selection. Any failure is raised as its text + " (step: " + step + ")".
    void WriteBodyMarking(com::IDispatch* item = nullptr);
    // The active compose mail's banner wrapped into a locked control again when it has
    // none (a reopened draft); controls of quoted mails released. A banner that cannot
    // be wrapped is left as it is, with a WARNING line.
    void ProtectBodyMarking();
    // The pending marking written into a plain body (no Word editor): the banner lines,
    // an empty line and the old body, unless the body already shows it; then the
    // subject.
    void ApplyNextMarkPlain(com::IDispatch* item);
    // The subject prefix of the plain path.
    void MarkSubjectPlain(com::IDispatch* item, const std::string& marking);
    // One of the body's leading lines begins with the marking's first banner line (both
    // upper-cased). False for an empty marking.
    bool BodyShowsMarking(com::IDispatch* item, const std::string& marking);
    // The name a subject shows for the marking's class: its code, or with
    // markSubjectWithRealName its real name; the code when the class has no level on
    // the configured scale. The send gate checks subjects with the same name.
    std::string SubjectClassName(const std::string& marking);
    // "[" + SubjectClassName + "] "; '' when the marking names no class.
    std::string SubjectPrefix(const std::string& marking);

  private:
    // The marking's display text (lines separated by CR), built by the shared dialog,
    // which keeps it as the last build; '' for no marking.
    std::string DisplayText(const std::string& marking);

    // The Outlook application object; not owned.
    om::outlook::TOutlookApplication* FApp;
};

// ---- mail marking helpers (OutlookHost.Body.cpp): Word reached late bound ----

// "Sorvane_Mail_" + id.
std::string MailControlTag(const std::string& id);
// From the last control to the first: every control tagged "Sorvane_Mail..." but not
// MailControlTag(keepId) (every one for an empty keepId) unlocked and removed, its
// text left in the document. A control that fails is passed over.
void ReleaseForeignMailMarkings(com::IDispatch* document, const std::string& keepId);
// The first control tagged MailControlTag(id); nil when none or id is empty.
TDispatchRef FindMailControl(com::IDispatch* document, const std::string& id);
// A new rich-text control over range, tagged and titled, unlocked.
TDispatchRef AddMailControl(com::IDispatch* document, com::IDispatch* range, const std::string& id);
// Lock: LockContentControl then LockContents; unlock in the reverse order.
void SetControlLocks(com::IDispatch* control, bool lock);
// A locked mail control over the leading paragraphs that show text, when the text fills
// them; nil for empty text, text not found or sharing its paragraphs, and when the
// editor cannot add the control.
TDispatchRef WrapExistingMarking(com::IDispatch* document, const std::string& text,
                                 const std::string& id);
// The document's start to the end of paragraph CountChar(text, CR) + 2 (or the last).
TDispatchRef LeadingParagraphsRange(com::IDispatch* document, const std::string& text);
// Range.Find.Execute of FindPattern(text), case matched, stopping at the range's end;
// on success the range is the text found.
bool FindInRange(com::IDispatch* range, const std::string& text);
// The search text Word's find takes for text (LF dropped), never longer than the
// editor's 255 characters. A text without CR is searched with wildcards, its special
// characters escaped; one with CR without wildcards (CR as "^p", "^" as "^^"), or, when
// that is too long, with wildcards and CR as "^13". An escaped text over 250
// characters is searched as its head, "*" and its tail, cut from the raw text.
std::string FindPattern(const std::string& text, bool& useWildcards);
std::int32_t CountChar(const std::string& text, char ch);
// The paragraph after the control's last paragraph; nil when the control ends the
// document.
TDispatchRef ParagraphAfterControl(com::IDispatch* control);
// The caret at the start of the paragraph after the banner (one made when there is
// none); with newParagraph in an empty paragraph of its own, formatting reset.
void PlaceCursorAfterMarking(com::IDispatch* document, com::IDispatch* selection,
                             com::IDispatch* control, bool newParagraph);
// Up to six non-empty, upper-cased lines of the text's first 4000 characters, blanks,
// tabs and no-break spaces folded to single blanks and trimmed.
std::vector<std::string> LeadingBannerLines(const std::string& text);
// LeadingBannerLines of the item's Body; empty on any error.
std::vector<std::string> BodyLeadingLines(com::IDispatch* item);

}  // namespace sorvane
