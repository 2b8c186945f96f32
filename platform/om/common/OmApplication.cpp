#include "platform/om/common/OmApplication.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/om/common/OmDocumentParts.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Files.h"

namespace om {

TOfficeApplicationBase::TOfficeApplicationBase(const com::IID& events) {
    FEvents = FPoints.Add(events);
}

void TOfficeApplicationBase::FireEvent(com::DISPID id, std::vector<com::TVariant> args) {
    com::TDispParams params(std::move(args));
    FEvents->Fire(id, params.get());
}

std::optional<std::string> TOfficeApplicationBase::AskSaveAs(const std::string& name) {
    std::optional<std::string> answer = Ui.SaveAs ? Ui.SaveAs(name) : std::nullopt;
    Questions.push_back("SaveAs " + name + " -> " + (answer ? *answer : std::string("Cancel")));
    return answer;
}

int TOfficeApplicationBase::AskSaveChanges(const std::string& name) {
    const int answer = Ui.SaveChanges ? Ui.SaveChanges(name) : 2;
    Questions.push_back("SaveChanges " + name + " -> " + std::to_string(answer));
    return answer;
}

std::optional<std::string> TOfficeApplicationBase::SaveTarget(const std::string& fullName,
                                                              const std::string& name, bool ask) {
    if (!ask) return fullName;
    const std::optional<std::string> chosen = AskSaveAs(name);
    if (!chosen) return std::nullopt;
    return rtl::ExpandFileName(*chosen);
}

bool TOfficeApplicationBase::SaveBeforeClose(bool saved, const std::string& name,
                                             std::int32_t saveChanges,
                                             const std::function<bool()>& save) {
    if (saved || saveChanges == 0) return true;
    const int answer = saveChanges == -2 ? AskSaveChanges(name) : 6;
    if (answer == 2) return false;
    return answer != 6 || save();
}

com::TVariant SaveAsFileDialog(const TArgs& args, const TOfficeUi& ui,
                               std::function<void(const std::string& path)> save) {
    if (args.Int(0) != 2) throw EOmError("Only the Save As file dialog is supported.");
    auto dialog = com::MakeComObject<TFileDialog>();
    dialog->Answer = ui.FileDialog;
    dialog->Action = std::move(save);
    return com::TVariant(static_cast<com::IDispatch*>(dialog.get()));
}

TFixedFormatExport CheckExportArgs(const std::string& document, const TArgs& args,
                                   const TExportSignature& signature) {
    TFixedFormatExport record;
    record.Document = document;
    for (std::size_t i = 0; i < args.Count(); ++i) {
        if (i >= signature.Args.size())
            throw EOmError("Too many arguments for ExportAsFixedFormat.");
        record.Args.push_back(args.Value(i));
        const TExportArg& spec = signature.Args[i];
        if (!args.Has(i)) continue;
        const com::TVariant v = args.Value(i);
        const bool nothing = v.Type() == com::VT_EMPTY ||
                             (v.Type() == com::VT_DISPATCH && v.Raw().pdispVal == nullptr);
        if (spec.Given == TExportGiven::egNever ||
            (spec.Given == TExportGiven::egNothing && !nothing))
            throw EOmError(std::string("The export does not support ") + spec.Name + ".");
        if (spec.Given != TExportGiven::egValue || spec.Allowed.empty()) continue;
        const std::int32_t value = (v.Type() & ~com::VT_BYREF) == com::VT_BOOL
                                       ? (v.AsBool() ? signature.TrueValue : 0)
                                       : v.AsInteger();
        if (std::find(spec.Allowed.begin(), spec.Allowed.end(), value) == spec.Allowed.end())
            throw EOmError(std::string("The export does not support this value of ") + spec.Name +
                           ".");
    }
    if (!args.Has(signature.Required)) throw EOmError("Argument not optional.");
    record.OutputFileName = args.Str(signature.FileName);
    if (record.OutputFileName.empty()) throw EOmError("The file name is empty.");
    return record;
}

TPdfInfo PdfInfoOf(const TPropertyStore& props) {
    const auto get = [&](std::int32_t i) {
        const auto it = props.BuiltIn.find(i);
        return it == props.BuiltIn.end() ? std::string() : it->second;
    };
    return {get(bipTitle), get(bipSubject), get(bipAuthor), get(bipKeywords)};
}

void TFileHold::Hold(const std::string& path) {
    Release();
    FFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

void TFileHold::Release() {
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
}

std::string ReadDocumentFile(const std::string& path) {
    try {
        return rtl::ReadFileBytes(path);
    } catch (const rtl::Exception& e) {
        throw EOmError(e.what());
    }
}

void WriteDocumentFile(const std::string& path, const std::string& bytes) {
    try {
        rtl::WriteFileAtomic(path, bytes, 0644);
    } catch (const rtl::Exception& e) {
        throw EOmError(e.what());
    }
}

bool FileIsReadOnly(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && (st.st_mode & 0222) == 0;
}

TPdfPage LinesPage(const std::vector<std::string>& top, const std::vector<std::string>& bottom) {
    TPdfPage page{595, 842, {}};
    const std::size_t n = std::min<std::size_t>(top.size(), PdfLinesPerPage);
    for (std::size_t i = 0; i < n; ++i)
        page.Texts.push_back({72, 61 + 14.0 * static_cast<double>(i), 11, top[i]});
    // The last footer line 40 pt above the bottom edge.
    for (std::size_t i = 0; i < bottom.size(); ++i)
        page.Texts.push_back(
            {72, 842 - 51 - 14.0 * static_cast<double>(bottom.size() - 1 - i), 11, bottom[i]});
    return page;
}

namespace {

template <class T>
std::optional<T> Next(std::deque<T>& queue) {
    if (queue.empty()) return std::nullopt;
    T answer = std::move(queue.front());
    queue.pop_front();
    return answer;
}

}  // namespace

TOfficeDriverBase::TOfficeDriverBase(com::IDispatch& app, TOfficeUi& ui) : FApp(&app), FUi(&ui) {
    ui.SaveAs = [this](const std::string&) { return Next(FSaveAs).value_or(std::nullopt); };
    ui.SaveChanges = [this](const std::string&) { return Next(FSaveChanges).value_or(2); };
    ui.FileDialog = [this](const std::string&) { return Next(FFileDialog).value_or(std::nullopt); };
}

TOfficeDriverBase::~TOfficeDriverBase() {
    *FUi = TOfficeUi();
    StopFailures();
}

void TOfficeDriverBase::FailMember(std::string className, std::string member, std::string text) {
    FFailures.emplace_back(std::move(className), std::move(member), std::move(text));
    SetCallHook([this](std::string_view c, std::string_view m) {
        for (const auto& [fc, fm, failure] : FFailures)
            if (SameName(fc, c) && SameName(fm, m)) throw EOmError(failure);
    });
}

void TOfficeDriverBase::StopFailures() {
    FFailures.clear();
    SetCallHook({});
}

}  // namespace om
