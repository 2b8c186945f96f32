/*
 * Answers window and automation queries about a running shell process from the JSON file that
 * describes it, and passes commands to it over a channel. RunningShell is the way in: the window
 * queries, the automation collection and SendShellCommand call it afresh, so the file's content is
 * not cached between calls. The automation objects lead from Shell.Application through Windows and
 * Item to a window, and from a folder window on through Document, Folder and Self to its path;
 * OleGet and OleCall walk them by name. A separate cleaner object answers the thumbnail cache
 * interface by recording the calls it gets.
 */
#include "platform/shellapi/ShellWindows.h"

#include <limits.h>
#include <unistd.h>

#include <memory>

#include "platform/rtl/Files.h"
#include "platform/rtl/Json.h"
#include "platform/rtl/Numbers.h"
#include "platform/rtl/Strings.h"
#include "platform/rtl/TempFiles.h"
#include "platform/win/AgentChannel.h"
#include "platform/win/CallRecorder.h"

namespace shellapi {

using com::BSTR;
using com::DISPID;
using com::DISPPARAMS;
using com::EXCEPINFO;
using com::HRESULT;
using com::IDispatch;
using com::IID;
using com::LCID;
using com::LPOLESTR;
using com::TComPtr;
using com::TVariant;
using com::VARIANT;

namespace {

// How long a command may take the shell to answer.
constexpr std::int64_t CommandTimeoutMs = 5000;

// ---- the published file ------------------------------------------------------------

std::unique_ptr<rtl::TJSONValue> Number(std::int64_t v) {
    return std::make_unique<rtl::TJSONNumber>(v);
}

std::unique_ptr<rtl::TJSONValue> Text(const std::string& s) {
    return std::make_unique<rtl::TJSONString>(s);
}

// Lays a placement out as ten numbers in the order that PlacementOf reads back. The published file
// and the SetPlacement command both use this order, so a change here alters both formats at once.
std::vector<std::int64_t> PlacementFields(const WINDOWPLACEMENT& p) {
    return {p.flags,
            p.showCmd,
            p.ptMinPosition.x,
            p.ptMinPosition.y,
            p.ptMaxPosition.x,
            p.ptMaxPosition.y,
            p.rcNormalPosition.left,
            p.rcNormalPosition.top,
            p.rcNormalPosition.right,
            p.rcNormalPosition.bottom};
}

std::optional<WINDOWPLACEMENT> PlacementOf(const std::vector<std::int64_t>& f) {
    if (f.size() != 10) return std::nullopt;
    for (std::size_t i = 0; i < f.size(); ++i) {
        // The first two fields are unsigned and the coordinates signed, so the ranges differ:
        // 4294967295 passes as showCmd but not as a coordinate, and -1 the other way round.
        // Checking before the casts keeps an outlying number from wrapping into a valid-looking
        // one.
        const std::int64_t lo = i < 2 ? 0 : INT32_MIN;
        const std::int64_t hi = i < 2 ? UINT32_MAX : INT32_MAX;
        if (f[i] < lo || f[i] > hi) return std::nullopt;
    }
    WINDOWPLACEMENT p;
    p.flags = static_cast<std::uint32_t>(f[0]);
    p.showCmd = static_cast<std::uint32_t>(f[1]);
    p.ptMinPosition = {static_cast<std::int32_t>(f[2]), static_cast<std::int32_t>(f[3])};
    p.ptMaxPosition = {static_cast<std::int32_t>(f[4]), static_cast<std::int32_t>(f[5])};
    p.rcNormalPosition = {static_cast<std::int32_t>(f[6]), static_cast<std::int32_t>(f[7]),
                          static_cast<std::int32_t>(f[8]), static_cast<std::int32_t>(f[9])};
    return p;
}

std::optional<std::int64_t> IntMember(const rtl::TJSONObject& o, std::string_view name) {
    const rtl::TJSONValue* v = o.Get(name);
    if (!v || !v->IsNumber()) return std::nullopt;
    return static_cast<const rtl::TJSONNumber*>(v)->AsInt64();
}

std::optional<std::string> TextMember(const rtl::TJSONObject& o, std::string_view name) {
    const rtl::TJSONValue* v = o.Get(name);
    if (!v || !v->IsString()) return std::nullopt;
    return static_cast<const rtl::TJSONString*>(v)->Text();
}

std::string ReadExeLink(std::uint32_t pid) {
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
    // readlink adds no terminating zero and cuts a long target without an error, so a result that
    // fills the whole buffer may be incomplete and is refused. Failure gives an empty text.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return {};
    return std::string(buf, static_cast<std::size_t>(n));
}

// The result points into shell.Windows, so the caller must keep the shell alive while using it.
// Handle 0 means no window and matches nothing.
const TPublishedWindow* WindowOf(const TPublishedShell& shell, HWND window) {
    for (const TPublishedWindow& w : shell.Windows)
        if (w.Handle == window && window != 0) return &w;
    return nullptr;
}

// ---- automation objects ------------------------------------------------------------

// A dispatch object whose members are named by a fixed list (DISPID = index + 1).
class TNamedDispatch : public com::TDispatchObject<IDispatch> {
  public:
    HRESULT GetIDsOfNames(const IID&, LPOLESTR* names, std::uint32_t count, LCID,
                          DISPID* ids) override {
        if (names == nullptr || ids == nullptr || count == 0) return com::E_INVALIDARG;
        // Only the first name is a member; further names would be its parameters' names, which
        // these objects do not know. They keep DISPID_UNKNOWN, and the call reports
        // DISP_E_UNKNOWNNAME even when ids[0] was found.
        for (std::uint32_t i = 0; i < count; ++i) ids[i] = com::DISPID_UNKNOWN;
        const std::string wanted = com::BStrToString(names[0]);
        const std::vector<const char*> members = Members();
        for (std::size_t i = 0; i < members.size(); ++i)
            if (rtl::SameTextAscii(wanted, members[i])) {
                ids[0] = static_cast<DISPID>(i + 1);
                return count == 1 ? com::S_OK : com::DISP_E_UNKNOWNNAME;
            }
        return com::DISP_E_UNKNOWNNAME;
    }

