#pragma once
// The test driver of the Outlook stand-in: it acts as a person would (composing,
// opening, activating and closing windows, selecting in an explorer with or without the
// reading pane, replying and forwarding, answering meetings, attaching files, sending)
// and as the mail system does (delivering an RFC 5322 file into the inbox). It holds the
// editor back or protects it, makes the next send arrive cancelled, runs a callback
// inside an object's next call and makes chosen members fail.
//
// The installation creates Outlook's per-user key OutlookMessageKey in
// HKEY_CURRENT_USER (tests keep the registry in memory); a reply
// from the reading pane opens inline there unless its value "disablereadingpanecompose"
// is 1.

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/om/outlook/OutlookObjects.h"

namespace om::outlook {

inline constexpr std::string_view OutlookMessageKey =
    "Software\\Microsoft\\Office\\16.0\\Outlook\\Message";

class TOutlookDriver {
  public:
    explicit TOutlookDriver(TOlApplication& app);
    ~TOutlookDriver();
    TOutlookDriver(const TOutlookDriver&) = delete;
    TOutlookDriver& operator=(const TOutlookDriver&) = delete;

    TOlApplication& App() const { return *FApp; }

    // A new unsent item in its own window. Plain text: its editor refuses content
    // controls. EditorLate: WordEditor answers nothing until EditorReady.
    struct TComposeOptions {
        bool PlainText = false;
        bool EditorLate = false;
        bool Protected = false;
    };
    TOlInspector& Compose(TItemKind kind = TItemKind::ikMail);
    TOlInspector& Compose(TItemKind kind, TComposeOptions options);
    void EditorReady(TOlInspector& inspector) { inspector.EditorReady = true; }
    // Opens a stored item; dropControls: the editor comes back without its content
    // controls (their text stays).
    TOlInspector& Open(TOlItem& item, bool dropControls = false);
    void Activate(TOlInspector& inspector) { inspector.Activate(); }
    // Closes the window, saving the item first unless discard.
    void Close(TOlInspector& inspector, bool discard = false);

    TOlExplorer& NewExplorer() { return *FApp->OpenExplorer(); }
    // Selects the items (SelectionChange).
    void Select(TOlExplorer& explorer, const std::vector<TOlItem*>& items);
    void ShowReadingPane(TOlExplorer& explorer, bool visible);
    void Activate(TOlExplorer& explorer) { explorer.Activate(); }
    void Close(TOlExplorer& explorer) { explorer.Close(); }

    // Reply, Reply All or Forward of an item: the response ("RE: " / "FW: " subject, an
    // empty first paragraph, the original's header block, its body with its content
    // controls, no user properties) is announced by the item event; a handler that sets
    // Cancel discards it (nullptr). Otherwise it opens in its own window, or inline in
    // the explorer when given and inline responses are allowed. With
    // OpenResponseInsideEvent the window opens inside the event, at the first call a
    // handler makes on the original.
    enum class TResponse { rsReply, rsReplyAll, rsForward };
    TOlItem* Respond(TOlItem& original, TResponse kind, TOlExplorer* readingPane = nullptr);
    bool OpenResponseInsideEvent = false;
    // Accept (56), tentative (57) or decline (55) of a received meeting request, edited
    // before sending: a meeting item in its own window whose associated appointment is
    // the request's.
    TOlItem& RespondToMeeting(TOlItem& request, std::int32_t responseClass);

    // The person adds a file (Attachments.Add, raising AttachmentAdd).
    TOlAttachment& Attach(TOlItem& item, const std::string& path);
    TOlRecipient& AddRecipient(TOlItem& item, const std::string& name, std::int32_t type = 1);

    // The Send button; true when the message left (see TOlApplication::SendItem).
    bool Send(TOlItem& item) { return FApp->SendItem(item); }
    void CancelNextSend() { FApp->CancelNextSend = true; }

    // Delivers an RFC 5322 file into the inbox as a received, read-only mail: its header
    // block as PR_TRANSPORT_MESSAGE_HEADERS (with the named headers folded after a
    // comma near their middle), and the named headers also as internet-header
    // properties under their lower-cased names, as relaying systems leave them.
    struct TDelivery {
        std::vector<std::string> Fold;
        std::vector<std::string> Promote;
    };
    TOlItem& Deliver(const std::string& file, const TDelivery& delivery = {});

    // The next member call on the object runs fn first.
    void RunInsideNextCall(TOlItem& item, std::function<void()> fn) {
        item.InsideNextCall = std::move(fn);
    }
    void RunInsideNextCall(TOlInspector& w, std::function<void()> fn) {
        w.InsideNextCall = std::move(fn);
    }
    void RunInsideNextCall(TOlExplorer& w, std::function<void()> fn) {
        w.InsideNextCall = std::move(fn);
    }

    // The member Class.Member (case ignored; items are "MailItem") raises text from now on.
    void FailMember(std::string className, std::string member, std::string text);
    void StopFailures();

  private:
    bool InlineAllowed() const;
    void Discard(TOlItem& item);
    void OpenResponse(const com::TComPtr<TOlItem>& response, TOlExplorer* readingPane);

    com::TComPtr<TOlApplication> FApp;
    std::vector<std::tuple<std::string, std::string, std::string>> FFailures;
};

}  // namespace om::outlook
