#include "platform/om/word/WordText.h"

#include <algorithm>

#include "platform/om/common/OmDispatch.h"
#include "platform/rtl/Strings.h"

namespace om::word {

namespace {

// The unit written for a control mark; its kind, not its value, makes it a mark.
constexpr char16_t MarkUnit = u'\uFFFC';

[[noreturn]] void RaiseLockedContents() {
    throw EOmError("The contents of this content control are locked and cannot be edited.");
}

[[noreturn]] void RaiseLockedControl() {
    throw EOmError("This content control is locked and cannot be deleted.");
}

}  // namespace

// ---- live positions ------------------------------------------------------------------

TLivePos::TLivePos(TStory& story, std::int32_t pos, TGravity gravity)
    : FStory(story), FPos(pos), FGravity(gravity) {
    FStory.Link(this);
}

TLivePos::~TLivePos() {
    FStory.Unlink(this);
}

void TStory::Link(TLivePos* p) {
    p->FNext = FAnchors;
    if (FAnchors) FAnchors->FPrev = p;
    FAnchors = p;
}

void TStory::Unlink(TLivePos* p) {
    if (p->FPrev)
        p->FPrev->FNext = p->FNext;
    else
        FAnchors = p->FNext;
    if (p->FNext) p->FNext->FPrev = p->FPrev;
    p->FPrev = p->FNext = nullptr;
}

// ---- story ---------------------------------------------------------------------------

TStory::TStory(bool mainStory) : FMain(mainStory) {
    FFormats.emplace_back();
    FUnits = std::u16string(1, ParagraphMarkUnit);
    FKinds.assign(1, TUnitKind::ukText);
    FFormatIds.assign(1, 0);
    FParaFormats.assign(1, TParaFormat());
}

TStory::~TStory() {
    // Anchors outliving their story would dangle; their owners hold the story longer.
    while (FAnchors) Unlink(FAnchors);
}

std::string TStory::Text(std::int32_t s, std::int32_t e) const {
    s = std::clamp(s, 0, Length());
    e = std::clamp(e, s, Length());
    std::u16string units;
    units.reserve(static_cast<std::size_t>(e - s));
    for (std::int32_t i = s; i < e; ++i)
        if (FKinds[static_cast<std::size_t>(i)] == TUnitKind::ukText)
            units.push_back(FUnits[static_cast<std::size_t>(i)]);
    return rtl::Utf16ToUtf8(units);
}

std::int32_t TStory::InsertionPoint(std::int32_t pos) const {
    return std::clamp(pos, 0, Length() - 1);
}

void TStory::CheckLocks(std::int32_t s, std::int32_t e, bool inserting) const {
    for (const auto& c : FControls) {
        const bool wholly = c->StartMark >= s && c->EndMark < e;
        if (wholly) {
            if (c->LockControl) RaiseLockedControl();
            continue;
        }
        const bool deletesContent = e > s && s < c->ContentEnd() && e > c->ContentStart();
        const bool insertsInside = inserting && s >= c->ContentStart() && s <= c->ContentEnd();
        if ((deletesContent || insertsInside) && c->LockContents) RaiseLockedContents();
    }
}

std::uint32_t TStory::InternFormat(const TCharFormat& format) {
    for (std::size_t i = 0; i < FFormats.size(); ++i)
        if (FFormats[i] == format) return static_cast<std::uint32_t>(i);
    FFormats.push_back(format);
    return static_cast<std::uint32_t>(FFormats.size() - 1);
}

std::uint32_t TStory::FormatForInsertAt(std::int32_t p) const {
    std::int32_t q = p - 1;
    while (q >= 0 && FKinds[static_cast<std::size_t>(q)] != TUnitKind::ukText) --q;
    if (q >= 0 && !IsParagraphEnd(FUnits[static_cast<std::size_t>(q)]))
        return FFormatIds[static_cast<std::size_t>(q)];
    // At a paragraph's start the new text looks like what follows it.
    std::int32_t r = p;
    while (r < Length() && FKinds[static_cast<std::size_t>(r)] != TUnitKind::ukText) ++r;
    if (r >= Length()) r = Length() - 1;
    return FFormatIds[static_cast<std::size_t>(r)];
}

void TStory::RawDelete(std::int32_t a, std::int32_t b) {
    if (b <= a) return;
    const auto ua = static_cast<std::size_t>(a), n = static_cast<std::size_t>(b - a);
    FUnits.erase(ua, n);
    FKinds.erase(FKinds.begin() + a, FKinds.begin() + b);
    FFormatIds.erase(FFormatIds.begin() + a, FFormatIds.begin() + b);
    FParaFormats.erase(FParaFormats.begin() + a, FParaFormats.begin() + b);
    const std::int32_t d = b - a;
    for (TLivePos* p = FAnchors; p; p = p->FNext) {
        if (p->FPos >= b)
            p->FPos -= d;
        else if (p->FPos > a)
            p->FPos = a;
    }
    for (const auto& c : FControls) {
        if (c->Removed) continue;
        if (c->StartMark >= b) c->StartMark -= d;
        if (c->EndMark >= b) c->EndMark -= d;
    }
    ++FVersion;
}

void TStory::RawInsert(std::int32_t p, std::u16string_view units,
                       const std::vector<TUnitKind>& kinds,
                       const std::vector<std::uint32_t>& formats, bool endsWithParagraphMark) {
    if (units.empty()) return;
    const auto n = static_cast<std::int32_t>(units.size());
    // A new paragraph mark takes the format of the paragraph it splits.
    const TParaFormat split =
        FParaFormats[static_cast<std::size_t>(ParagraphEnd(ParagraphAt(p)) - 1)];
    FUnits.insert(static_cast<std::size_t>(p), units);
    FKinds.insert(FKinds.begin() + p, kinds.begin(), kinds.end());
    FFormatIds.insert(FFormatIds.begin() + p, formats.begin(), formats.end());
    FParaFormats.insert(FParaFormats.begin() + p, static_cast<std::size_t>(n), split);
    for (TLivePos* a = FAnchors; a; a = a->FNext) {
        if (a->FPos > p ||
            (a->FPos == p && a->FGravity == TGravity::gvMark && endsWithParagraphMark))
            a->FPos += n;
    }
    for (const auto& c : FControls) {
        if (c->Removed) continue;
        if (c->StartMark >= p) c->StartMark += n;
        if (c->EndMark >= p) c->EndMark += n;
    }
    ++FVersion;
}

void TStory::Changed() {
    if (OnChanged) OnChanged();
}

std::int32_t TStory::Replace(std::int32_t s, std::int32_t e, std::u16string_view text) {
    const std::int32_t last = Length() - 1;
    s = std::clamp(s, 0, last);
    e = std::clamp(e, s, last);
    if (s == e && text.empty()) return s;
    CheckLocks(s, e, !text.empty());
    if (OnBeforeChange) OnBeforeChange(s, e, text);
    if (OnBeforeReplace) OnBeforeReplace(s, e, text);

    TBreakChange breaks;
    breaks.BreaksBefore = BreaksBefore(s);
    for (std::int32_t i = s; i < e; ++i)
        if (FUnits[static_cast<std::size_t>(i)] == SectionBreakUnit &&
            FKinds[static_cast<std::size_t>(i)] == TUnitKind::ukText)
            ++breaks.Removed;

    std::vector<std::int32_t> keep;
    for (const auto& c : FControls) {
        if (c->StartMark >= s && c->EndMark < e) {
            c->Removed = true;
            continue;
        }
        if (c->StartMark >= s && c->StartMark < e) keep.push_back(c->StartMark);
        if (c->EndMark >= s && c->EndMark < e) keep.push_back(c->EndMark);
    }
    std::sort(keep.begin(), keep.end());
    const std::uint32_t format = FormatForInsertAt(s);
    std::int32_t segmentEnd = e;
    for (auto it = keep.rbegin(); it != keep.rend(); ++it) {
        RawDelete(*it + 1, segmentEnd);
        segmentEnd = *it;
    }
    RawDelete(s, segmentEnd);
    std::erase_if(FControls, [](const auto& c) { return c->Removed; });

    if (!text.empty()) {
        const std::vector<TUnitKind> kinds(text.size(), TUnitKind::ukText);
        const std::vector<std::uint32_t> formats(text.size(), format);
        for (char16_t u : text)
            if (u == SectionBreakUnit) ++breaks.Inserted;
        RawInsert(s, text, kinds, formats, IsParagraphEnd(text.back()));
    }
    if (!FMain) breaks = TBreakChange();
    // A section break only ends sections in the main story.
    Changed();
    if (FMain && (breaks.Removed || breaks.Inserted) && OnBreaksChanged) OnBreaksChanged(breaks);
    if (OnReplaced) OnReplaced();
    return s;
}

// ---- formatting ----------------------------------------------------------------------

const TCharFormat& TStory::CharFormatAt(std::int32_t pos) const {
    pos = std::clamp(pos, 0, Length() - 1);
    return FFormats[FFormatIds[static_cast<std::size_t>(pos)]];
}

void TStory::ChangeCharFormat(std::int32_t s, std::int32_t e,
                              const std::function<void(TCharFormat&)>& change) {
    s = std::clamp(s, 0, Length());
    e = std::clamp(e, s, Length());
    if (s == e) return;
    for (const auto& c : FControls)
        if (c->LockContents && s < c->ContentEnd() && e > c->ContentStart()) RaiseLockedContents();
    if (OnBeforeChange) OnBeforeChange(s, e, {});
    std::uint32_t lastFrom = ~0u, lastTo = 0;
    for (std::int32_t i = s; i < e; ++i) {
        std::uint32_t& id = FFormatIds[static_cast<std::size_t>(i)];
        if (id != lastFrom) {
            TCharFormat f = FFormats[id];
            change(f);
            lastFrom = id;
            lastTo = InternFormat(f);
        }
        id = lastTo;
    }
    Changed();
}

std::vector<const TCharFormat*> TStory::CharFormatsIn(std::int32_t s, std::int32_t e) const {
    s = std::clamp(s, 0, Length());
    e = std::clamp(e, s, Length());
    std::vector<const TCharFormat*> result;
    std::uint32_t lastId = ~0u;
    for (std::int32_t i = s; i < e; ++i) {
        if (FKinds[static_cast<std::size_t>(i)] != TUnitKind::ukText) continue;
        const std::uint32_t id = FFormatIds[static_cast<std::size_t>(i)];
        if (id != lastId) result.push_back(&FFormats[id]);
        lastId = id;
    }
    if (result.empty()) result.push_back(&FFormats[FormatForInsertAt(std::min(s, Length() - 1))]);
    return result;
}

const TParaFormat& TStory::ParaFormatOfParagraph(std::int32_t index) const {
    return FParaFormats[static_cast<std::size_t>(ParagraphEnd(index) - 1)];
}

void TStory::SetParaFormatOfParagraph(std::int32_t index, const TParaFormat& format) {
    const std::int32_t mark = ParagraphEnd(index) - 1;
    for (const auto& c : FControls)
        if (c->LockContents && mark >= c->ContentStart() && mark < c->ContentEnd())
            RaiseLockedContents();
    if (OnBeforeChange) OnBeforeChange(mark, mark + 1, {});
    FParaFormats[static_cast<std::size_t>(mark)] = format;
    Changed();
}

// ---- paragraphs and sections ---------------------------------------------------------

void TStory::BuildParagraphIndex() const {
    if (FIndexVersion == FVersion) return;
    FParagraphEnds.clear();
    FBreakEnds.clear();
    for (std::size_t i = 0; i < FUnits.size(); ++i) {
        if (FKinds[i] != TUnitKind::ukText || !IsParagraphEnd(FUnits[i])) continue;
        FParagraphEnds.push_back(static_cast<std::int32_t>(i + 1));
        if (FUnits[i] == SectionBreakUnit && FMain)
            FBreakEnds.push_back(static_cast<std::int32_t>(i + 1));
    }
    FIndexVersion = FVersion;
}

std::int32_t TStory::ParagraphCount() const {
    BuildParagraphIndex();
    return static_cast<std::int32_t>(FParagraphEnds.size());
}

std::int32_t TStory::ParagraphStart(std::int32_t index) const {
    BuildParagraphIndex();
    return index <= 0 ? 0 : FParagraphEnds[static_cast<std::size_t>(index - 1)];
}

std::int32_t TStory::ParagraphEnd(std::int32_t index) const {
    BuildParagraphIndex();
    return FParagraphEnds[static_cast<std::size_t>(index)];
}

std::int32_t TStory::ParagraphAt(std::int32_t pos) const {
    BuildParagraphIndex();
    const auto it = std::upper_bound(FParagraphEnds.begin(), FParagraphEnds.end(), pos);
    const auto index = static_cast<std::int32_t>(it - FParagraphEnds.begin());
    return std::min(index, static_cast<std::int32_t>(FParagraphEnds.size()) - 1);
}

std::pair<std::int32_t, std::int32_t> TStory::ParagraphsTouched(std::int32_t s,
                                                                std::int32_t e) const {
    if (e <= s) return {ParagraphAt(s), ParagraphAt(s)};
    return {ParagraphAt(s), ParagraphAt(e - 1)};
}

std::int32_t TStory::BreaksBefore(std::int32_t pos) const {
    BuildParagraphIndex();
    return static_cast<std::int32_t>(std::upper_bound(FBreakEnds.begin(), FBreakEnds.end(), pos) -
                                     FBreakEnds.begin());
}

std::int32_t TStory::PositionAfterBreak(std::int32_t n) const {
    BuildParagraphIndex();
    if (n <= 0) return 0;
    if (n > static_cast<std::int32_t>(FBreakEnds.size())) return Length();
    return FBreakEnds[static_cast<std::size_t>(n - 1)];
}

void TStory::ClearForLoad() {
    FUnits.clear();
    FKinds.clear();
    FFormatIds.clear();
    FParaFormats.clear();
    FControls.clear();
    ++FVersion;
}

void TStory::AppendText(std::u16string_view text, const TCharFormat& format) {
    const std::uint32_t id = InternFormat(format);
    FUnits.append(text);
    FKinds.insert(FKinds.end(), text.size(), TUnitKind::ukText);
    FFormatIds.insert(FFormatIds.end(), text.size(), id);
    FParaFormats.insert(FParaFormats.end(), text.size(), TParaFormat());
    ++FVersion;
}

void TStory::AppendParagraphEnd(char16_t unit, const TParaFormat& para, const TCharFormat& format) {
    AppendText(std::u16string_view(&unit, 1), format);
    FParaFormats.back() = para;
}

std::shared_ptr<TControl> TStory::AppendControlStart(const TCharFormat& format) {
    AppendText(u"\uFFFC", format);
    FKinds.back() = TUnitKind::ukControlStart;
    auto control = std::make_shared<TControl>();
    control->StartMark = Length() - 1;
    control->EndMark = Length();  // until its end mark is appended
    FControls.push_back(control);
    return control;
}

void TStory::AppendControlEnd(const std::shared_ptr<TControl>& control, const TCharFormat& format) {
    AppendText(u"\uFFFC", format);
    FKinds.back() = TUnitKind::ukControlEnd;
    control->EndMark = Length() - 1;
}

void TStory::AppendControlEndBeforeLastUnit(const std::shared_ptr<TControl>& control) {
    const std::int32_t p = Length() - 1;
    FUnits.insert(static_cast<std::size_t>(p), 1, MarkUnit);
    FKinds.insert(FKinds.begin() + p, TUnitKind::ukControlEnd);
    FFormatIds.insert(FFormatIds.begin() + p, FFormatIds[static_cast<std::size_t>(p)]);
    FParaFormats.insert(FParaFormats.begin() + p, TParaFormat());
    control->EndMark = p;
    ++FVersion;
}

void TStory::FinishLoad() {
    if (FUnits.empty() || FKinds.back() != TUnitKind::ukText || !IsParagraphEnd(FUnits.back()))
        AppendParagraphEnd(ParagraphMarkUnit, TParaFormat(), FFormats[0]);
    // A final section break still ends the story's last paragraph.
    if (FUnits.back() == SectionBreakUnit) FUnits.back() = ParagraphMarkUnit;
    std::stable_sort(FControls.begin(), FControls.end(),
                     [](const auto& a, const auto& b) { return a->StartMark < b->StartMark; });
    ++FVersion;
}

std::unique_ptr<TStory> TStory::Clone() const {
    auto copy = std::make_unique<TStory>(FMain);
    copy->FUnits = FUnits;
    copy->FKinds = FKinds;
    copy->FFormatIds = FFormatIds;
    copy->FParaFormats = FParaFormats;
    copy->FFormats = FFormats;
    for (const auto& c : FControls) copy->FControls.push_back(std::make_shared<TControl>(*c));
    copy->FVersion = FVersion + 1;
    return copy;
}

// ---- content controls ----------------------------------------------------------------

std::vector<std::shared_ptr<TControl>> TStory::Controls() const {
    return FControls;
}

std::shared_ptr<TControl> TStory::AddControl(std::int32_t s, std::int32_t e) {
    const std::int32_t last = Length() - 1;
    s = std::clamp(s, 0, last);
    e = std::clamp(e, s, last);
    // A paragraph mark at the end stays outside: the control gets a paragraph of its own.
    if (e > s && FKinds[static_cast<std::size_t>(e - 1)] == TUnitKind::ukText &&
        IsParagraphEnd(FUnits[static_cast<std::size_t>(e - 1)]))
        --e;
    bool holdsMarks = false;
    for (std::int32_t i = s; i < e && !holdsMarks; ++i)
        holdsMarks = FKinds[static_cast<std::size_t>(i)] == TUnitKind::ukText &&
                     IsParagraphEnd(FUnits[static_cast<std::size_t>(i)]);
    if (holdsMarks) {
        s = ParagraphStart(ParagraphAt(s));
        e = ParagraphEnd(ParagraphAt(e)) - 1;
    }
    CheckLocks(s, s, true);
    CheckLocks(e, e, true);
    if (OnBeforeChange) OnBeforeChange(s, e, {});
    const std::u16string mark(1, MarkUnit);
    const std::vector<std::uint32_t> endFormat{FormatForInsertAt(e)};
    RawInsert(e, mark, {TUnitKind::ukControlEnd}, endFormat, false);
    const std::vector<std::uint32_t> startFormat{FormatForInsertAt(s)};
    RawInsert(s, mark, {TUnitKind::ukControlStart}, startFormat, false);
    auto control = std::make_shared<TControl>();
    control->StartMark = s;
    control->EndMark = e + 1;
    const auto at = std::find_if(FControls.begin(), FControls.end(),
                                 [&](const auto& c) { return c->StartMark > s; });
    FControls.insert(at, control);
    Changed();
    return control;
}

void TStory::RemoveControl(const std::shared_ptr<TControl>& control, bool deleteContents) {
    if (!control || control->Removed) RaiseDeleted();
    if (control->LockControl) RaiseLockedControl();
    if (deleteContents) {
        if (control->LockContents) RaiseLockedContents();
        Replace(control->StartMark, control->EndMark + 1, {});
        return;
    }
    if (OnBeforeChange) OnBeforeChange(control->StartMark, control->EndMark + 1, {});
    const std::int32_t start = control->StartMark, end = control->EndMark;
    control->Removed = true;
    std::erase_if(FControls, [](const auto& c) { return c->Removed; });
    RawDelete(end, end + 1);
    RawDelete(start, start + 1);
    Changed();
}

}  // namespace om::word
