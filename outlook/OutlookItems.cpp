/*
 * Reads and changes Outlook items through late-bound automation calls, with the item's kind tested
 * first wherever its accessor, user properties, attachments or marking are wanted. Those getters
 * hand back an empty reference for other kinds, and their callers turn that into an empty string,
 * false or no action. A marking is looked up from the most direct source to the weakest: named
 * properties, raw transport headers, user property, then body text, and the first non-empty text
 * is checked against the known levels. The setters leave the item unsaved, so a change that must
 * outlive the open item needs SaveItem afterwards.
 */
#include "outlook/OutlookItems.h"

#include <array>

#include "core/DebugTrace.h"
#include "core/JsonUtils.h"
#include "core/MarkingRules.h"
#include "core/Sorvane_IMPL.h"
#include "outlook/OutlookBanner.h"
#include "platform/com/LateBound.h"
#include "platform/om/outlook/OutlookTypeLib.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Strings.h"

namespace sorvane {

namespace {

using com::TVariant;

// A schema name is this prefix, one of the two set identifiers below, a slash and the property
// name, joined without escaping.
constexpr std::string_view StringNamespace = "http://schemas.microsoft.com/mapi/string/";
constexpr std::string_view InternetHeadersSet = "{00020386-0000-0000-C000-000000000046}";
constexpr std::string_view PublicStringsSet = "{00020329-0000-0000-C000-000000000046}";

constexpr std::int32_t olText = 1;
constexpr std::int32_t olByValue = 1;
constexpr std::int32_t MSGFLAG_UNSENT = 0x8;
constexpr std::int32_t olMeetingReceived = 3;
constexpr std::int32_t olMeetingReceivedAndCanceled = 7;
constexpr std::int32_t PrintFlag = 0x4;
constexpr com::DISPID UserPropertyFlagsDispId = 0x6B;
constexpr com::LCID DefaultLocale = 0x400;

// These names lack the "X-Sorvane" beginning that RemoveInternalProperties looks for. A new
// working property without that beginning has to be added here, or it stays on the item.
constexpr std::array<std::string_view, 5> OtherInternalProperties = {
    MarkingIdProperty, CertImportRefusedProperty, KelvaroProperty, KelvaroModeProperty,
    KelvaroPinProperty};

template <class I>
bool Answers(com::IDispatch* item) {
    return static_cast<bool>(com::QueryInterfaceOf<I>(item));
}

void Log(const std::string& text) {
    if (AddInModule) AddInModule->AddToLog(text);
}

// A property read that may fail; '' then.
std::string TryGetText(com::IDispatch* accessor, std::string_view schema) {
    // GetProperty raises when the item lacks the property, so absence is an ordinary result here
    // and callers cannot tell it from an empty value or a real failure.
    try {
        return com::DispCall(accessor, "GetProperty", {TVariant(schema)}).AsString();
    } catch (const std::exception&) {
        return {};
    }
}

// True as second argument searches the custom properties, so a built-in field of the same name is
// not returned. The reference is empty when there is no match.
TDispatchRef FindUserProperty(com::IDispatch* userProperties, std::string_view name) {
    return com::DispCall(userProperties, "Find", {TVariant(name), TVariant(true)}).AsDispatch();
}

}  // namespace

std::string InternetHeaderSchemaName(std::string_view name) {
    return std::string(StringNamespace) + std::string(InternetHeadersSet) + "/" + std::string(name);
}

std::string PublicStringSchemaName(std::string_view name) {
    return std::string(StringNamespace) + std::string(PublicStringsSet) + "/" + std::string(name);
}

bool IsMailItem(com::IDispatch* item) {
    return Answers<om::outlook::IOlMailItem>(item);
}
bool IsAppointmentItem(com::IDispatch* item) {
    return Answers<om::outlook::IOlAppointmentItem>(item);
}
bool IsMeetingItem(com::IDispatch* item) {
    return Answers<om::outlook::IOlMeetingItem>(item);
}
bool IsMarkableKind(com::IDispatch* item) {
    return IsMailItem(item) || IsAppointmentItem(item) || IsMeetingItem(item);
}

// The kind test comes before the late-bound read, so an object of another kind yields an empty
// reference instead of an automation error. Callers must check the reference before using it.
TDispatchRef ItemPropertyAccessor(com::IDispatch* item) {
    if (!IsMarkableKind(item)) return {};
    return com::DispGetObject(item, "PropertyAccessor");
}

TDispatchRef ItemUserProperties(com::IDispatch* item) {
    if (!IsMarkableKind(item)) return {};
    return com::DispGetObject(item, "UserProperties");
}

TDispatchRef ItemAttachments(com::IDispatch* item) {
    if (!IsMarkableKind(item)) return {};
    return com::DispGetObject(item, "Attachments");
}

void SaveItem(com::IDispatch* item) {
    if (IsMarkableKind(item)) com::DispCall(item, "Save");
}

TDispatchRef MarkableItem(com::IDispatch* item) {
    return IsMarkableKind(item) ? TDispatchRef(item) : TDispatchRef();
}

TDispatchRef CurrentItem(com::IDispatch* app) {
    try {
        if (app == nullptr) return {};
        const TDispatchRef inspector = com::DispCall(app, "ActiveInspector").AsDispatch();
        if (!inspector) return {};
        // The temporary reference from AsDispatch lives until the end of this statement, so the
        // raw pointer stays valid while MarkableItem tests it and builds the result.
        return MarkableItem(com::DispGet(inspector.get(), "CurrentItem").AsDispatch().get());
    } catch (const std::exception&) {
        TraceMsg("OutlookItems.CurrentItem");
        return {};
    }
}

// No kind test is made here or in SetItemSubject; a failed read or write raises to the caller.
std::string GetItemSubject(com::IDispatch* item) {
    return com::DispGet(item, "Subject").AsString();
}

void SetItemSubject(com::IDispatch* item, const std::string& text) {
    com::DispPut(item, "Subject", TVariant(text));
}

// Automation errors raise, except a failed read of the message flags, which switches to the
// EntryID test.
bool IsUnsentItem(com::IDispatch* item) {
    if (item == nullptr) return false;
    if (IsAppointmentItem(item)) {
        // Appointments are judged by meeting status and not by message flags. Status 3 or 7 gives
        // false before EntryID is read; otherwise an item that was never saved, and so has no
        // EntryID, counts as being composed.
        const std::int32_t status = com::DispGet(item, "MeetingStatus").AsInteger();
        return status != olMeetingReceived && status != olMeetingReceivedAndCanceled &&
               com::DispGet(item, "EntryID").AsString().empty();
    }
    const TDispatchRef accessor = ItemPropertyAccessor(item);
    if (!accessor) return false;
    std::int32_t flags = 0;
    try {
        flags = com::DispCall(accessor.get(), "GetProperty", {TVariant(PR_MESSAGE_FLAGS_Schema)})
                    .AsInteger();
    } catch (const std::exception&) {
        // An item without readable flags counts as unsent until it is first saved and gets an
        // EntryID. This read stands outside the try block, so its own failure raises.
        return com::DispGet(item, "EntryID").AsString().empty();
    }
    // Flags 0x9 give 0x8 and so true; flags 0x1 give 0 and so false.
    return (flags & MSGFLAG_UNSENT) != 0;
}

bool IsFileAttachment(com::IDispatch* attachment) {
    try {
        if (com::DispGet(attachment, "Type").AsInteger() != olByValue) return false;
        if (com::DispGet(attachment, "FileName").AsString().empty()) return false;
        const TDispatchRef accessor = com::DispGetObject(attachment, "PropertyAccessor");
        // The inner try keeps a missing hidden flag from reaching the outer handler, which would
        // reject an ordinary file.
        try {
            if (com::DispCall(accessor.get(), "GetProperty",
                              {TVariant(PR_ATTACHMENT_HIDDEN_Schema)})
                    .AsBool())
                return false;
        } catch (const std::exception&) {
            // Not set: not hidden.
        }
        // TryGetText turns a missing content id into an empty string, which is what marks the
        // attachment as a file and not as a picture placed in the body.
        return TryGetText(accessor.get(), PR_ATTACH_CONTENT_ID_Schema).empty();
    } catch (const std::exception&) {
        return false;
    }
}

bool HasProtectedAttachment(com::IDispatch* item) {
    const TDispatchRef attachments = ItemAttachments(item);
    if (!attachments) return false;
    const std::int32_t count = com::DispGet(attachments.get(), "Count").AsInteger();
    // Outlook collections count from 1, so the loop includes the count itself.
    for (std::int32_t i = 1; i <= count; ++i) {
        const TDispatchRef att =
            com::DispCall(attachments.get(), "Item", {TVariant(i)}).AsDispatch();
        // Just the last extension counts: "root.crt.tdf" gives ".tdf", so a signed certificate is
        // also reported as protected. A failed read of a name raises and ends the search.
        const std::string ext = rtl::ExtractFileExt(com::DispGet(att.get(), "FileName").AsString());
        if (rtl::SameText(ext, ".tdf") || rtl::SameText(ext, ".vrq")) return true;
    }
    return false;
}

bool IsSignedCertificateName(const std::string& fileName) {
    return rtl::EndsText(".crt.tdf", fileName);
}

bool IsCertificateAttachmentName(const std::string& fileName) {
    // The double ending needs its own test, because the last extension of "root.crt.tdf" is
    // ".tdf", which is not in the list below.
    if (IsSignedCertificateName(fileName)) return true;
    const std::string ext = rtl::LowerCase(rtl::ExtractFileExt(fileName));
    return ext == ".public" || ext == ".crt" || ext == ".cer" || ext == ".pem";
}

// Works on the name alone and converts no content. "root.crt.tdf" loses its last extension and
// becomes "root.crt", where the general rule would give "root.crt.crt"; "root.pem" also becomes
// "root.crt".
std::string CertificateTargetName(const std::string& fileName) {
    if (IsSignedCertificateName(fileName)) return rtl::ChangeFileExt(fileName, "");
    return rtl::ChangeFileExt(fileName, ".crt");
}

std::string GetItemProperty(com::IDispatch* item, std::string_view name) {
    const TDispatchRef props = ItemUserProperties(item);
    if (!props) return {};
    const TDispatchRef prop = FindUserProperty(props.get(), name);
    if (!prop) return {};
    return com::DispGet(prop.get(), "Value").AsString();
}

// An item of another kind is left alone without an error or a log line. The print flag is cleared
// on every set, also for a property that already existed, and a failure there leaves the new value
// in place.
void SetItemProperty(com::IDispatch* item, std::string_view name, const std::string& value) {
    const TDispatchRef props = ItemUserProperties(item);
    if (!props) return;
    TDispatchRef prop = FindUserProperty(props.get(), name);
    if (!prop)
        prop =
            com::DispCall(props.get(), "Add", {TVariant(name), TVariant(olText), TVariant(false)})
                .AsDispatch();
    com::DispPut(prop.get(), "Value", TVariant(value));
    if (!ClearPrintFlag(prop.get()))
        Log("WARNING - could not clear print flag for property " + std::string(name));
}

// Calls Invoke directly by dispatch id and checks the result codes, so a refused read or write
// comes back as false and does not raise through SetItemProperty.
bool ClearPrintFlag(com::IDispatch* userProperty) {
    if (userProperty == nullptr) return false;
    com::TVariant flags;
    com::DISPPARAMS none;
    if (com::FAILED(userProperty->Invoke(UserPropertyFlagsDispId, com::IID_NULL, DefaultLocale,
                                         com::DISPATCH_PROPERTYGET, &none, flags.Ptr(), nullptr,
                                         nullptr)))
        return false;
    // Both accepted types keep their number in the 32-bit lVal member read below; with another
    // type that member would not hold the value.
    if (flags.Type() != com::VT_I4 && flags.Type() != com::VT_INT) return false;
    com::TDispParams put;
    // Automation expects the new value of a property put to be passed under this named id. The
    // other bits are kept: 0x5 becomes 0x1, and 0x1 is written back unchanged.
    put.AddNamed(com::DISPID_PROPERTYPUT, TVariant::Int(flags.Raw().lVal & ~PrintFlag));
    return com::SUCCEEDED(userProperty->Invoke(UserPropertyFlagsDispId, com::IID_NULL,
                                               DefaultLocale, com::DISPATCH_PROPERTYPUT, put.get(),
                                               nullptr, nullptr, nullptr));
}

void RemoveInternalProperties(com::IDispatch* item) {
    const TDispatchRef props = ItemUserProperties(item);
    if (!props) return;
    const std::int32_t count = com::DispGet(props.get(), "Count").AsInteger();
    // Runs backwards because a removal moves the later properties down by one. With three
    // properties, removing number 2 turns number 3 into number 2; it has already been examined,
    // whereas a forward loop would skip it. An error raises midway, leaving the lower numbers
    // unexamined.
    for (std::int32_t i = count; i >= 1; --i) {
        const TDispatchRef prop = com::DispCall(props.get(), "Item", {TVariant(i)}).AsDispatch();
        const std::string name = com::DispGet(prop.get(), "Name").AsString();
        bool internal = rtl::StartsText("X-Sorvane", name);
        for (std::string_view other : OtherInternalProperties)
            internal = internal || rtl::SameText(name, other);
        if (internal) com::DispCall(props.get(), "Remove", {TVariant(i)});
    }
}

std::string TransportHeaderValue(com::IDispatch* item, std::string_view name) {
    const TDispatchRef accessor = ItemPropertyAccessor(item);
    if (!accessor || name.empty()) return {};
    const std::string headers = com::DispCall(accessor.get(), "GetProperty",
                                              {TVariant(PR_TRANSPORT_MESSAGE_HEADERS_Schema)})
                                    .AsString();
    // The colon makes the match cover the whole field name, so "X-Demo" does not match a line
    // beginning "X-Demo-Old:".
    const std::string field = std::string(name) + ":";
    const std::vector<std::string> lines =
        rtl::SplitString(rtl::StringReplaceAll(headers, "\r\n", "\n"), '\n');
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!rtl::StartsText(field, lines[i])) continue;
        std::string value = rtl::Trim(std::string_view(lines[i]).substr(field.size()));
        // A line beginning with a tab or blank continues the field above it: "X-Demo: a" followed
        // by a tab and "b" gives "a b". An empty line or the next field ends the value.
        for (std::size_t j = i + 1; j < lines.size(); ++j) {
            const std::string& next = lines[j];
            if (next.empty() || (next[0] != '\t' && next[0] != ' ')) break;
            value += " " + rtl::Trim(next);
        }
        // The first matching field decides, even when its value is empty; later fields of the same
        // name are not looked at.
        return value;
    }
    return {};
}