    // Turns the id back into the listed name, so Call gets the exact spelling from Members
    // whatever case the caller used. The kind of call is ignored: reading Quit as a property sends
    // the command just as calling it does. A null result pointer is allowed.
    HRESULT Invoke(DISPID id, const IID&, LCID, std::uint16_t, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO*, std::uint32_t*) override {
        const std::vector<const char*> members = Members();
        if (id < 1 || static_cast<std::size_t>(id) > members.size())
            return com::DISP_E_MEMBERNOTFOUND;
        TVariant answer;
        const HRESULT hr = Call(members[static_cast<std::size_t>(id - 1)], params, answer);
        if (com::SUCCEEDED(hr) && result) com::VariantCopy(result, &answer.Raw());
        return hr;
    }

  protected:
    // The order matters, as the position gives the DISPID: HWND, second in TShellWindow's list, is
    // 2. Inserting a name shifts the ids after it.
    virtual std::vector<const char*> Members() const = 0;
    virtual HRESULT Call(std::string_view member, DISPPARAMS* params, TVariant& result) = 0;
};

TVariant DispatchValue(const TComPtr<IDispatch>& object) {
    return TVariant(object.get());
}

// Document.Folder.Self.Path of a folder window.
class TFolderItem : public TNamedDispatch {
  public:
    explicit TFolderItem(std::string path) : FPath(std::move(path)) {}

  protected:
    std::vector<const char*> Members() const override { return {"Path"}; }
    HRESULT Call(std::string_view, DISPPARAMS*, TVariant& result) override {
        result = TVariant(FPath);
        return com::S_OK;
    }

  private:
    std::string FPath;
};

class TFolder : public TNamedDispatch {
  public:
    explicit TFolder(std::string path) : FPath(std::move(path)) {}

  protected:
    std::vector<const char*> Members() const override { return {"Self"}; }
    HRESULT Call(std::string_view, DISPPARAMS*, TVariant& result) override {
        result = DispatchValue(com::MakeComObject<TFolderItem>(FPath));
        return com::S_OK;
    }

