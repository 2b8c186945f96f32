#pragma once
// Desktop notifications (toasts), shaped like the runtime classes a program activates by
// name: "Windows.UI.Notifications.ToastNotificationManager" (whose statics make a
// notifier for an application user model id), "Windows.Data.Xml.Dom.XmlDocument" (the
// toast's content) and "Windows.UI.Notifications.ToastNotification".
//
// Linux offers no such service to us, so a notifier "shows" a toast by handing it to the
// newest TToastRecorder (tests) and by echoing it to standard error when SORVANE_DEBUG is
// set. The content is checked for well-formed XML as the real document class does.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Guid.h"
#include "platform/win/DebugOutput.h"

namespace win {

using HRESULT = std::int32_t;

constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
// The document class's answer to text that is not well-formed XML.
constexpr HRESULT XML_E_NOT_WELL_FORMED = static_cast<HRESULT>(0xC00CE556u);

// A runtime call failed; Code() is its HRESULT.
class EWinRTError : public rtl::Exception {
public:
    EWinRTError(HRESULT code, const std::string& message) : Exception(message), FCode(code) {}
    HRESULT Code() const { return FCode; }

private:
    HRESULT FCode;
};

// The base of every runtime object. What an object offers is found with dynamic_cast,
// as a program asks an object for an interface.
class IInspectable {
public:
    IInspectable() = default;
    IInspectable(const IInspectable&) = delete;
    IInspectable& operator=(const IInspectable&) = delete;
    virtual ~IInspectable() = default;
};

class TXmlDocument : public IInspectable {
public:
    // Takes the text as the document. Raises EWinRTError XML_E_NOT_WELL_FORMED, naming
    // the fault and its line and column, when it is not well-formed XML; the document
    // keeps what it had then.
    void LoadXml(std::string_view xml);
    const std::string& GetXml() const { return FXml; }

private:
    std::string FXml;
};

class TToastNotification : public IInspectable {
public:
    explicit TToastNotification(std::string content) : FContent(std::move(content)) {}
    const std::string& Content() const { return FContent; }

private:
    std::string FContent;
};

// Whether the user or a policy lets the application's toasts through.
enum TNotificationSetting {
    NotificationSetting_Enabled = 0,
    NotificationSetting_DisabledForApplication = 1,
    NotificationSetting_DisabledForUser = 2,
    NotificationSetting_DisabledByGroupPolicy = 3,
    NotificationSetting_DisabledByManifest = 4,
};

class TToastNotifier : public IInspectable {
public:
    explicit TToastNotifier(std::string appUserModelId) : FAppId(std::move(appUserModelId)) {}
    const std::string& AppUserModelId() const { return FAppId; }
    // Raises EWinRTError when the setting cannot be read.
    TNotificationSetting Setting() const;
    // Raises EWinRTError when the toast cannot be shown.
    void Show(const TToastNotification& toast);

private:
    std::string FAppId;
};

// The interfaces of the two activation factories.
class IToastNotificationManagerStatics : public IInspectable {
public:
    // Raises EWinRTError (E_INVALIDARG for an empty id) when no notifier can be made.
    virtual std::shared_ptr<TToastNotifier> CreateToastNotifierWithId(const std::string& appUserModelId) = 0;
};

class IToastNotificationFactory : public IInspectable {
public:
    virtual std::shared_ptr<TToastNotification> CreateToastNotification(const TXmlDocument& content) = 0;
};

extern const rtl::TGUID IID_IToastNotificationManagerStatics;  // {50AC103F-D235-4598-BBEF-98FE4D1A3AD4}
extern const rtl::TGUID IID_IToastNotificationFactory;         // {04124B20-82C6-4229-B109-FD9ED4662B53}

// A new instance of a runtime class. Raises EWinRTError REGDB_E_CLASSNOTREG for a class
// this desktop does not have (only the XML document class can be made this way).
std::shared_ptr<IInspectable> RoActivateInstance(std::string_view className);

// The activation factory of a runtime class for the interface iid. Raises EWinRTError
// REGDB_E_CLASSNOTREG for an unknown class and E_NOINTERFACE when the class's factory
// does not offer iid.
std::shared_ptr<IInspectable> RoGetActivationFactory(std::string_view className, const rtl::TGUID& iid);

// Told of every toast shown (its notifier's id and its XML), after the recorder: the
// forms layer prints them on a terminal. One listener; nullptr removes it.
void SetToastListener(std::function<void(const std::string& appUserModelId, const std::string& content)> listener);

struct TShownToast {
    std::string AppUserModelId;
    std::string Content;  // the toast's XML
};

// Tests: while it lives, shown toasts are collected here, and each step of showing one
// can be made to fail.
class TToastRecorder : public TRecorderChain<TToastRecorder> {
public:
    std::vector<TShownToast> Shown() const;
    void FailNotifierCreation(bool fail);
    void FailSettingRead(bool fail);
    void SetSetting(TNotificationSetting setting);
    void FailShow(bool fail);

private:
    friend class TToastNotifier;
    friend class TToastManagerStatics;
    std::vector<TShownToast> FShown;
    bool FFailNotifierCreation = false;
    bool FFailSettingRead = false;
    TNotificationSetting FSetting = NotificationSetting_Enabled;
    bool FFailShow = false;
};

}  // namespace win
