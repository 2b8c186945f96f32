#pragma once
// Word's text engine: a story is a run of UTF-16 units (positions count units, so a
// character outside the BMP takes two) with character formatting per unit and
// paragraph formatting per paragraph mark. Paragraphs end in CR, or in FF where a
// section ends (main story only); a story always ends in a paragraph mark, and no
// position lies after it for a collapsed range.
//
// Content controls are two units of their own (a start and an end mark) around their
// content; the marks hold positions but are no part of Text. Live positions (ranges,
// selections, marks) follow every edit.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace om::word {

constexpr char16_t ParagraphMarkUnit = u'\r';
constexpr char16_t SectionBreakUnit = u'\f';
inline bool IsParagraphEnd(char16_t u) {
    return u == ParagraphMarkUnit || u == SectionBreakUnit;
}

constexpr std::int32_t wdUndefined = 9999999;
constexpr std::int32_t wdColorAutomatic = -16777216;

struct TCharFormat {
    std::string Name = "Calibri";
    double Size = 11;
    std::int32_t Color = wdColorAutomatic;
    bool Bold = false;
    bool Italic = false;
    std::int32_t Underline = 0;
    std::int32_t Highlight = 0;  // WdColorIndex, 0 none
    bool operator==(const TCharFormat&) const = default;
};

struct TParaFormat {
    std::int32_t Alignment = 0;  // 0 left, 1 centre, 2 right, 3 justify
    // The paragraph style's id as the file names it (the styles part is kept as it is).
    std::string Style;
    bool operator==(const TParaFormat&) const = default;
};

enum class TUnitKind : std::uint8_t { ukText, ukControlStart, ukControlEnd };

class TStory;

// A position that follows edits. Stay: an insertion at the position leaves it in
// front of the new text. Mark: the same, except that text ending in a paragraph mark
// goes in front of it (Enter at a marked paragraph's start keeps the mark with the
// paragraph's text).
enum class TGravity : std::uint8_t { gvStay, gvMark };

class TLivePos {
  public:
    TLivePos(TStory& story, std::int32_t pos, TGravity gravity = TGravity::gvStay);
    ~TLivePos();
    TLivePos(const TLivePos&) = delete;
    TLivePos& operator=(const TLivePos&) = delete;

    std::int32_t Pos() const { return FPos; }
    void Set(std::int32_t pos) { FPos = pos; }
    TGravity Gravity() const { return FGravity; }

  private:
    friend class TStory;
    TStory& FStory;
    std::int32_t FPos;
    TGravity FGravity;
    TLivePos* FPrev = nullptr;
    TLivePos* FNext = nullptr;
};

// A rich-text content control of a story. Removed once its marks are gone.
struct TControl {
    std::int32_t StartMark = 0;  // unit position of the start mark
    std::int32_t EndMark = 0;    // unit position of the end mark
    std::string Tag;
    std::string Title;
    bool LockContents = false;
    bool LockControl = false;
    bool Removed = false;
    // Content positions: [StartMark + 1, EndMark).
    std::int32_t ContentStart() const { return StartMark + 1; }
    std::int32_t ContentEnd() const { return EndMark; }
};

// What an edit did to section breaks, for the document's section list: before the
// edit, BreaksBefore breaks lay in front of its start; Removed of them were deleted
// and Inserted new ones were written there.
struct TBreakChange {
    std::int32_t BreaksBefore = 0;
    std::int32_t Removed = 0;
    std::int32_t Inserted = 0;
};

class TStory {
  public:
    explicit TStory(bool mainStory);
    ~TStory();
    TStory(const TStory&) = delete;
    TStory& operator=(const TStory&) = delete;

    bool IsMain() const { return FMain; }
    std::int32_t Length() const { return static_cast<std::int32_t>(FUnits.size()); }
    const std::u16string& Units() const { return FUnits; }
    TUnitKind KindAt(std::int32_t pos) const { return FKinds[static_cast<std::size_t>(pos)]; }

    // UTF-8 text of [s, e), marks left out.
    std::string Text(std::int32_t s, std::int32_t e) const;

    // Called before a change of [s, e) with the text to be written (failure injection
    // raises from here) and after it (the document notes that it changed).
    std::function<void(std::int32_t s, std::int32_t e, std::u16string_view text)> OnBeforeChange;
    std::function<void()> OnChanged;
    // Replace only (not formatting): called before the change, after OnBeforeChange, and
    // once it is done. The document keeps its tables and shapes in step through them.
    std::function<void(std::int32_t s, std::int32_t e, std::u16string_view text)> OnBeforeReplace;
    std::function<void()> OnReplaced;
    // Called with what an edit did to section breaks (main story only).
    std::function<void(const TBreakChange&)> OnBreaksChanged;

