// The Outlook stand-in's test driver.

#include "platform/om/outlook/OutlookDriver.h"

#include <algorithm>
#include <map>

#include "platform/om/outlook/OutlookMime.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Strings.h"
#include "platform/win/Registry.h"

namespace om::outlook {

namespace {

using word::TControl;
using word::TStory;

// Plays the person and the mail system against the object model. Actions create or change items
// belonging to one application object, then open windows or fire events through it. A response is
// first filled from the original, then announced by the original's event, and last shown or thrown
// away. Delivery parses a file and writes the result straight into a new item's properties,
// recipients and body. Simulated failures sit in one list that a call hook reads on member calls,
// and the hook is dropped together with the driver.
void AppendLine(TStory& to, std::string_view text) {
    if (!text.empty()) to.AppendText(rtl::Utf8ToUtf16(text), word::TCharFormat());
    to.AppendParagraphEnd(word::ParagraphMarkUnit, word::TParaFormat(), word::TCharFormat());
}

// Appends the units of from, with their formats and content controls, to to.
void AppendStory(TStory& to, const TStory& from) {
    // A mark in the story tells only that a control starts or ends there, so both positions are
    // indexed first to find the control it belongs to.
    std::map<std::int32_t, const TControl*> byStart, byEnd;
    const auto controls = from.Controls();
    for (const auto& c : controls) {
        byStart[c->StartMark] = c.get();
        byEnd[c->EndMark] = c.get();
    }
    // Maps each original control to its copy, so that the end mark closes the same copy its start
    // mark opened, also when controls are nested.
    std::map<const TControl*, std::shared_ptr<TControl>> copies;
    const std::u16string& units = from.Units();
    for (std::int32_t i = 0; i < from.Length(); ++i) {
        const word::TCharFormat& format = from.CharFormatAt(i);
        const char16_t unit = units[static_cast<std::size_t>(i)];
        switch (from.KindAt(i)) {
            case word::TUnitKind::ukControlStart: {
                const TControl* original = byStart.at(i);
                auto copy = to.AppendControlStart(format);
                copy->Tag = original->Tag;
                copy->Title = original->Title;
                copy->LockContents = original->LockContents;
                copy->LockControl = original->LockControl;
                copies[original] = copy;
                break;
            }
            case word::TUnitKind::ukControlEnd:
                to.AppendControlEnd(copies.at(byEnd.at(i)), format);
                break;
            case word::TUnitKind::ukText:
                // Text is copied one unit at a time because each unit may have its own character
                // format. Paragraph ends go separately, as they also carry the format of their
                // paragraph.
                if (word::IsParagraphEnd(unit))
                    to.AppendParagraphEnd(word::ParagraphMarkUnit,
                                          from.ParaFormatOfParagraph(from.ParagraphAt(i)), format);
                else
                    to.AppendText(std::u16string_view(&unit, 1), format);
                break;
        }
    }
}

std::string Mailbox(const std::string& name, const std::string& address) {
    if (address.empty()) return name;
    if (name.empty()) return address;
    return name + " <" + address + ">";
}

// Joins the names of one recipient type with "; ", so two matching names A and B give "A; B".
// Without a match the result is empty, which Respond uses to leave out the Cc line.
std::string RecipientList(TOlItem& item, std::int32_t type) {
    std::string out;
    for (const auto& r : item.Recipients())
        if (r->Type == type) out += (out.empty() ? "" : "; ") + r->Name;
    return out;
}

// Folds a header line after a comma near the middle of its value.
std::string FoldHeaderLine(const std::string& line) {
    // The search starts at half of the whole line, field name included. "To: aa, bb, cc" has 14
    // characters, so it starts at 7, finds the comma at 10 and moves " cc" to a tabbed second
    // line. A line with no comma from there on, or with that comma as its last character, stays as
    // it is.
    const std::size_t at = line.find(',', line.size() / 2);
    if (at == std::string::npos || at + 1 >= line.size()) return line;
    return line.substr(0, at + 1) + "\r\n\t" + line.substr(at + 1);
}

}  // namespace

TOutlookDriver::TOutlookDriver(TOlApplication& app) : FApp(&app) {
    win::TRegistry reg;
    reg.SetRootKey(win::HKEY_CURRENT_USER);
    reg.CreateKey(std::string(OutlookMessageKey));
}

// The call hook holds a pointer to this driver, so it must be gone before the driver is.
TOutlookDriver::~TOutlookDriver() {
    StopFailures();
}

TOlInspector& TOutlookDriver::Compose(TItemKind kind) {
    return Compose(kind, TComposeOptions());
}

TOlInspector& TOutlookDriver::Compose(TItemKind kind, TComposeOptions options) {
    auto item = FApp->NewItem(kind);
    item->Editor().ControlsRefused = options.PlainText;
    if (options.Protected) item->Editor().Protection = 3;
    // The inspector is made here rather than by OpenInspector, so that the editor's state is
    // already set when the window's first events reach a handler.
    auto inspector = com::MakeComObject<TOlInspector>(*FApp, item);
    inspector->EditorReady = !options.EditorLate;
    // Opened through the application so that the window raises its events.
    return *FApp->OpenInspector(item, inspector);
}

TOlInspector& TOutlookDriver::Open(TOlItem& item, bool dropControls) {
    if (dropControls) {
        const auto& story = item.Editor().MainStory();
        // Protection is set aside while the controls are removed and then put back, so the item
        // opens as protected as it was stored. The locks go first for the same reason: a locked
        // control is meant to resist removal.
        const std::int32_t protection = std::exchange(item.Editor().Protection, -1);
        for (const auto& c : story->Controls()) {
            c->LockContents = c->LockControl = false;
            story->RemoveControl(c, false);
        }
        item.Editor().Protection = protection;
    }
    return *FApp->OpenInspector(com::TComPtr<TOlItem>(&item));
}

void TOutlookDriver::Close(TOlInspector& inspector, bool discard) {
    if (!discard) inspector.Item().Save();
    inspector.Close();
}

// Replaces the whole selection and fires one SelectionChange for it, not one per item. An empty
// list clears the selection and still fires.
void TOutlookDriver::Select(TOlExplorer& explorer, const std::vector<TOlItem*>& items) {
    explorer.Selection.clear();
    for (TOlItem* i : items) explorer.Selection.emplace_back(i);
    explorer.Fire(oeSelectionChange);
}

// Fires SelectionChange even when the pane already had the wanted state.
void TOutlookDriver::ShowReadingPane(TOlExplorer& explorer, bool visible) {
    explorer.ReadingPaneVisible = visible;
    explorer.Fire(oeSelectionChange);
}

// Only an integer value of exactly 1 forbids inline responses. A missing key, a missing value or
// one of another type allows them.
bool TOutlookDriver::InlineAllowed() const {
    win::TRegistry reg(win::KEY_READ);
    reg.SetRootKey(win::HKEY_CURRENT_USER);
    if (!reg.OpenKeyReadOnly(std::string(OutlookMessageKey))) return true;
    if (reg.GetDataType("disablereadingpanecompose") != win::rdInteger) return true;
    return reg.ReadInteger("disablereadingpanecompose") != 1;
}

void TOutlookDriver::Discard(TOlItem& item) {
    FApp->Forget(item);
}

// An inline response is only assigned to the explorer and gets no inspector. A null readingPane
// means a window of its own.
void TOutlookDriver::OpenResponse(const com::TComPtr<TOlItem>& response, TOlExplorer* readingPane) {
    if (readingPane && InlineAllowed())
        readingPane->InlineResponse = response;
    else
        FApp->OpenInspector(response);
}

TOlItem* TOutlookDriver::Respond(TOlItem& original, TResponse kind, TOlExplorer* readingPane) {
    const bool forward = kind == TResponse::rsForward;
    // Only forwarding keeps a meeting request a meeting item, with its class and appointment. A
    // reply to one is an ordinary mail.
    const bool meetingForward = forward && original.Kind() == TItemKind::ikMeeting;
    auto response = FApp->NewItem(meetingForward ? TItemKind::ikMeeting : TItemKind::ikMail);
    if (meetingForward) {
        response->Class = original.Class;
        response->AssociatedAppointment = original.AssociatedAppointment;
    }
    response->Subject = (forward ? "FW: " : "RE: ") + original.Subject;
    if (!forward) {
        // A reply goes to the sender's address, or to the sender's name when no address is known.
        // Reply All adds the original's recipients with their types, leaving out the user's own
        // address. None of them is resolved here.
        AddRecipient(*response, original.SenderEmailAddress.empty() ? original.SenderName
                                                                    : original.SenderEmailAddress);
        if (kind == TResponse::rsReplyAll)
            for (const auto& r : original.Recipients())
                if (!SameName(r->Address, FApp->UserAddress))
                    AddRecipient(*response, r->Name, r->Type);
    }
    {
        TStory& story = *response->Editor().MainStory();
        // The story is filled between ClearForLoad and FinishLoad: an empty paragraph for the
        // answer, the header block, a blank line and then the original's content.
        story.ClearForLoad();
        AppendLine(story, "");
        AppendLine(story, "From: " + Mailbox(original.SenderName, original.SenderEmailAddress));
        AppendLine(story, "Sent: " + original.SentOn);
        AppendLine(story, "To: " + RecipientList(original, 1));
        const std::string cc = RecipientList(original, 2);
        if (!cc.empty()) AppendLine(story, "Cc: " + cc);
        AppendLine(story, "Subject: " + original.Subject);
        AppendLine(story, "");
        AppendStory(story, *original.Editor().MainStory());
        story.FinishLoad();
    }

    // Indexed by TResponse, so the order here must follow that enum.
    static constexpr TOutlookEvent events[] = {oeReply, oeReplyAll, oeForward};
    bool opened = false;
    // The callback runs at the first call a handler makes on the original. If no handler makes
    // one, opened stays false and the response is opened after the event instead.
    if (OpenResponseInsideEvent)
        original.InsideNextCall = [&] {
            opened = true;
            OpenResponse(response, readingPane);
        };
    const bool cancelled = original.FireResponse(events[static_cast<int>(kind)], *response);
    // The callback refers to locals of this method, so it must not stay behind on the original
    // when no call has used it up.
    original.InsideNextCall = nullptr;
    if (cancelled) {
        // The response may already be on screen, opened inside the event, so its window or inline
        // place is taken away before the item is forgotten.
        if (TOlInspector* window = FApp->InspectorOf(*response)) window->Close();
        for (const auto& e : FApp->Explorers())
            if (e->InlineResponse.get() == response.get()) e->InlineResponse = nullptr;
        Discard(*response);
        return nullptr;
    }
    if (!opened) OpenResponse(response, readingPane);
    return response.get();
}

// Opens the answer without firing a response event on the request. A class outside the table
// leaves the subject without a prefix, while olMeetingResponsePositive turns "Plan" into
// "Accepted: Plan".
TOlItem& TOutlookDriver::RespondToMeeting(TOlItem& request, std::int32_t responseClass) {
    auto response = FApp->NewItem(TItemKind::ikMeeting);
    response->Class = responseClass;
    response->AssociatedAppointment = request.AssociatedAppointment;
    static const std::map<std::int32_t, std::string> prefixes = {
        {olMeetingResponseNegative, "Declined: "},
        {olMeetingResponsePositive, "Accepted: "},
        {olMeetingResponseTentative, "Tentative: "}};
    const auto prefix = prefixes.find(responseClass);
    response->Subject = (prefix == prefixes.end() ? "" : prefix->second) + request.Subject;
    AddRecipient(*response, request.SenderEmailAddress);
    FApp->OpenInspector(response);
    return *response;
}

TOlAttachment& TOutlookDriver::Attach(TOlItem& item, const std::string& path) {
    return *item.AddAttachment(path, 1, "");
}

// Adds the recipient unresolved. Callers that need its address or address entry call Resolve on
// the result, as Deliver does.
TOlRecipient& TOutlookDriver::AddRecipient(TOlItem& item, const std::string& name,
                                           std::int32_t type) {
    auto r = com::MakeComObject<TOlRecipient>(*FApp, name, type);
    item.Recipients().push_back(r);
    return *r;
}

TOlItem& TOutlookDriver::Deliver(const std::string& file, const TDelivery& delivery) {
    const TParsedMessage msg = ParseMessage(rtl::ReadFileBytes(file));
    auto item = FApp->NewItem(TItemKind::ikMail);
    std::string transport;
    // The header block is rebuilt line by line with CRLF ends, folding lines that start with a
    // name from delivery.Fold.
    for (std::string_view line : rtl::SplitLines(msg.HeaderBlock, false)) {
        std::string text(line);
        for (const auto& name : delivery.Fold)
            if (rtl::StartsText(name + ":", text)) text = FoldHeaderLine(text);
        transport += text + "\r\n";
    }
    const auto& props = item->Properties();
    props->Set(TPropKey::FromTag(PR_TRANSPORT_MESSAGE_HEADERS), com::TVariant(transport));
    // Flags of 0 lack the unsent bit that a new mail starts with, so Unsent reports false for a
    // delivered one.
    props->Set(TPropKey::FromTag(PR_MESSAGE_FLAGS), com::TVariant(0));
    // Promoted headers go directly into the store under lower-cased names. When a header occurs
    // twice, the later value replaces the earlier one.
    for (const auto& name : delivery.Promote)
        for (const auto& [n, v] : msg.Headers)
            if (rtl::SameTextAscii(n, name))
                props->Set(TPropKey::FromString(PS_INTERNET_HEADERS, rtl::LowerCaseAscii(n)),
                           com::TVariant(v));
    const auto [senderName, senderAddress] = SplitMailbox(msg.Header("From"));
    item->SenderName = senderName;
    item->SenderEmailAddress = senderAddress;
    item->Subject = DecodeSubject(msg.Header("Subject"));
    for (const auto& [header, type] : {std::pair{"To", 1}, std::pair{"Cc", 2}})
        for (const std::string& address : rtl::SplitString(msg.Header(header), ','))
            if (const std::string a = rtl::Trim(address); !a.empty())
                AddRecipient(*item, a, type).Resolve();
    item->SetBody(msg.Body);
    for (const auto& part : msg.Attachments) {
        // Put into the list directly instead of through AddAttachment, because the bytes come from
        // the message and a delivery raises no AttachmentAdd.
        auto att = com::MakeComObject<TOlAttachment>(*item);
        att->Bytes = part.Bytes;
        att->FileName = att->DisplayName = part.FileName;
        item->Attachments().push_back(att);
    }
    item->EntryID = FApp->NewEntryID();
    item->Folder = TItemFolder::ifInbox;
    // A fixed text, so the "Sent:" line of a response to this mail is the same on every run.
    item->SentOn = "Monday, 3 June 2024 09:30";
    // Set last, after the body has been written.
    item->Editor().Protection = 3;  // a received mail is read, not edited
    return *item;
}

void TOutlookDriver::FailMember(std::string className, std::string member, std::string text) {
    FFailures.emplace_back(std::move(className), std::move(member), std::move(text));
    // The hook reads FFailures at call time, so several failures can be active together. For two
    // entries naming the same member, the one added first decides the text.
    SetCallHook([this](std::string_view c, std::string_view m) {
        for (const auto& [fc, fm, failure] : FFailures)
            if (SameName(fc, c) && SameName(fm, m)) throw EOmError(failure);
    });
}

void TOutlookDriver::StopFailures() {
    FFailures.clear();
    SetCallHook({});
}

}  // namespace om::outlook
