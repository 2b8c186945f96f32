#pragma once
// What the Outlook integration keeps on and reads from an item: the working user
// properties of a mail being composed, the marking of a received item (internet headers,
// public strings, raw transport headers, the user property, the body banner), the two
// headers written at send, and the small accessors the whole subsystem shares.
//
// Items are told apart by the interface they answer (mail, appointment, meeting item),
// never by Class. Every other item (task, contact, report) has, here, no property
// accessor, no user properties and no attachments, and so no marking; no accessor
// raises for it. Everything runs on Outlook's UI thread.

#include <string>
#include <string_view>

#include "platform/com/Automation.h"

namespace sorvane {

// ---- working user properties (olText, saved with a draft, removed at send) ----
inline constexpr std::string_view NextMarkProperty = "X-SorvaneNextMark";
inline constexpr std::string_view CurrentMarkProperty = "X-SorvaneCurrentMark";
inline constexpr std::string_view LastMarkProperty = "X-SorvaneLastMark";
inline constexpr std::string_view HandledProperty = "X-SorvaneHandled";
inline constexpr std::string_view PreparedProperty = "X-SorvanePrepared";
inline constexpr std::string_view MarkingIdProperty = "SorvaneMarkingId";
inline constexpr std::string_view CertImportRefusedProperty = "SorvaneCertImportRefused";
inline constexpr std::string_view KelvaroProperty = "Kelvaro";
inline constexpr std::string_view KelvaroModeProperty = "KelvaroMode";
inline constexpr std::string_view KelvaroPinProperty = "KelvaroPin";

// The version header written beside the marking header (value: VersionTitle).
inline constexpr std::string_view VersionHeaderName = "xSorvaneVersion";

// ---- MAPI schema names ----
inline constexpr std::string_view PR_TRANSPORT_MESSAGE_HEADERS_Schema =
    "http://schemas.microsoft.com/mapi/proptag/0x007D001E";
inline constexpr std::string_view PR_MESSAGE_FLAGS_Schema =
    "http://schemas.microsoft.com/mapi/proptag/0x0E070003";
inline constexpr std::string_view PR_ATTACHMENT_HIDDEN_Schema =
    "http://schemas.microsoft.com/mapi/proptag/0x7FFE000B";
inline constexpr std::string_view PR_ATTACH_CONTENT_ID_Schema =
    "http://schemas.microsoft.com/mapi/proptag/0x3712001F";
// Of address entries (001F) and of recipients (001E).
inline constexpr std::string_view PR_SMTP_ADDRESS_Schema =
    "http://schemas.microsoft.com/mapi/proptag/0x39FE001F";
inline constexpr std::string_view PR_SMTP_ADDRESS_RecipientSchema =
    "http://schemas.microsoft.com/mapi/proptag/0x39FE001E";
inline constexpr std::string_view PidLidUseTnef_Schema =
    "http://schemas.microsoft.com/mapi/id/{00062008-0000-0000-C000-000000000046}/8582000B";
// The schema of an internet header (PS_INTERNET_HEADERS) or public string
// (PS_PUBLIC_STRINGS) of that name.
std::string InternetHeaderSchemaName(std::string_view name);
std::string PublicStringSchemaName(std::string_view name);

using TDispatchRef = com::TComPtr<com::IDispatch>;

// ---- kinds and accessors ----
bool IsMailItem(com::IDispatch* item);
bool IsAppointmentItem(com::IDispatch* item);
bool IsMeetingItem(com::IDispatch* item);
// A mail, appointment or meeting item.
bool IsMarkableKind(com::IDispatch* item);

TDispatchRef ItemPropertyAccessor(com::IDispatch* item);
TDispatchRef ItemUserProperties(com::IDispatch* item);
TDispatchRef ItemAttachments(com::IDispatch* item);
void SaveItem(com::IDispatch* item);
// The item itself when it is of a markable kind, else nil.
TDispatchRef MarkableItem(com::IDispatch* item);
// The markable CurrentItem of the application's active inspector; nil when there is
// none or on any error. Only the host holds the application, so it is passed in. An
// inline response in the reading pane is never the current item.
TDispatchRef CurrentItem(com::IDispatch* app);
std::string GetItemSubject(com::IDispatch* item);
void SetItemSubject(com::IDispatch* item, const std::string& text);

// Being composed: an appointment that is no received meeting and has no EntryID; any
// other markable item with PR_MESSAGE_FLAGS bit 0x8, or without readable flags and
// EntryID. False for nil and for other kinds.
bool IsUnsentItem(com::IDispatch* item);
// By value, named, not hidden, no content id (inline pictures are no file attachments).
bool IsFileAttachment(com::IDispatch* attachment);
// An attachment named ".tdf" or ".vrq" (case ignored).
bool HasProtectedAttachment(com::IDispatch* item);

bool IsSignedCertificateName(const std::string& fileName);
bool IsCertificateAttachmentName(const std::string& fileName);
std::string CertificateTargetName(const std::string& fileName);

// ---- working properties: automation errors raise ----
// The user property's Value as text; '' when the item has none or lacks it.
std::string GetItemProperty(com::IDispatch* item, std::string_view name);
// Creates the property when it is missing (olText, not in folder fields), sets it and
// clears its print flag (a failure there only logs a WARNING line).
void SetItemProperty(com::IDispatch* item, std::string_view name, const std::string& value);
// Clears bit 0x4 of the property's hidden flags (dispatch id 0x6B); false when that
// cannot be read as an integer or written.
bool ClearPrintFlag(com::IDispatch* userProperty);
// Removes every working property: names beginning "X-Sorvane" and the five others,
// all without regard to case.
void RemoveInternalProperties(com::IDispatch* item);

// ---- headers and markings ----
// The first non-empty of: the internet header, the same lower-cased, the public string,
// the same lower-cased, the transport headers' line, the user property. Steps 1 to 5 read
// a failure as ''. '' for an item without property accessor and for an empty name.
std::string ReadItemHeader(com::IDispatch* item, std::string_view name);
// The header's value in PR_TRANSPORT_MESSAGE_HEADERS, its folded continuations joined
// by one blank; '' when absent. Raises when the property cannot be read.
std::string TransportHeaderValue(com::IDispatch* item, std::string_view name);
// Sets the internet header; false without property accessor, and false with an ERROR
// line when the name is empty or the write fails.
bool WriteOutgoingHeader(com::IDispatch* item, std::string_view name, const std::string& value);
// The marking of an item, received or not ('' for nil and other kinds): header, user property, body
// banner; a marking whose class is not configured stays only when it is one of the
// seven standard levels.
std::string GetItemMarking(com::IDispatch* item);
// The body banner's marking; '' for nil and on any error.
std::string MarkingFromBody(com::IDispatch* item);

}  // namespace sorvane