  private:
    std::string FPath;
};

class TFolderView : public TNamedDispatch {
  public:
    explicit TFolderView(std::string path) : FPath(std::move(path)) {}

  protected:
    std::vector<const char*> Members() const override { return {"Folder"}; }
    HRESULT Call(std::string_view, DISPPARAMS*, TVariant& result) override {
        result = DispatchValue(com::MakeComObject<TFolder>(FPath));
        return com::S_OK;
    }

  private:
    std::string FPath;
};

// A browser's page: no folder behind it.
class TPageDocument : public com::TDispatchObject<IDispatch> {};

// Keeps the window as it was published when Item made this object. FullName, HWND and Document are
// answered from that copy, even if the window has closed since; only Refresh and Quit reach the
// shell.
class TShellWindow : public TNamedDispatch {
  public:
    explicit TShellWindow(TPublishedWindow window) : FWindow(std::move(window)) {}

  protected:
    std::vector<const char*> Members() const override {
        return {"FullName", "HWND", "Document", "Refresh", "Quit"};
    }
    HRESULT Call(std::string_view member, DISPPARAMS*, TVariant& result) override {
        if (member == "FullName") {
            result = TVariant(FWindow.FullName);
        } else if (member == "HWND") {
            result = TVariant(static_cast<std::int32_t>(FWindow.Handle));
        } else if (member == "Document") {
            if (FWindow.ClassName == FolderWindowClass)
                result = DispatchValue(com::MakeComObject<TFolderView>(FWindow.Path));
            else
                result = DispatchValue(com::MakeComObject<TPageDocument>());
        } else {
            // Refresh and Quit are the only names left here, because Invoke passes on nothing
            // outside Members. A member added to the list needs its own branch above, or it would
            // be sent as Quit.
            const std::string command = member == "Refresh" ? "Refresh" : "Quit";
            // A window that has gone or refuses fails the call, as a disconnected
            // window does.
            if (!SendShellCommand({command, std::to_string(FWindow.Handle)})) return com::E_FAIL;
        }
        return com::S_OK;
    }