std::string ReadItemHeader(com::IDispatch* item, std::string_view name) {
    // Nothing is stored under an empty name, so nothing is read under it either.
    if (name.empty()) return {};
    const TDispatchRef accessor = ItemPropertyAccessor(item);
    if (!accessor) return {};
    // The lower-cased spelling is tried after the given one within each set, so a value stored in
    // lower case is still found.
    const std::string lower = rtl::LowerCase(name);
    for (const std::string& schema :
         {InternetHeaderSchemaName(name), InternetHeaderSchemaName(lower),
          PublicStringSchemaName(name), PublicStringSchemaName(lower)})
        if (std::string value = TryGetText(accessor.get(), schema); !value.empty()) return value;
    // TransportHeaderValue raises when there are no transport headers, as on a mail still being
    // composed. Catching that here lets the search go on to the user property, whose own errors do
    // raise.
    try {
        if (std::string value = TransportHeaderValue(item, name); !value.empty()) return value;
    } catch (const std::exception&) {
        TraceMsg("OutlookItems.ReadItemHeader");
    }
    return GetItemProperty(item, name);
}

// A header written with an empty value reads back as absent, since ReadItemHeader passes over
// empty results. The false for a missing accessor is given without a log line.
bool WriteOutgoingHeader(com::IDispatch* item, std::string_view name, const std::string& value) {
    const TDispatchRef accessor = ItemPropertyAccessor(item);
    if (!accessor) return false;
    const std::string prefix =
        "ERROR - could not write outgoing header \"" + std::string(name) + "\": ";
    if (name.empty()) {
        Log(prefix + "the header name is empty");
        return false;
    }
    try {
        com::DispCall(accessor.get(), "SetProperty",
                      {TVariant(InternetHeaderSchemaName(name)), TVariant(value)});
        return true;
    } catch (const std::exception& e) {
        Log(prefix + e.what());
        return false;
    }
}