    // Replaces [s, e) by text (UTF-16) and returns the start of the new text. The
    // story's last paragraph mark stays: e and s are kept in front of it. A control
    // wholly inside [s, e) goes with it; the marks of a control only partly inside stay.
    // Raises EOmError when a lock refuses the change (nothing is changed then).
    std::int32_t Replace(std::int32_t s, std::int32_t e, std::u16string_view text);
    // The place text inserted at pos lands at (never after the last paragraph mark).
    std::int32_t InsertionPoint(std::int32_t pos) const;

    // Formatting.
    const TCharFormat& CharFormatAt(std::int32_t pos) const;
    // Sets a format field over [s, e) (marks included).
    void ChangeCharFormat(std::int32_t s, std::int32_t e,
                          const std::function<void(TCharFormat&)>& change);
    // The formats of the text units of [s, e); for a collapsed range the one at s.
    std::vector<const TCharFormat*> CharFormatsIn(std::int32_t s, std::int32_t e) const;
    const TParaFormat& ParaFormatOfParagraph(std::int32_t index) const;
    void SetParaFormatOfParagraph(std::int32_t index, const TParaFormat& format);

    // Paragraphs, 0-based: paragraph i spans [ParagraphStart(i), ParagraphEnd(i)), its
    // mark being the unit at ParagraphEnd(i) - 1.
    std::int32_t ParagraphCount() const;
    std::int32_t ParagraphStart(std::int32_t index) const;
    std::int32_t ParagraphEnd(std::int32_t index) const;
    // The paragraph holding position pos (the last one for pos = Length()).
    std::int32_t ParagraphAt(std::int32_t pos) const;
    // The paragraphs a range touches: [first, last].
    std::pair<std::int32_t, std::int32_t> ParagraphsTouched(std::int32_t s, std::int32_t e) const;

    // Section breaks in front of position pos.
    std::int32_t BreaksBefore(std::int32_t pos) const;
    std::int32_t BreakCount() const { return BreaksBefore(Length()); }
    // The position after the n-th break (n from 1), or 0 for n = 0.
    std::int32_t PositionAfterBreak(std::int32_t n) const;

    // Content controls, in order of their start marks.
    std::vector<std::shared_ptr<TControl>> Controls() const;
    // Adds a control over [s, e): a range ending in a paragraph mark leaves the mark
    // after it; one holding paragraph marks grows to whole paragraphs. Raises EOmError
    // inside a locked control.
    std::shared_ptr<TControl> AddControl(std::int32_t s, std::int32_t e);
    // Removes a control's marks, keeping (or with deleteContents removing) its content.
    void RemoveControl(const std::shared_ptr<TControl>& control, bool deleteContents);

    // Building a story from a file: Clear leaves it without units, the appends add at
    // the end, and FinishLoad makes sure it ends in a paragraph mark. No change is
    // reported while loading.
    void ClearForLoad();
    void AppendText(std::u16string_view text, const TCharFormat& format);
    void AppendParagraphEnd(char16_t unit, const TParaFormat& para, const TCharFormat& format);
    std::shared_ptr<TControl> AppendControlStart(const TCharFormat& format);
    void AppendControlEnd(const std::shared_ptr<TControl>& control, const TCharFormat& format);
    // The end mark of a control holding whole paragraphs: before the last unit (the
    // last paragraph's mark).
    void AppendControlEndBeforeLastUnit(const std::shared_ptr<TControl>& control);
    void FinishLoad();

    // A copy of the units, formats and controls (live positions are not copied).
    std::unique_ptr<TStory> Clone() const;

    // Bumped by every change of units; caches key on it.
    std::uint64_t Version() const { return FVersion; }

  private:
    friend class TLivePos;
    void Link(TLivePos* p);
    void Unlink(TLivePos* p);
    void RawDelete(std::int32_t a, std::int32_t b);
    void RawInsert(std::int32_t p, std::u16string_view units, const std::vector<TUnitKind>& kinds,
                   const std::vector<std::uint32_t>& formats, bool endsWithParagraphMark);
    void CheckLocks(std::int32_t s, std::int32_t e, bool inserting) const;
    std::uint32_t InternFormat(const TCharFormat& format);
    std::uint32_t FormatForInsertAt(std::int32_t p) const;
    void BuildParagraphIndex() const;
    void Changed();

    bool FMain;
    std::u16string FUnits;
    std::vector<TUnitKind> FKinds;
    std::vector<std::uint32_t> FFormatIds;
    std::vector<TParaFormat> FParaFormats;  // per unit, meaningful at paragraph ends
    std::vector<TCharFormat> FFormats;      // interned
    std::vector<std::shared_ptr<TControl>> FControls;
    TLivePos* FAnchors = nullptr;
    std::uint64_t FVersion = 0;
    mutable std::uint64_t FIndexVersion = ~std::uint64_t{0};
    mutable std::vector<std::int32_t> FParagraphEnds;  // positions after each paragraph mark
    mutable std::vector<std::int32_t> FBreakEnds;      // positions after each section break
};

}  // namespace om::word