  private:
    TPublishedWindow FWindow;
};

// Windows of other classes are left out of the collection, so a position in Item can differ from
// the position in the published file.
bool IsShellWindow(const TPublishedWindow& w) {
    return w.ClassName == FolderWindowClass || w.ClassName == BrowserWindowClass;
}

// The collection is read afresh at every call, as the shell's own collection follows
// the windows as they come and go.
class TShellWindows : public TNamedDispatch {
  protected:
    std::vector<const char*> Members() const override { return {"Count", "Item"}; }
    HRESULT Call(std::string_view member, DISPPARAMS* params, TVariant& result) override {
        std::vector<TPublishedWindow> windows;
        // Without a running shell the list stays empty: Count gives 0 and Item refuses any index.
        // As the list is rebuilt for each call, a window may close between Count and Item, and a
        // loop has to be ready for E_INVALIDARG or a shifted window.
        if (const std::optional<TPublishedShell> shell = RunningShell())
            for (const TPublishedWindow& w : shell->Windows)
                if (IsShellWindow(w)) windows.push_back(w);
        if (member == "Count") {
            result = TVariant(static_cast<std::int32_t>(windows.size()));
            return com::S_OK;
        }
        const VARIANT* arg = params ? com::ArgInCallOrder(*params, 0) : nullptr;
        if (!arg) return com::DISP_E_BADPARAMCOUNT;
        std::int32_t index = 0;
        try {
            // VariantCopyInd follows a by-reference argument to its value, so a caller may pass a
            // variable as well as a constant. A value that cannot be converted raises, which
            // becomes DISP_E_TYPEMISMATCH.
            TVariant copy;
            com::VariantCopyInd(copy.put(), arg);
            index = copy.AsInteger();
        } catch (const com::EVariantError&) {
            return com::DISP_E_TYPEMISMATCH;
        }
        // Positions count from 0: with two windows 0 and 1 are valid and 2 is refused.
        if (index < 0 || static_cast<std::size_t>(index) >= windows.size())
            return com::E_INVALIDARG;
        result = DispatchValue(
            com::MakeComObject<TShellWindow>(windows[static_cast<std::size_t>(index)]));
        return com::S_OK;
    }
};

class TShellApplication : public TNamedDispatch {
  protected:
    std::vector<const char*> Members() const override { return {"Windows"}; }
    HRESULT Call(std::string_view, DISPPARAMS*, TVariant& result) override {
        result = DispatchValue(com::MakeComObject<TShellWindows>());
        return com::S_OK;
    }
};

// ---- the thumbnail cleaner ---------------------------------------------------------

class TThumbnailCleaner : public com::TComInterfaces<IEmptyVolumeCache> {
  public:
    // The object's own initialisation after construction shares the name.
    using com::TComObject::Initialize;
    HRESULT Initialize(std::uintptr_t registryKey, const com::OLECHAR* volume, BSTR* displayName,
                       BSTR* description, std::uint32_t* flags) override {
        win::RecordCall("EmptyVolumeCache.Initialize",
                        {std::to_string(registryKey),
                         volume ? rtl::Utf16ToUtf8(std::u16string_view(volume)) : std::string()});
        // The texts are new BSTRs that pass to the caller, who frees them. Outputs the caller
        // leaves null are skipped.
        if (displayName) *displayName = com::AllocBStr("Thumbnails");
        if (description) *description = com::AllocBStr("Thumbnails kept to show folders faster");
        if (flags) *flags = 0;
        return com::S_OK;
    }
    HRESULT GetSpaceUsed(std::uint64_t* spaceUsed, com::IUnknown*) override {
        win::RecordCall("EmptyVolumeCache.GetSpaceUsed", {});
        // Reports nothing to free, in line with Purge, which records the request and deletes
        // nothing.
        if (spaceUsed) *spaceUsed = 0;
        return com::S_OK;
    }
    HRESULT Purge(std::uint64_t spaceToFree, com::IUnknown*) override {
        win::RecordCall("EmptyVolumeCache.Purge", {std::to_string(spaceToFree)});
        return com::S_OK;
    }
    HRESULT Deactivate(std::uint32_t* flags) override {
        win::RecordCall("EmptyVolumeCache.Deactivate", {});
        if (flags) *flags = 0;
        return com::S_OK;
    }
};

}  // namespace

// ---- the published shell -----------------------------------------------------------

std::string ShellWindowsFile() {
    return rtl::PathJoin(rtl::PrivateTempFolder(), "ShellWindows.json");
}

// The member names and number order here must match ParsePublishedShell, which refuses the whole
// text when one is missing. Each child is built first and then moved into its parent, so it must
// not be touched after Add.
std::string FormatPublishedShell(const TPublishedShell& shell) {
    rtl::TJSONObject root;
    root.Add("pid", Number(shell.ProcessId));
    root.Add("image", Text(shell.ImagePath));
    auto windows = std::make_unique<rtl::TJSONArray>();
    for (const TPublishedWindow& w : shell.Windows) {
        auto o = std::make_unique<rtl::TJSONObject>();
        o->Add("hwnd", Number(static_cast<std::int64_t>(w.Handle)));
        o->Add("class", Text(w.ClassName));
        o->Add("fullName", Text(w.FullName));
        o->Add("path", Text(w.Path));
        auto placement = std::make_unique<rtl::TJSONArray>();
        for (std::int64_t v : PlacementFields(w.Placement)) placement->Add(Number(v));
        o->Add("placement", std::move(placement));
        windows->Add(std::move(o));
    }
    root.Add("windows", std::move(windows));
    return root.ToJSON();
}

// Accepts all or nothing: one bad window makes the whole text invalid, so callers do not see a
// partial list. An empty windows array is valid, and members it does not know are passed over.
std::optional<TPublishedShell> ParsePublishedShell(std::string_view text) {
    const std::unique_ptr<rtl::TJSONValue> value = rtl::ParseJSONValue(text);
    if (!value || !value->IsObject()) return std::nullopt;
    const rtl::TJSONObject& root = *value->AsObject();
    TPublishedShell shell;
    const auto pid = IntMember(root, "pid");
    const auto image = TextMember(root, "image");
    const rtl::TJSONValue* windows = root.Get("windows");
    if (!pid || *pid <= 0 || *pid > INT32_MAX || !image || !windows || !windows->IsArray())
        return std::nullopt;
    shell.ProcessId = static_cast<std::uint32_t>(*pid);
    shell.ImagePath = *image;
    const rtl::TJSONArray& list = *windows->AsArray();
    for (int i = 0; i < list.Count(); ++i) {
        const rtl::TJSONObject* o = list.Items(i)->AsObject();
        if (!o) return std::nullopt;
        TPublishedWindow w;
        const auto hwnd = IntMember(*o, "hwnd");
        const auto cls = TextMember(*o, "class");
        const auto fullName = TextMember(*o, "fullName");
        const auto path = TextMember(*o, "path");
        const rtl::TJSONValue* placement = o->Get("placement");
        if (!hwnd || *hwnd <= 0 || *hwnd > INT32_MAX || !cls || !fullName || !path || !placement ||
            !placement->IsArray())
            return std::nullopt;
        std::vector<std::int64_t> fields;
        const rtl::TJSONArray& p = *placement->AsArray();
        for (int k = 0; k < p.Count(); ++k) {
            const rtl::TJSONValue* f = p.Items(k);
            const auto n =
                f->IsNumber() ? static_cast<const rtl::TJSONNumber*>(f)->AsInt64() : std::nullopt;
            if (!n) return std::nullopt;
            fields.push_back(*n);
        }
        const std::optional<WINDOWPLACEMENT> wp = PlacementOf(fields);
        if (!wp) return std::nullopt;
        w.Handle = static_cast<HWND>(*hwnd);
        w.ClassName = *cls;
        w.FullName = *fullName;
        w.Path = *path;
        w.Placement = *wp;
        shell.Windows.push_back(std::move(w));
    }
    return shell;
}

// A missing or unreadable file, malformed text and a process whose image differs from the
// published one all give nullopt, so callers treat them alike as no shell.
std::optional<TPublishedShell> RunningShell() {
    std::string text;
    try {
        text = rtl::ReadFileBytes(ShellWindowsFile());
    } catch (const rtl::Exception&) {
        return std::nullopt;
    }
    std::optional<TPublishedShell> shell = ParsePublishedShell(text);
    // A shell that died leaves its file behind; its process id may since have gone to
    // another program.
    if (!shell || ReadExeLink(shell->ProcessId) != shell->ImagePath) return std::nullopt;
    return shell;
}

// Joins the lines with newlines into one request, the command first: {"Quit", "77"} goes out as
// Quit, newline, 77. Nothing is escaped, so a line must not contain a newline. True means the
// shell answered with 1; no shell, no answer and another result all give false.
bool SendShellCommand(const std::vector<std::string>& lines) {
    if (!RunningShell()) return false;
    std::string request;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) request += '\n';
        request += lines[i];
    }
    const win::TAgentAnswer answer =
        win::AgentChannel().Send(ShellChannelName, rtl::Utf8ToUtf16(request), CommandTimeoutMs);
    return answer.Status == win::TAgentSendStatus::asAnswered && answer.Result == 1;
}