// Works on the plain text body, with line breaks made uniform before the banner is looked for.
// GetItemMarking uses it last, when no stored marking was found.
std::string MarkingFromBody(com::IDispatch* item) {
    if (item == nullptr) return {};
    try {
        return OutlookBodyClassification(
            NormalizeLineBreaks(com::DispGet(item, "Body").AsString()));
    } catch (const std::exception&) {
        TraceMsg("OutlookItems.MarkingFromBody");
        return {};
    }
}

std::string GetItemMarking(com::IDispatch* item) {
    // Other kinds carry no marking, whatever their body shows.
    if (!IsMarkableKind(item)) return {};
    std::string marking = ReadItemHeader(item, MarkingPropertyName);
    if (marking.empty() && !MarkingPropertyName.empty())
        marking = GetItemProperty(item, MarkingPropertyName);
    if (marking.empty()) marking = MarkingFromBody(item);
    if (marking.empty()) return {};
    // A level of 0 or more means the class is on the configured scale. Without a loaded module
    // this test is skipped and the standard levels alone decide.
    if (AddInModule && AddInModule->getClassLevel(marking) >= 0) return marking;
    // Not on the configured scale: kept when it is one of the seven standard levels.
    try {
        const auto obj = ParseJsonObject(marking, "email marking");
        // The rank itself is not used; the call serves as a test that raises for an unknown class.
        // Text that is no JSON object ends in the same handler. The result is then empty, and no
        // weaker source is tried in place of the rejected marking.
        ClassificationRank(JsonGetStr(obj.get(), "class", ""));
        return marking;
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace sorvane
