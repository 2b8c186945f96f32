// The marking a mail shows: the banner at the top of the body in a locked content
// control of the Word editor (or as plain formatted text where the editor has no
// controls, or in the plain body where there is no editor) and the subject prefix.

#include <optional>
#include <utility>

#include "core/DebugTrace.h"
#include "dialogs/ReleaseForm.h"
#include "outlook/OutlookBanner.h"
#include "outlook/OutlookHost.h"
#include "platform/com/LateBound.h"
#include "platform/rtl/Guid.h"
#include "platform/rtl/Strings.h"

namespace sorvane {

namespace {

using com::DispCall;
using com::DispGet;
using com::DispPut;
using com::TVariant;

// Each control made here has a tag that begins with this text. The prefix alone finds the markings
// of any mail, and the full tag with its id finds that of one mail.
constexpr std::string_view MailControlTagPrefix = "Sorvane_Mail";
// Word's own value for a document without editing protection; any other value means that edits are
// restricted.
constexpr std::int32_t NoProtection = -1;
// Word's find takes no longer text; longer escaped texts are searched as head * tail.
constexpr std::size_t MaxSearchText = 255;
// Up to this length an escaped text is searched whole; beyond it FindPattern uses head and tail.
constexpr std::size_t LongSearchText = 250;
// Head, "*" and tail give 125 + 1 + 126 = 252 characters, which fits into 255 as long as few of
// them need an escape. HeadStarTail shortens both ends when they do not fit.
constexpr std::size_t HeadChars = 125;
constexpr std::size_t TailChars = 126;

// Word's _Document, which the editor must answer.
struct IWordDocumentIntf : com::IDispatch {
    static constexpr com::GUID InterfaceId{
        0x0002096B, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    using Base = com::IDispatch;

  protected:
    // Protected, because the object's life is governed by COM reference counting and it must not
    // be deleted through this interface.
    ~IWordDocumentIntf() = default;
};

// Gives an empty reference both for no editor and for an object that is not a Word document, so
// callers have one test to make.
TDispatchRef AsWordDocument(const TVariant& editor) {
    const TDispatchRef d = editor.AsDispatch();
    if (!d) return {};
    if (!com::QueryInterfaceOf<IWordDocumentIntf>(d.get())) return {};
    return d;
}

TDispatchRef Obj(com::IDispatch* owner, std::string_view name, std::vector<TVariant> args = {}) {
    return DispGet(owner, name, std::move(args)).AsDispatch();
}

std::int32_t Int(com::IDispatch* owner, std::string_view name) {
    return DispGet(owner, name).AsInteger();
}

// Positions are character offsets and the end is not included, so equal values give an insertion
// point: (0, 0) is the very start of the body.
TDispatchRef DocumentRange(com::IDispatch* document, std::int32_t s, std::int32_t e) {
    return DispCall(document, "Range", {TVariant(s), TVariant(e)}).AsDispatch();
}

// The start of a range's first paragraph and the end of its last one.
std::pair<std::int32_t, std::int32_t> ParagraphBounds(com::IDispatch* range) {
    // A Word paragraph's range includes its paragraph mark, so the end returned lies one position
    // behind the last mark.
    const TDispatchRef paragraphs = Obj(range, "Paragraphs");
    const std::int32_t ps = Int(Obj(Obj(paragraphs.get(), "First").get(), "Range").get(), "Start");
    const std::int32_t pe = Int(Obj(Obj(paragraphs.get(), "Last").get(), "Range").get(), "End");
    return {ps, pe};
}

// The text found in range fills its paragraphs from their start to their end (with or
// without the last paragraph's mark): [ps, pe), else nothing. Text that shares a line
// with the person's words is theirs as much as ours.
std::optional<std::pair<std::int32_t, std::int32_t>> FilledParagraphs(com::IDispatch* found) {
    // "SECRET" alone in the first paragraph lies at 0 to 6 and its paragraph at 0 to 7, so the
    // result is 0 and 7. In "SECRET Hello" the paragraph ends at 13, which is neither 6 nor 7, and
    // nothing is returned.
    const std::int32_t s = Int(found, "Start"), e = Int(found, "End");
    const auto [ps, pe] = ParagraphBounds(found);
    if (s == ps && (pe == e + 1 || pe == e)) return std::pair{ps, pe};
    return std::nullopt;
}

// The characters with a meaning of their own in Word's wildcard search. The backslash is missing
// here because EscapeWildcards tests for it separately.
bool IsSpecialWildcard(char16_t c) {
    switch (c) {
        case u'[':
        case u']':
        case u'(':
        case u')':
        case u'<':
        case u'>':
        case u'?':
        case u'@':
        case u'!':
        case u'*':
        case u'^':
        case u'{':
        case u'}':
            return true;
        default:
            return false;
    }
}

// The wildcard form of raw text: "\" doubled, special characters escaped, CR as "^13".
std::u16string EscapeWildcards(std::u16string_view raw) {
    // "A(1)" followed by CR becomes "A\(1\)^13". The code ^13 is needed because Word does not
    // accept ^p in a wildcard search, and its caret stays unescaped so that it works as a code.
    std::u16string out;
    for (const char16_t c : raw) {
        if (c == u'\r') {
            out += u"^13";
            continue;
        }
        if (c == u'\\' || IsSpecialWildcard(c)) out += u'\\';
        out += c;
    }
    return out;
}

// Characters outside the 16-bit range take two units, a high one and then a low one. The two tests
// let a cut be moved so that it never leaves half a character behind.
bool IsHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Head and tail of the raw text, cut before escaping so that no escape is split, never
// overlapping, no surrogate pair split, each shortened at its inner end until both
// escaped fit with the "*" between them.
std::u16string HeadStarTail(const std::u16string& raw) {
    // For 300 plain characters the head is 0 to 125 and the tail starts at 174, so the pattern has
    // 252 characters and the loop below does not run.
    std::size_t head = std::min(HeadChars, raw.size());
    if (head > 0 && head < raw.size() && IsHighSurrogate(raw[head - 1])) --head;
    // The tail gets at most what the head has left: with 200 characters it is min(126, 75) = 75
    // long and begins at 125, right behind the head. A low surrogate at its start has lost its
    // partner to the cut and is left out.
    std::size_t tailStart = raw.size() - std::min(TailChars, raw.size() - head);
    if (tailStart < raw.size() && IsLowSurrogate(raw[tailStart])) ++tailStart;
    const auto escapedHead = [&] {
        return EscapeWildcards(std::u16string_view(raw).substr(0, head));
    };
    const auto escapedTail = [&] {
        return EscapeWildcards(std::u16string_view(raw).substr(tailStart));
    };
    std::u16string h = escapedHead(), t = escapedTail();
    // Shortens the longer side each time and escapes it anew. With 300 opening brackets the sides
    // start at 250 and 252 characters and end at 126 and 128, which gives 126 + 1 + 128 = 255.
    while (h.size() + 1 + t.size() > MaxSearchText) {
        if (h.size() >= t.size()) {
            // A surrogate pair at the cut is dropped as a whole, two units at once; the tail below
            // does the same from its own side.
            head -= head >= 2 && IsLowSurrogate(raw[head - 1]) ? 2 : 1;
            h = escapedHead();
        } else {
            tailStart += tailStart + 1 < raw.size() && IsHighSurrogate(raw[tailStart]) ? 2 : 1;
            t = escapedTail();
        }
    }
    return h + u"*" + t;
}

// The subject's first "[name] " whose name is a configured class code or real name:
// the positions of "[" and of "] ". "[Project X]" is the person's text, not a marking.
std::optional<std::pair<std::size_t, std::size_t>> ClassPrefixIn(const std::string& subject) {
    // In "[Project X] [SECRET] Plan" the first name is not configured, so the search goes on and
    // returns 12 and 19 for the second, if SECRET is a known class. Without the release form no
    // name can be checked and nothing is found.
    std::size_t from = 0;
    for (;;) {
        const std::size_t a = subject.find('[', from);
        if (a == std::string::npos) return std::nullopt;
        const std::size_t b = subject.find("] ", a + 1);
        // No "] " behind this bracket means none behind a later one either, so the search can end.
        if (b == std::string::npos) return std::nullopt;
        const std::string name = subject.substr(a + 1, b - a - 1);
        if (RelForm != nullptr && !name.empty() &&
            (RelForm->xHeaderClassStr->IndexOf(name) >= 0 || RelForm->realStr->IndexOf(name) >= 0))
            return std::pair{a, b};
        // Continues right behind the opening bracket and not behind the closing one, so that in
        // "[[SECRET] " the inner bracket is still tried.
        from = a + 1;
    }
}

// Keeps the index of the switch in one place. Both ways of writing a marking ask it before they
// touch the subject.
bool MarkSubjectOn() {
    return OutlookSwitches[5];
}
// Chooses between the class code and the configured real name in SubjectClassName.
bool MarkSubjectWithRealNameOn() {
    return OutlookSwitches[6];
}

}  // namespace

// ---- helpers --------------------------------------------------------------------------

std::string MailControlTag(const std::string& id) {
    return std::string(MailControlTagPrefix) + "_" + id;
}

void ReleaseForeignMailMarkings(com::IDispatch* document, const std::string& keepId) {
    // Quoted or forwarded mails bring their own locked markings along. They are turned into
    // ordinary text here, and only the control of keepId stays. With an empty keepId there is
    // nothing to keep, and each control with the prefix is released.
    const TDispatchRef controls = Obj(document, "ContentControls");
    const std::string keep = keepId.empty() ? std::string() : MailControlTag(keepId);
    // Runs backwards, because a deleted control leaves the collection and those behind it move
    // down by one.
    for (std::int32_t i = Int(controls.get(), "Count"); i >= 1; --i) {
        // Each control has its own try, so one that cannot be released does not stop the others.
        try {
            const TDispatchRef control =
                DispCall(controls.get(), "Item", {TVariant(i)}).AsDispatch();
            const std::string tag = DispGet(control.get(), "Tag").AsString();
            if (!tag.starts_with(MailControlTagPrefix) || (!keep.empty() && tag == keep)) continue;
            // Word refuses to delete a control that is locked against deletion, so the locks go
            // first.
            SetControlLocks(control.get(), false);
            // The false argument removes only the control and leaves its text in the body.
            DispCall(control.get(), "Delete", {TVariant(false)});
        } catch (const std::exception&) {
            TraceMsg("OutlookHost.ReleaseForeignMailMarkings");
        }
    }
}

TDispatchRef FindMailControl(com::IDispatch* document, const std::string& id) {
    // An empty id would give the bare tag "Sorvane_Mail_", which belongs to no mail, so it finds
    // nothing.
    if (id.empty()) return {};
    const std::string tag = MailControlTag(id);
    const TDispatchRef controls = Obj(document, "ContentControls");
    const std::int32_t count = Int(controls.get(), "Count");
    for (std::int32_t i = 1; i <= count; ++i) {
        TDispatchRef control = DispCall(controls.get(), "Item", {TVariant(i)}).AsDispatch();
        if (DispGet(control.get(), "Tag").AsString() == tag) return control;
    }
    return {};
}

TDispatchRef AddMailControl(com::IDispatch* document, com::IDispatch* range,
                            const std::string& id) {
    const TDispatchRef controls = Obj(document, "ContentControls");
    // Type 0 is Word's rich-text control, which can hold the banner's formatting. The control is
    // returned unlocked, so the caller can still write into it and must lock it afterwards.
    TDispatchRef control =
        DispCall(controls.get(), "Add", {TVariant(0), TVariant(range)}).AsDispatch();
    DispPut(control.get(), "Tag", TVariant(MailControlTag(id)));
    DispPut(control.get(), "Title", TVariant("Classification"));
    return control;
}

void SetControlLocks(com::IDispatch* control, bool lock) {
    // One lock guards the control against deletion and the other its text against editing. Both
    // must be off before the banner is rewritten.
    if (lock) {
        DispPut(control, "LockContentControl", TVariant(true));
        DispPut(control, "LockContents", TVariant(true));
    } else {
        DispPut(control, "LockContents", TVariant(false));
        DispPut(control, "LockContentControl", TVariant(false));
    }
}

TDispatchRef WrapExistingMarking(com::IDispatch* document, const std::string& text,
                                 const std::string& id) {
    // Puts a banner that already stands in the body as text into a locked control. The result is
    // empty when there is no text, when it is not found, when it shares a paragraph with other
    // words, or when the editor has no controls; in these cases the body is unchanged.
    if (text.empty()) return {};
    const TDispatchRef range = LeadingParagraphsRange(document, text);
    // A successful search moves range onto the text it found, so from here on range is the match
    // and no longer the whole area that was searched.
    if (!FindInRange(range.get(), text)) return {};
    const auto filled = FilledParagraphs(range.get());
    if (!filled) return {};
    TDispatchRef control;
    try {
        control = AddMailControl(document,
                                 DocumentRange(document, filled->first, filled->second).get(), id);
    } catch (const std::exception&) {
        // A plain-text or protected editor has no controls: the caller's "not found".
        TraceMsg("OutlookHost.WrapExistingMarking");
        return {};
    }
    SetControlLocks(control.get(), true);
    return control;
}

// Limits the search to the top of the body, so that the same words further down, in the person's
// text or a quoted mail, are not taken for the banner.
TDispatchRef LeadingParagraphsRange(com::IDispatch* document, const std::string& text) {
    const TDispatchRef paragraphs = Obj(document, "Paragraphs");
    // A banner with one line break fills two paragraphs, and 1 + 2 = 3 are searched, one more than
    // it needs. A shorter document sets the limit by its own count.
    const std::int32_t n = std::min(CountChar(text, '\r') + 2, Int(paragraphs.get(), "Count"));
    const TDispatchRef last = DispCall(paragraphs.get(), "Item", {TVariant(n)}).AsDispatch();
    return DocumentRange(document, 0, Int(Obj(last.get(), "Range").get(), "End"));
}

// On true, range has been moved onto the match, which the callers use for measuring. On false they
// must not use it as one.
bool FindInRange(com::IDispatch* range, const std::string& text) {
    bool wildcards = false;
    const std::string pattern = FindPattern(text, wildcards);
    const TDispatchRef find = Obj(range, "Find");
    // The arguments go by position, in the order Word defines: text, match case, whole word,
    // wildcards, then on to forward, wrap and replace. Wrap 0 stops at the end of the range
    // instead of searching on, and replace 0 changes nothing.
    return DispCall(find.get(), "Execute",
                    {TVariant(pattern), TVariant(true), TVariant(false), TVariant(wildcards),
                     TVariant(false), TVariant(false), TVariant(true), TVariant(0), TVariant(false),
                     TVariant(""), TVariant(0), TVariant(false), TVariant(false), TVariant(false),
                     TVariant(false)})
        .AsBool();
}

std::string FindPattern(const std::string& text, bool& useWildcards) {
    std::u16string raw;
    // Word separates paragraphs by CR alone, so the LF of a line break would keep the text from
    // being found.
    for (const char16_t c : rtl::Utf8ToUtf16(text))
        if (c != u'\n') raw += c;
    // A text of several lines is tried as a plain search first: "A" and "B" on two lines become
    // "A^pB". A caret in the text is doubled so that it is not read as a code.
    if (raw.find(u'\r') != std::u16string::npos) {
        std::u16string plain;
        for (const char16_t c : raw) {
            if (c == u'\r')
                plain += u"^p";
            else if (c == u'^')
                plain += u"^^";
            else
                plain += c;
        }
        // A longer text falls through to the wildcard form, where it can be shortened to head and
        // tail.
        if (plain.size() <= MaxSearchText) {
            useWildcards = false;
            return rtl::Utf16ToUtf8(plain);
        }
    }
    useWildcards = true;
    const std::u16string escaped = EscapeWildcards(raw);
    if (escaped.size() <= LongSearchText) return rtl::Utf16ToUtf8(escaped);
    // Gets the raw text and not the escaped one, since it has to cut before it escapes.
    return rtl::Utf16ToUtf8(HeadStarTail(raw));
}

// Counts bytes, which is right for CR: in UTF-8 no byte of a longer character has that value.
std::int32_t CountChar(const std::string& text, char ch) {
    return static_cast<std::int32_t>(std::count(text.begin(), text.end(), ch));
}

TDispatchRef ParagraphAfterControl(com::IDispatch* control) {
    const TDispatchRef range = Obj(control, "Range");
    const TDispatchRef last = Obj(Obj(range.get(), "Paragraphs").get(), "Last");
    // There is no next paragraph when the control is at the end of the document, so callers have
    // to test the result.
    return DispCall(last.get(), "Next").AsDispatch();
}

// Sets the cursor at the start of the paragraph below the banner. With newParagraph that paragraph
// is made empty and free of the banner's formatting, which suits a new banner; for a rewritten one
// the text below stays as it is.
void PlaceCursorAfterMarking(com::IDispatch* document, com::IDispatch* selection,
                             com::IDispatch* control, bool newParagraph) {
    TDispatchRef p = ParagraphAfterControl(control);
    // The banner is the last thing in the body, so a paragraph is appended and looked up again.
    if (!p) {
        DispCall(Obj(document, "Content").get(), "InsertParagraphAfter");
        p = ParagraphAfterControl(control);
    }
    // An empty paragraph has only its mark as text. In front of any other one a new paragraph is
    // inserted, and p is fetched again because the old reference belongs to the text that was
    // pushed down.
    if (newParagraph && DispGet(Obj(p.get(), "Range").get(), "Text").AsString() != "\r") {
        DispCall(Obj(p.get(), "Range").get(), "InsertParagraphBefore");
        p = ParagraphAfterControl(control);
    }
    const std::int32_t start = Int(Obj(p.get(), "Range").get(), "Start");
    // Equal start and end leave a bare cursor with nothing selected, so the next key does not
    // overwrite text.
    DispCall(selection, "SetRange", {TVariant(start), TVariant(start)});
    if (newParagraph) {
        DispCall(Obj(selection, "ParagraphFormat").get(), "Reset");
        // Without the two resets the person's first words could take on the banner's alignment,
        // size or colour.
        DispCall(Obj(selection, "Font").get(), "Reset");
    }
}

std::vector<std::string> LeadingBannerLines(const std::string& text) {
    // Brings text into a form that can be compared: up to six lines that are not blank, in upper
    // case, with each run of blanks as one space. "  Top", a tab and "secret" give "TOP SECRET".
    // Only the first 4000 UTF-16 units are read, so a long mail costs no more.
    std::u16string units = rtl::Utf8ToUtf16(text);
    if (units.size() > 4000) {
        std::size_t n = 4000;
        // The cut must not fall inside a surrogate pair, or the conversion back to UTF-8 would
        // meet half a character.
        if (IsHighSurrogate(units[n - 1])) --n;
        units.resize(n);
    }
    const std::string normal = NormalizeLineBreaks(rtl::Utf16ToUtf8(units));
    std::vector<std::string> lines;
    std::size_t from = 0;
    // An empty text makes one pass and yields no line. Behind the last line from becomes size + 2,
    // which ends the loop.
    while (from <= normal.size() && lines.size() < 6) {
        std::size_t to = normal.find("\r\n", from);
        if (to == std::string::npos) to = normal.size();
        std::string line;
        bool blank = false;
        for (std::size_t i = from; i < to; ++i) {
            const char c = normal[i];
            // A no-break space is the two bytes C2 A0 in UTF-8. It counts as a blank like the
            // others, and its second byte is skipped below.
            const bool nbsp = c == '\xC2' && i + 1 < to && normal[i + 1] == '\xA0';
            if (c == ' ' || c == '\t' || nbsp) {
                blank = true;
                if (nbsp) ++i;
                continue;
            }
            // The blank is written only when another character follows, so none is left at the
            // start or end of a line.
            if (blank && !line.empty()) line += ' ';
            blank = false;
            line += c;
        }
        if (!line.empty()) lines.push_back(rtl::UpperCase(line));
        from = to + 2;
    }
    return lines;
}

std::vector<std::string> BodyLeadingLines(com::IDispatch* item) {
    try {
        // A body that cannot be read gives no lines, which BodyShowsMarking takes as not showing
        // the marking.
        return LeadingBannerLines(DispGet(item, "Body").AsString());
    } catch (const std::exception&) {
        TraceMsg("OutlookHost.BodyLeadingLines");
        return {};
    }
}

// ---- the host's operations ---------------------------------------------------------------

std::string TOutlookHost::DisplayText(const std::string& marking) {
    // An empty result means that there is nothing to show; WriteBodyMarking then removes an
    // existing banner, and ApplyNextMarkPlain writes none.
    if (marking.empty() || FModule == nullptr) return {};
    return FModule->buildMarking(marking);
}

std::string TOutlookHost::SubjectClassName(const std::string& marking) {
    // The class code is the fallback at each step: when real names are switched off, when the
    // level is unknown or not listed, or when the list of names is shorter than that of the
    // levels.
    const std::string code = TRelForm::xClassFromXJSONStr(marking);
    if (!MarkSubjectWithRealNameOn() || RelForm == nullptr || FModule == nullptr) return code;
    const std::int32_t level = FModule->getClassLevel(marking);
    if (level < 0) return code;
    // The two lists run in parallel, so the position of the level in the first is the position of
    // its name in the second.
    const int i = RelForm->classLevel->IndexOf(std::to_string(level));
    if (i < 0 || i >= RelForm->realStr->Count()) return code;
    return RelForm->realStr->Strings(i);
}

std::string TOutlookHost::SubjectPrefix(const std::string& marking) {
    const std::string name = SubjectClassName(marking);
    // "[] " would be no marking at all, only noise in the person's subject.
    return name.empty() ? std::string() : "[" + name + "] ";
}

TDispatchRef TOutlookHost::MailWordDocument(com::IDispatch* item) {
    // Looks for the window in which this very item is being edited: first among the inspectors,
    // then among the explorers. An empty result means that no Word editor shows it.
    com::IDispatch* app = Application();
    if (item == nullptr || app == nullptr) return {};
    try {
        const TDispatchRef inspectors = Obj(app, "Inspectors");
        const std::int32_t count = Int(inspectors.get(), "Count");
        for (std::int32_t i = 1; i <= count; ++i) {
            // A window that fails, for example because it is just closing, is traced and passed
            // over, so the others are still searched.
            try {
                const TDispatchRef w =
                    DispCall(inspectors.get(), "Item", {TVariant(i)}).AsDispatch();
                const TDispatchRef shown = Obj(w.get(), "CurrentItem");
                if (shown && com::SameObject(shown.get(), item))
                    return AsWordDocument(DispGet(w.get(), "WordEditor"));
            } catch (const std::exception&) {
                TraceMsg("OutlookHost.MailWordDocument.Inspector");
            }
        }
    } catch (const std::exception&) {
        TraceMsg("OutlookHost.MailWordDocument.Inspectors");
    }
    // A reply written inside the main window has no inspector; its editor belongs to the explorer.
    try {
        const TDispatchRef explorers = Obj(app, "Explorers");
        const std::int32_t count = Int(explorers.get(), "Count");
        for (std::int32_t i = 1; i <= count; ++i) {
            try {
                const TDispatchRef w =
                    DispCall(explorers.get(), "Item", {TVariant(i)}).AsDispatch();
                const TDispatchRef inlineItem = Obj(w.get(), "ActiveInlineResponse");
                if (inlineItem && com::SameObject(inlineItem.get(), item))
                    return AsWordDocument(DispGet(w.get(), "ActiveInlineResponseWordEditor"));
            } catch (const std::exception&) {
                TraceMsg("OutlookHost.MailWordDocument.Explorer");
            }
        }
    } catch (const std::exception&) {
        TraceMsg("OutlookHost.MailWordDocument.Explorers");
    }
    return {};
}

// Turns the pending marking (NextMarkProperty) into the visible banner and then makes it the
// current one. The early returns leave both properties as they are, so the marking can still be
// written later.
void TOutlookHost::WriteBodyMarking(com::IDispatch* item) {
    // Follows the work, so that the error thrown at the end can say at which step it stopped.
    std::string step = "editor";
    try {
        const TDispatchRef mail = item != nullptr ? MarkableItem(item) : CurrentItem(Application());
        if (!mail) return;
        const TDispatchRef document = MailWordDocument(mail.get());
        if (!document) return;
        // A protected editor refuses every edit: the marking stays pending.
        if (Int(document.get(), "ProtectionType") != NoProtection) return;

        step = "selection";
        const TDispatchRef window =
            DispCall(Obj(document.get(), "Windows").get(), "Item", {TVariant(1)}).AsDispatch();
        const TDispatchRef selection = Obj(window.get(), "Selection");
        const std::string current = GetItemProperty(mail.get(), CurrentMarkProperty);
        const std::string next = GetItemProperty(mail.get(), NextMarkProperty);
        if (!selection) return;

        step = "email properties";
        // The id is made once and stays with the mail. It ties the control's tag to this mail, so
        // the banner is found again at the next change and told apart from quoted ones.
        std::string id = GetItemProperty(mail.get(), MarkingIdProperty);
        if (id.empty()) {
            id = rtl::GuidToPlainString(rtl::NewGuid());
            SetItemProperty(mail.get(), MarkingIdProperty, id);
        }

        step = "quoted markings";
        // Done before the search, so that a marking from a quoted mail has become plain text and
        // is not treated as this mail's control.
        ReleaseForeignMailMarkings(document.get(), id);

        step = "existing marking";
        TDispatchRef control = FindMailControl(document.get(), id);
        if (!control && !current.empty()) {
            // The body shows an earlier marking as plain text (a reopened draft, or an
            // editor without controls).
            const std::string shown = DisplayText(current);
            control = WrapExistingMarking(document.get(), shown, id);
            if (!control && !shown.empty()) {
                // Reached when the old text could not be put into a control. It is taken out here
                // so that the new banner does not end up above the old one.
                const TDispatchRef range = LeadingParagraphsRange(document.get(), shown);
                if (FindInRange(range.get(), shown)) {
                    // Only a banner in paragraphs of its own goes; one sharing its line
                    // with the person's text stays as written, the new one above it.
                    if (const auto filled = FilledParagraphs(range.get()))
                        DispPut(DocumentRange(document.get(), filled->first, filled->second).get(),
                                "Text", TVariant(""));
                }
            }
        }
        // An empty next marking gives an empty text, and then an existing banner is removed and no
        // new one written.
        const std::string text = DisplayText(next);

        if (control) {
            step = "unlock marking";
            // A locked control refuses the new text as well as its deletion.
            SetControlLocks(control.get(), false);
            if (!text.empty()) {
                step = "write marking";
                RelForm->buildMarkingWordRange(DispGet(control.get(), "Range"));
                step = "lock marking";
                SetControlLocks(control.get(), true);
                step = "cursor";
                // The person's text already follows the banner, so no paragraph is added and no
                // formatting is reset.
                PlaceCursorAfterMarking(document.get(), selection.get(), control.get(), false);
            } else {
                // With true the banner's text goes together with the control, unlike in
                // ReleaseForeignMailMarkings, where the text stays.
                DispCall(control.get(), "Delete", {TVariant(true)});
            }
        } else if (!text.empty()) {
            step = "new paragraph";
            const TDispatchRef first = DocumentRange(document.get(), 0, 0);
            // Gives the banner a paragraph of its own above the person's text. FilledParagraphs
            // accepts only such a banner when it has to be found again as text.
            DispCall(first.get(), "InsertParagraphBefore");

            step = "add marking control";
            try {
                control = AddMailControl(document.get(), first.get(), id);
            } catch (const std::exception&) {
                // An editor without content controls gets the banner as plain text.
                TraceMsg("OutlookHost.WriteBodyMarking.AddMailControl");
                // The empty reference selects the branch below that writes the banner without a
                // control.
                control = nullptr;
            }

            if (control) {
                step = "write marking";
                try {
                    RelForm->buildMarkingWordRange(DispGet(control.get(), "Range"));
                } catch (...) {
                    // What was written stays as the person's text; no empty or half
                    // control is left to be taken for a marking.
                    try {
                        DispCall(control.get(), "Delete", {TVariant(false)});
                    } catch (const std::exception&) {
                        TraceMsg("OutlookHost.WriteBodyMarking.Delete");
                    }
                    throw;
                }
                step = "lock marking";
                // Locked only after the text is written, since the lock would refuse the writing.
                SetControlLocks(control.get(), true);
                step = "cursor";
                PlaceCursorAfterMarking(document.get(), selection.get(), control.get(), true);
            } else {
                step = "write marking";
                const TDispatchRef written = DocumentRange(document.get(), 0, 0);
                RelForm->buildMarkingWordRange(TVariant(written.get()));
                step = "cursor";
                // Below the banner's last line (the first of several would split it).
                const auto after = [&] {
                    return DispCall(Obj(Obj(written.get(), "Paragraphs").get(), "Last").get(),
                                    "Next")
                        .AsDispatch();
                };
                TDispatchRef p = after();
                // The same steps as in PlaceCursorAfterMarking, but measured from the written
                // range because there is no control. After each insertion p is fetched again, as
                // the paragraph below the banner is then another one.
                if (!p) {
                    DispCall(Obj(document.get(), "Content").get(), "InsertParagraphAfter");
                    p = after();
                }
                if (DispGet(Obj(p.get(), "Range").get(), "Text").AsString() != "\r") {
                    DispCall(Obj(p.get(), "Range").get(), "InsertParagraphBefore");
                    p = after();
                }
                const std::int32_t start = Int(Obj(p.get(), "Range").get(), "Start");
                DispCall(selection.get(), "SetRange", {TVariant(start), TVariant(start)});
            }
        }

        step = "email properties";
        // The properties change only after the body was written. When a step before this throws,
        // the marking is still pending and the current one still names the old banner, so another
        // attempt can find and replace it.
        SetItemProperty(mail.get(), CurrentMarkProperty, next);
        SetItemProperty(mail.get(), NextMarkProperty, "");

        if (MarkSubjectOn()) {
            step = "subject";
            // "[SECRET] Plan" loses the bracket up to and including "]", which leaves " Plan"; the
            // next step drops the space, and the new prefix goes in front. With an empty next
            // marking the prefix is empty, and the subject is just "Plan".
            std::string s = GetItemSubject(mail.get());
            if (const auto prefix = ClassPrefixIn(s))
                s = s.substr(0, prefix->first) + s.substr(prefix->second + 1);
            if (!s.empty() && s.front() == ' ') s.erase(0, 1);
            SetItemSubject(mail.get(), SubjectPrefix(next) + s);
        }
    } catch (const std::exception& e) {
        // Adds the step to the message for the caller. What has been changed in the body before
        // the failure is not taken back.
        throw rtl::Exception(std::string(e.what()) + " (step: " + step + ")");
    }
}

void TOutlookHost::ProtectBodyMarking() {
    // Puts the banner of an unsent mail back into a locked control when it is there only as text,
    // as in a reopened draft. It changes no wording and needs the mail's own window with an
    // unprotected Word editor.
    const TDispatchRef item = CurrentItem(Application());
    if (!item || !IsMailItem(item.get()) || !IsUnsentItem(item.get())) return;
    com::IDispatch* app = Application();
    const TDispatchRef inspector = DispCall(app, "ActiveInspector").AsDispatch();
    if (!inspector) return;
    const TDispatchRef document = AsWordDocument(DispGet(inspector.get(), "WordEditor"));
    if (!document || Int(document.get(), "ProtectionType") != NoProtection) return;

    std::string id = GetItemProperty(item.get(), MarkingIdProperty);
    // Runs before the test for a current marking, so that quoted controls are released even in a
    // mail that has no marking of its own.
    ReleaseForeignMailMarkings(document.get(), id);
    const std::string current = GetItemProperty(item.get(), CurrentMarkProperty);
    if (current.empty()) return;
    if (FindMailControl(document.get(), id)) return;
    // A new id is stored only when there is a marking to wrap; a mail without one stays untouched.
    if (id.empty()) {
        id = rtl::GuidToPlainString(rtl::NewGuid());
        SetItemProperty(item.get(), MarkingIdProperty, id);
    }
    // Not finding the banner is no error here: the body stays as it is, and only a line goes to
    // the log.
    if (!WrapExistingMarking(document.get(), DisplayText(current), id) && FModule != nullptr)
        FModule->AddToLog(
            "WARNING - could not protect the email's classification marking (not found, text "
            "shares its lines, or the editor has no content controls)");
}

void TOutlookHost::ApplyNextMarkPlain(com::IDispatch* item) {
    // The way without an editor: the banner is put in front of the plain body text, followed by an
    // empty line, and no control is involved.
    const std::string next = GetItemProperty(item, NextMarkProperty);
    // A banner already at the top is not written a second time. The properties and the subject are
    // brought up to date in either case.
    if (!BodyShowsMarking(item, next)) {
        const std::string text = NormalizeLineBreaks(DisplayText(next));
        if (!text.empty())
            DispPut(item, "Body", TVariant(text + "\r\n\r\n" + DispGet(item, "Body").AsString()));
    }
    SetItemProperty(item, CurrentMarkProperty, next);
    SetItemProperty(item, NextMarkProperty, "");
    if (MarkSubjectOn()) MarkSubjectPlain(item, next);
}

void TOutlookHost::MarkSubjectPlain(com::IDispatch* item, const std::string& marking) {
    // "Re: [SECRET] Plan" has its prefix at 4 and 11, so 0 to 4 and everything from 13 on give
    // "Re: Plan". The new prefix then goes in front of the whole: "[NEW] Re: Plan".
    std::string s = GetItemSubject(item);
    if (const auto prefix = ClassPrefixIn(s))
        s = s.substr(0, prefix->first) + s.substr(prefix->second + 2);
    // Skips spaces and control characters at the start. The unsigned comparison matters, because
    // the bytes of a UTF-8 letter outside ASCII can be negative as plain char and would be cut off
    // as blanks.
    std::size_t lead = 0;
    while (lead < s.size() && static_cast<unsigned char>(s[lead]) <= ' ') ++lead;
    SetItemSubject(item, SubjectPrefix(marking) + s.substr(lead));
}

bool TOutlookHost::BodyShowsMarking(com::IDispatch* item, const std::string& marking) {
    // Compares only the banner's first line, as the beginning of one of the leading body lines.
    // Both sides went through LeadingBannerLines, so case and spacing make no difference. A
    // marking without a visible text counts as not shown.
    if (marking.empty()) return false;
    const std::vector<std::string> lines = LeadingBannerLines(DisplayText(marking));
    if (lines.empty()) return false;
    for (const std::string& line : BodyLeadingLines(item))
        if (line.starts_with(lines[0])) return true;
    return false;
}

}  // namespace sorvane
