#include "platform/om/word/WordDriver.h"

#include "platform/rtl/Strings.h"

namespace om::word {

TWordDriver::TWordDriver(TWordApplication& app) : FApp(&app) {
    FApp->Ui.SaveAs = [this](const std::string&) -> std::optional<std::string> {
        if (FSaveAs.empty()) return std::nullopt;
        auto answer = FSaveAs.front();
        FSaveAs.pop_front();
        return answer;
    };
    FApp->Ui.SaveChanges = [this](const std::string&) {
        if (FSaveChanges.empty()) return 2;
        const int answer = FSaveChanges.front();
        FSaveChanges.pop_front();
        return answer;
    };
    FApp->Ui.FileDialog = [this](const std::string&) -> std::optional<std::string> {
        if (FFileDialog.empty()) return std::nullopt;
        auto answer = FFileDialog.front();
        FFileDialog.pop_front();
        return answer;
    };
}

TWordDriver::~TWordDriver() {
    FApp->Ui = TWordUi();
    StopFailures();
}

void TWordDriver::SelectIn(TWordDocument& doc, const std::shared_ptr<TStory>& story,
                           std::int32_t start, std::int32_t end) {
    TWordWindow& w = doc.Window();
    const std::int32_t len = story->Length();
    start = std::clamp(start, 0, len);
    end = std::clamp(end, start, len);
    if (start == end && start == len) start = end = len - 1;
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
    SelectIn(doc, doc.MainStory(), start, end);
}

void TWordDriver::Type(TWordDocument& doc, std::string_view text) {
    TWordWindow& w = doc.Window();
    const std::u16string units = rtl::Utf8ToUtf16(text);
    const std::int32_t s = w.SelStory->Replace(w.SelStart->Pos(), w.SelEnd->Pos(), units);
    const std::int32_t after = s + static_cast<std::int32_t>(units.size());
    SelectIn(doc, w.SelStory, after, after);
}

bool TWordDriver::RightClick(TWordDocument& doc) {
    com::VARIANT_BOOL cancel = com::VARIANT_FALSE;
    FApp->Fire(weWindowBeforeRightClick,
               {com::TVariant(static_cast<com::IDispatch*>(doc.Window().Selection.get())),
                com::TVariant::ByRef(&cancel)});
    return cancel != 0;
}

void TWordDriver::FailMember(std::string className, std::string member, std::string text) {
    FFailures.emplace_back(std::move(className), std::move(member), std::move(text));
    SetCallHook([this](std::string_view c, std::string_view m) {
        for (const auto& [fc, fm, failure] : FFailures)
            if (SameName(fc, c) && SameName(fm, m)) throw EOmError(failure);
    });
}

void TWordDriver::FailWritesIn(TWordDocument& doc, std::int32_t start, std::int32_t end,
                               std::string text) {
    FApp->FailWrites = TWordApplication::TFailSpan{doc.FullName(), start, end, std::move(text)};
}

void TWordDriver::StopFailures() {
    FFailures.clear();
    SetCallHook({});
    FApp->FailWrites.reset();
}

}  // namespace om::word
