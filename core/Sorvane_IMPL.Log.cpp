// The per-user log and the desktop notifications that error lines and a few notices raise.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/DebugTrace.h"
#include "core/Sorvane_IMPL.h"
#include "platform/rtl/Cp1252.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Strings.h"
#include "platform/vcl/Dialogs.h"
#include "platform/win/KnownFolders.h"
#include "platform/win/Registry.h"
#include "platform/win/Resources.h"
#include "platform/win/Toasts.h"

namespace sorvane {

namespace {

// A log larger than this is started afresh before the next line.
constexpr std::int64_t LogSizeLimit = 204800;

// Writes the whole text to a file opened for appending; false when it could not.
bool AppendToFile(const std::string& path, const std::string& text) {
    // Linux keeps no share modes: a file that another program holds exclusively is the
    // stand-in's held file, and loses the line as it would on the desktop.
    if (rtl::FileHeldForTests(path)) return false;
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::size_t done = 0;
    bool ok = true;
    while (ok && done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    return ::close(fd) == 0 && ok;
}

enum class TIdentityState { NotTried, Failed, Registered };
TIdentityState IdentityState = TIdentityState::NotTried;

std::string NotificationIconPath() {
    return rtl::PathJoin(GetSpecialFolder(win::CSIDL_LOCAL_APPDATA), "Sorvane/Sorvane.png");
}

template <class I>
I& InterfaceOf(const std::shared_ptr<win::IInspectable>& object) {
    I* i = dynamic_cast<I*>(object.get());
    if (i == nullptr) throw win::EWinRTError(win::E_NOINTERFACE, "No such interface supported");
    return *i;
}

}  // namespace

std::string LogFilePath() { return rtl::PathJoin(GetSpecialFolder(win::CSIDL_APPDATA), "Sorvane.log"); }

void TAddInModule::WriteLogFile(const std::string& s) {
    try {
        const std::string path = LogFilePath();
        if (rtl::FileExists(path) && rtl::FileSize(path) > LogSizeLimit) rtl::TryDeleteFile(path);
        // One entry is one line: a line break inside the text would forge further entries.
        std::string text = s;
        for (char& c : text)
            if (c == '\r' || c == '\n') c = ' ';
        const rtl::TDateTime now = rtl::Now();
        const std::string line = rtl::DateToStr(now) + " " + rtl::TimeToStr(now) + " - " + text + "\r\n";
        AppendToFile(path, rtl::Utf8ToCp1252(line));
    } catch (...) {
        // A line that cannot be written is lost; logging never fails its caller.
    }
}

void TAddInModule::AddToLog(const std::string& s) {
    WriteLogFile(s);
    if (rtl::StartsText("ERROR", s)) Notify(0, "Sorvane", s);
}

std::string EscapeXml(const std::string& s) {
    std::string r = rtl::StringReplaceAll(s, "&", "&amp;");
    r = rtl::StringReplaceAll(r, "<", "&lt;");
    r = rtl::StringReplaceAll(r, ">", "&gt;");
    return rtl::StringReplaceAll(r, "\"", "&quot;");
}

std::shared_ptr<win::IInspectable> ActivateWinRTClass(const std::string& className, const rtl::TGUID& iid,
                                                      bool activateInstance) {
    return activateInstance ? win::RoActivateInstance(className) : win::RoGetActivationFactory(className, iid);
}

bool NotificationIdentity() {
    if (IdentityState != TIdentityState::NotTried) return IdentityState == TIdentityState::Registered;
    // Counted as failed from the start, so that a failure (or a call from inside) is final.
    IdentityState = TIdentityState::Failed;
    try {
        const std::string icon = NotificationIconPath();
        if (!rtl::FileExists(icon)) {
            const auto png = win::FindResource(win::GetModuleHandleOf(&IdentityState), "Sorvane");
            if (!png) throw rtl::Exception("The notification icon is missing from the library.");
            rtl::ForceDirectories(rtl::ExtractFileDir(icon));
            rtl::WriteFileAtomic(icon,
                                 std::string_view(reinterpret_cast<const char*>(png->data()), png->size()));
        }
        win::TRegistry reg;
        reg.SetRootKey(win::HKEY_CURRENT_USER);
        if (!reg.OpenKey(std::string("Software\\Classes\\") + NotificationIdentityKey, true))
            throw rtl::Exception("The notification identity cannot be registered.");
        if (reg.ReadString("DisplayName") != "Sorvane") reg.WriteString("DisplayName", "Sorvane");
        if (reg.ReadString("IconUri") != icon) reg.WriteString("IconUri", icon);
        IdentityState = TIdentityState::Registered;
    } catch (const std::exception&) {
        TraceMsg("Sorvane_IMPL.NotificationIdentity");
    }
    return IdentityState == TIdentityState::Registered;
}

void Notify(int important, const std::string& title, const std::string& text) {
    bool shown = false;
    if (NotificationIdentity()) {
        try {
            const std::string xml = "<toast><visual><binding template=\"ToastGeneric\"><text>" + EscapeXml(title) +
                                    "</text><text>" + EscapeXml(text) + "</text></binding></visual></toast>";
            const auto manager = ActivateWinRTClass("Windows.UI.Notifications.ToastNotificationManager",
                                                    win::IID_IToastNotificationManagerStatics, false);
            const auto notifier =
                InterfaceOf<win::IToastNotificationManagerStatics>(manager).CreateToastNotifierWithId(NotificationAppId);
            bool allowed = true;
            try {
                allowed = notifier->Setting() == win::NotificationSetting_Enabled;
            } catch (const std::exception&) {
                // A setting that cannot be read does not stop the notice.
            }
            if (allowed) {
                const auto document = ActivateWinRTClass("Windows.Data.Xml.Dom.XmlDocument", {}, true);
                win::TXmlDocument& content = InterfaceOf<win::TXmlDocument>(document);
                content.LoadXml(xml);
                const auto factory = ActivateWinRTClass("Windows.UI.Notifications.ToastNotification",
                                                        win::IID_IToastNotificationFactory, false);
                notifier->Show(*InterfaceOf<win::IToastNotificationFactory>(factory).CreateToastNotification(content));
                shown = true;
            } else if (AddInModule != nullptr) {
                AddInModule->AddToLog("WARNING - NOTIFICATIONS SWITCHED OFF FOR SORVANE - " + title);
            }
        } catch (const std::exception& e) {
            if (AddInModule != nullptr)
                AddInModule->AddToLog("WARNING - NOTIFICATION NOT SHOWN - " + title + " - " + rtl::ExceptionText(e));
        }
    }
    if (!shown && important == 1) vcl::MessageDlg(title + "\r\r" + text, vcl::mtWarning, {vcl::mbOK});
}

}  // namespace sorvane