// ---- windows -----------------------------------------------------------------------

HWND FindWindow(std::string_view className) {
    if (const std::optional<TPublishedShell> shell = RunningShell())
        for (const TPublishedWindow& w : shell->Windows)
            if (w.ClassName == className) return w.Handle;
    return 0;
}

HWND GetShellWindow() {
    return FindWindow(DesktopWindowClass);
}

// The published windows are all taken to belong to the one shell process, so its id answers for
// any of them. Unlike the Windows function of this name, it returns the process id, not the thread
// id; 0 means no such window.
std::uint32_t GetWindowThreadProcessId(HWND window) {
    const std::optional<TPublishedShell> shell = RunningShell();
    return shell && WindowOf(*shell, window) ? shell->ProcessId : 0;
}

bool GetWindowPlacement(HWND window, WINDOWPLACEMENT& placement) {
    const std::optional<TPublishedShell> shell = RunningShell();
    // w points into shell, which must stay in scope until the copy below; placement is left
    // untouched on failure.
    const TPublishedWindow* w = shell ? WindowOf(*shell, window) : nullptr;
    if (!w) return false;
    placement = w->Placement;
    return true;
}

// Sends twelve lines: the command, the handle and the ten placement numbers. Handle 0 is refused
// without contacting the shell. The published file is not changed here, so GetWindowPlacement
// gives the new values only once that file holds them.
bool SetWindowPlacement(HWND window, const WINDOWPLACEMENT& placement) {
    std::vector<std::string> lines{"SetPlacement", std::to_string(window)};
    for (std::int64_t v : PlacementFields(placement)) lines.push_back(std::to_string(v));
    return window != 0 && SendShellCommand(lines);
}

