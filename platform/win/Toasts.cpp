#include "platform/win/Toasts.h"

#include <expat.h>

#include <cstdio>
#include <limits>

namespace win {

const rtl::TGUID IID_IToastNotificationManagerStatics = {
    0x50AC103F, 0xD235, 0x4598, {0xBB, 0xEF, 0x98, 0xFE, 0x4D, 0x1A, 0x3A, 0xD4}};
const rtl::TGUID IID_IToastNotificationFactory = {
    0x04124B20, 0x82C6, 0x4229, {0xB1, 0x09, 0xFD, 0x9E, 0xD4, 0x66, 0x2B, 0x53}};

namespace {

constexpr std::string_view ManagerClass = "Windows.UI.Notifications.ToastNotificationManager";
constexpr std::string_view ToastClass = "Windows.UI.Notifications.ToastNotification";
constexpr std::string_view XmlDocumentClass = "Windows.Data.Xml.Dom.XmlDocument";

class TToastFactory : public IToastNotificationFactory {
public:
    std::shared_ptr<TToastNotification> CreateToastNotification(const TXmlDocument& content) override {
        return std::make_shared<TToastNotification>(content.GetXml());
    }
};

}  // namespace

class TToastManagerStatics : public IToastNotificationManagerStatics {
public:
    std::shared_ptr<TToastNotifier> CreateToastNotifierWithId(const std::string& appUserModelId) override {
        if (appUserModelId.empty()) throw EWinRTError(E_INVALIDARG, "The parameter is incorrect.");
        bool fail = false;
        TToastRecorder::WithNewest([&](TToastRecorder& r) { fail = r.FFailNotifierCreation; });
        if (fail) throw EWinRTError(E_FAIL, "The notification platform is unavailable.");
        return std::make_shared<TToastNotifier>(appUserModelId);
    }
};

void TXmlDocument::LoadXml(std::string_view xml) {
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (parser == nullptr) throw EWinRTError(E_FAIL, "The XML parser could not be created.");
    const bool tooLong = xml.size() > static_cast<std::size_t>(std::numeric_limits<int>::max());
    const bool ok = !tooLong && XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), XML_TRUE) == XML_STATUS_OK;
    std::string fault;
    if (!ok) {
        char where[64];
        std::snprintf(where, sizeof where, " (line %lu, column %lu)",
                      static_cast<unsigned long>(XML_GetCurrentLineNumber(parser)),
                      static_cast<unsigned long>(XML_GetCurrentColumnNumber(parser)));
        const XML_LChar* text = tooLong ? "document too large" : XML_ErrorString(XML_GetErrorCode(parser));
        fault = std::string("The XML is not well-formed: ") + (text != nullptr ? text : "unknown error") + where;
    }
    XML_ParserFree(parser);
    if (!ok) throw EWinRTError(XML_E_NOT_WELL_FORMED, fault);
    FXml.assign(xml);
}

TNotificationSetting TToastNotifier::Setting() const {
    bool fail = false;
    TNotificationSetting setting = NotificationSetting_Enabled;
    TToastRecorder::WithNewest([&](TToastRecorder& r) {
        fail = r.FFailSettingRead;
        setting = r.FSetting;
    });
    if (fail) throw EWinRTError(E_FAIL, "The notification setting could not be read.");
    return setting;
}

namespace {
std::function<void(const std::string&, const std::string&)>& ToastListenerSlot() {
    static std::function<void(const std::string&, const std::string&)> listener;
    return listener;
}
std::function<void(const std::string&, const std::string&)> ToastListener() {
    return ToastListenerSlot();
}
}  // namespace

void SetToastListener(std::function<void(const std::string&, const std::string&)> listener) {
    ToastListenerSlot() = std::move(listener);
}

void TToastNotifier::Show(const TToastNotification& toast) {
    bool fail = false;
    TToastRecorder::WithNewest([&](TToastRecorder& r) {
        fail = r.FFailShow;
        if (!fail) r.FShown.push_back({FAppId, toast.Content()});
    });
    if (fail) throw EWinRTError(E_FAIL, "The notification could not be shown.");
    if (const auto listener = ToastListener()) {
        try {
            listener(FAppId, toast.Content());
        } catch (...) {
        }
    }
    if (DebugEchoEnabled()) {
        const std::string line = "[toast] " + FAppId + ": " + toast.Content() + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }
}

std::shared_ptr<IInspectable> RoActivateInstance(std::string_view className) {
    if (className == XmlDocumentClass) return std::make_shared<TXmlDocument>();
    throw EWinRTError(REGDB_E_CLASSNOTREG, "Class not registered: " + std::string(className));
}

std::shared_ptr<IInspectable> RoGetActivationFactory(std::string_view className, const rtl::TGUID& iid) {
    if (className == ManagerClass) {
        if (iid == IID_IToastNotificationManagerStatics) return std::make_shared<TToastManagerStatics>();
    } else if (className == ToastClass) {
        if (iid == IID_IToastNotificationFactory) return std::make_shared<TToastFactory>();
    } else {
        throw EWinRTError(REGDB_E_CLASSNOTREG, "Class not registered: " + std::string(className));
    }
    throw EWinRTError(E_NOINTERFACE, "No such interface supported: " + rtl::GuidToString(iid));
}

std::vector<TShownToast> TToastRecorder::Shown() const {
    std::lock_guard<std::mutex> lock(Mutex());
    return FShown;
}

void TToastRecorder::FailNotifierCreation(bool fail) {
    std::lock_guard<std::mutex> lock(Mutex());
    FFailNotifierCreation = fail;
}

void TToastRecorder::FailSettingRead(bool fail) {
    std::lock_guard<std::mutex> lock(Mutex());
    FFailSettingRead = fail;
}

void TToastRecorder::SetSetting(TNotificationSetting setting) {
    std::lock_guard<std::mutex> lock(Mutex());
    FSetting = setting;
}

void TToastRecorder::FailShow(bool fail) {
    std::lock_guard<std::mutex> lock(Mutex());
    FFailShow = fail;
}

}  // namespace win