// ---- automation --------------------------------------------------------------------

HRESULT CoInitializeEx(void*, std::uint32_t coInit) {
    // Only the call is recorded. S_OK comes back each time, where the Windows function gives
    // S_FALSE on a thread already initialised.
    win::RecordCall("CoInitializeEx", {std::to_string(coInit)});
    return com::S_OK;
}

void CoUninitialize() {
    win::RecordCall("CoUninitialize", {});
}

TComPtr<IDispatch> CreateOleObject(std::string_view className) {
    if (!rtl::SameTextAscii(className, "Shell.Application"))
        throw com::EOleSysError("Invalid class string", CO_E_CLASSSTRING);
    return com::MakeComObject<TShellApplication>();
}

// Resolves the name to an id, then invokes it, as late-bound automation does. Failures surface as
// exceptions: a null object or an unknown name gets its own message, a failed Invoke goes through
// OleCheck. A member without a value, such as Refresh, gives an empty variant.
TVariant DispatchInvoke(IDispatch* object, std::string_view name, std::uint16_t flags,
                        std::vector<TVariant> args) {
    if (object == nullptr) throw com::EOleSysError("Variant is not an object", com::E_POINTER);
    com::TBStr text(name);
    LPOLESTR names[] = {text.get()};
    DISPID id = com::DISPID_UNKNOWN;
    HRESULT hr = object->GetIDsOfNames(com::IID_NULL, names, 1, 0, &id);
    if (com::FAILED(hr))
        throw com::EOleSysError(
            "Method '" + std::string(name) + "' not supported by automation object", hr);
    // Takes over the arguments and must live until Invoke returns, since the callee reads them
    // through the pointer.
    com::TDispParams params(std::move(args));
    TVariant result;
    hr = object->Invoke(id, com::IID_NULL, 0, flags, params.get(), result.put(), nullptr, nullptr);
    com::OleCheck(hr);
    return result;
}

// Passes both kinds in one call so that a server may implement the member as a property or as a
// method, which suits Item with its argument. The dispatch pointer taken here lasts until
// DispatchInvoke returns, because temporaries live to the end of the full expression.
TVariant OleGet(const TVariant& object, std::string_view name, std::vector<TVariant> args) {
    return DispatchInvoke(object.AsDispatch().get(), name,
                          com::DISPATCH_PROPERTYGET | com::DISPATCH_METHOD, std::move(args));
}

TVariant OleCall(const TVariant& object, std::string_view name, std::vector<TVariant> args) {
    return DispatchInvoke(object.AsDispatch().get(), name, com::DISPATCH_METHOD, std::move(args));
}

// QueryInterface takes the caller's own reference. The local pointer releases its one on return,
// so a refused iid leaves no object behind.
HRESULT CreateThumbnailCacheCleaner(const IID& iid, void** object) {
    TComPtr<TThumbnailCleaner> cleaner = com::MakeComObject<TThumbnailCleaner>();
    return cleaner->QueryInterface(iid, object);
}

}  // namespace shellapi
