// The Outlook walk of the office host program: Outlook's stand-in, an explorer open,
// hosts the library as Outlook hosts its add-in. A new mail gets the marking the
// library writes on its own (banner and subject prefix), its body is typed, its
// recipient and subject set, a quick-select entry applied, and it is sent; a second
// mail whose subject prefix was deleted is refused once by the send gate, whose box
// the person (or the demo's answerer) answers, gets its prefix back from the library
// and is sent. Every sent mail becomes an RFC 5322 file in the folder given with
// --sent. Each step says what the object model then holds.

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "platform/om/outlook/OutlookDriver.h"
#include "platform/om/outlook/OutlookMime.h"
#include "platform/om/word/WordDriver.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Strings.h"
#include "testkit/office_host/HostSession.h"
#include "testkit/office_host/Walks.h"

namespace testkit {

namespace {

namespace ol = om::outlook;

constexpr const char* ComposeRibbon = "Microsoft.Outlook.Mail.Compose";
// The library's start-up load, its activation tick and its compose scan all run within
// a few seconds of the host's clock; a walk that waits longer has gone wrong.
constexpr std::int64_t WaitMs = 5000;

class TOutlookWalk {
  public:
    explicit TOutlookWalk(const std::string& sentFolder) {
        FApp->OutboxFolder = sentFolder;
        FApp->UserName = "Demo User";
        FApp->UserAddress = "demo.user@example.org";
        FApp->AddressBook = {{.Name = "Bob Baker", .Address = "bob.baker@example.org"},
                             {.Name = "Carol Clark", .Address = "carol.clark@example.org"}};
    }

    int Run(const std::string& libraryPath) {
        Step("Outlook starts", "an explorer open; the add-in is loaded as Outlook loads it");
        FDriver.NewExplorer();
        THostSession session("Outlook", static_cast<ol::IOlApplication*>(FApp.get()));
        FSession = &session;
        session.Start(libraryPath, "Microsoft.Outlook.Explorer");
        if (!session.PumpUntil([&] { return session.InvalidateCount() > 0; }, WaitMs))
            return Fail("the library did not load its configuration");
        Say("    the configuration is loaded; the ribbons were refreshed " +
            std::to_string(session.InvalidateCount()) + " time(s)");

        const int status = Mails();
        Step("Outlook closes");
        const com::HRESULT unload = session.Stop();
        FSession = nullptr;
        Say(std::string("    the add-in disconnected; the library ") +
            (unload == com::S_OK ? "unloaded" : "stayed loaded"));
        if (status == 0)
            Say("    Outlook walk done: " + std::to_string(FApp->Sent.size()) + " mail(s) in " +
                FApp->OutboxFolder);
        return status;
    }

  private:
    int Mails() {
        // ---- the first mail: the library's own marking, then a quick-select entry ----
        ol::TOlItem& first = NewMail("New mail");
        Type(first, "Please find the quarterly figures below.\rSales grew by four per cent.");
        Address(first, "Bob Baker", "Quarterly figures");
        Say("    typed: " + Quote(first.Subject) + " to Bob Baker; the body reads " +
            Quote(BodyLines(first, 3)));

        const int slot = QuickSelectSlot({"restricted", "r"});
        if (slot == 0) return Fail("the compose ribbon shows no quick-select entry");
        const std::string entry = "svQS" + std::to_string(slot);
        Step("Quick select",
             "the entry " + Quote(FSession->Label(entry)) + " (" + entry + ") of the Sorvane menu");
        FSession->Click(entry);
        Shows(first);

        Step("Send", "the first mail");
        if (!Send(first)) return Fail("the first mail was refused");

        // ---- the second mail: its subject prefix deleted before Send ----
        ol::TOlItem& second = NewMail("Another new mail");
        if (Prefix(second.Subject).empty()) {
            // Without a default marking a new mail has none: a quick-select entry gives one.
            const int u = QuickSelectSlot({"unclassified", "u"});
            if (u == 0) return Fail("no quick-select entry marks the second mail");
            FSession->Click("svQS" + std::to_string(u));
            Say("    no marking of its own: the quick-select entry " +
                Quote(FSession->Label("svQS" + std::to_string(u))) + " applied");
        }
        Type(second, "The budget for next year, as agreed.");
        Address(second, "Carol Clark", "Budget for next year");
        Say("    typed: " + Quote(second.Subject) + " to Carol Clark; the body reads " +
            Quote(BodyLines(second, 2)));
        const std::string prefix = Prefix(second.Subject);
        if (prefix.empty()) return Fail("the second mail has no subject prefix");
        second.Subject.erase(0, prefix.size());
        Step("Delete the prefix", "the subject now reads " + Quote(second.Subject));

        Step("Send", "refused: the library's box says the subject changed (answer it)");
        if (Send(second)) return Fail("the mail without its prefix was sent");
        Say("    refused; the library put the prefix back: the subject reads " +
            Quote(second.Subject));
        if (Prefix(second.Subject) != prefix)
            return Fail("the prefix " + Quote(prefix) + " was not restored");

        Step("Send again", "the restored mail");
        if (!Send(second)) return Fail("the restored mail was refused");
        return 0;
    }

    ol::TOlItem& NewMail(const std::string& title) {
        Step(title, "a compose window opens; the library marks the mail on its own");
        ol::TOlInspector& window = FDriver.Compose();
        FWindows.emplace_back(&window);
        FSession->ShowRibbon(ComposeRibbon);
        ol::TOlItem& mail = window.Item();
        const bool prepared = FSession->PumpUntil(
            [&] { return UserProperty(mail, "X-SorvaneHandled") == "yes"; }, WaitMs);
        if (!prepared) Say("    the library has not prepared the mail yet");
        Shows(mail);
        return mail;
    }

    // The person types at the caret, which the library left below its banner.
    void Type(ol::TOlItem& mail, const std::string& text) {
        if (!FWord.Type(mail.Editor(), text)) Say("    the editor refused the typing");
    }

    // The person picks a recipient from the address book and types the subject after
    // whatever the subject line holds (the library's prefix, when it wrote one).
    void Address(ol::TOlItem& mail, const std::string& who, const std::string& subject) {
        FDriver.AddRecipient(mail, who).Resolve();
        mail.Subject += subject;
    }

    bool Send(ol::TOlItem& mail) {
        const std::size_t before = FApp->Sent.size();
        const bool sent = FDriver.Send(mail);
        if (!sent) return false;
        if (FApp->Sent.size() != before + 1) return false;
        const std::string file = FApp->Sent.back().File;
        Say("    sent: " + file);
        try {
            const ol::TParsedMessage message = ol::ParseMessage(rtl::ReadFileBytes(file));
            for (const char* header :
                 {"From", "To", "Subject", "Date", "SorvaneMarking", "xSorvaneVersion"})
                Say(std::string("      ") + header + ": " + message.Header(header));
            Say("      body: " + Quote(FirstLines(message.Body, 2)));
        } catch (const std::exception& e) {
            Say(std::string("    the message file does not read: ") + e.what());
            return false;
        }
        return true;
    }

    // What the object model holds for the mail now.
    void Shows(ol::TOlItem& mail) {
        Say("    subject: " + Quote(mail.Subject));
        Say("    banner: " + Quote(BodyLines(mail, 1)));
        const std::string marking = UserProperty(mail, "X-SorvaneCurrentMark");
        Say("    marking: " + (marking.empty() ? std::string("(none)") : marking));
    }

    // The first visible quick-select slot whose caption is one of the names (case
    // ignored), else the first visible one; 0 when none shows.
    int QuickSelectSlot(const std::vector<std::string>& names) const {
        int any = 0;
        for (int n = 1; n <= 10; ++n) {
            const std::string id = "svQS" + std::to_string(n);
            if (!FSession->Visible(id)) continue;
            const std::string label = rtl::LowerCaseAscii(rtl::Trim(FSession->Label(id)));
            if (label.empty()) continue;
            if (any == 0) any = n;
            if (std::find(names.begin(), names.end(), label) != names.end()) return n;
        }
        return any;
    }

    static std::string UserProperty(ol::TOlItem& mail, std::string_view name) {
        const auto p = mail.FindUserProperty(name);
        return p ? p->Value : std::string();
    }

    // "[X] " at the start of a subject, '' when there is none.
    static std::string Prefix(const std::string& subject) {
        if (!subject.starts_with('[')) return {};
        const std::size_t close = subject.find("] ");
        return close == std::string::npos ? std::string() : subject.substr(0, close + 2);
    }

    static std::string FirstLines(const std::string& text, std::size_t count) {
        std::vector<std::string> lines;
        for (std::string_view line : rtl::SplitLines(text, false)) {
            const std::string t = rtl::Trim(line);
            if (!t.empty()) lines.push_back(t);
            if (lines.size() == count) break;
        }
        std::string out;
        for (const auto& l : lines) out += (out.empty() ? "" : " / ") + l;
        return out;
    }

    static std::string BodyLines(ol::TOlItem& mail, std::size_t count) {
        return FirstLines(mail.Body(), count);
    }

    static std::string Quote(const std::string& s) { return "\"" + s + "\""; }

    static int Fail(const std::string& why) {
        std::fprintf(stderr, "%sthe Outlook walk failed: %s\n", HostProgramPrefix, why.c_str());
        return 1;
    }

    com::TComPtr<ol::TOlApplication> FApp = com::MakeComObject<ol::TOlApplication>();
    ol::TOutlookDriver FDriver{*FApp};
    om::word::TWordDriver FWord{FApp->Word()};
    std::vector<com::TComPtr<ol::TOlInspector>> FWindows;
    THostSession* FSession = nullptr;
};

}  // namespace

int RunOutlook(const std::string& libraryPath, const std::vector<std::string>& args) {
    std::string sent;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--sent" && i + 1 < args.size()) {
            sent = args[++i];
        } else {
            sent.clear();
            break;
        }
    }
    if (sent.empty()) {
        std::fprintf(stderr,
                     "%susage: sorvane_office_host outlook [--library PATH] --sent FOLDER\n",
                     HostProgramPrefix);
        return 2;
    }
    try {
        TOutlookWalk walk(rtl::ExpandFileName(sent));
        return walk.Run(libraryPath);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%sthe Outlook walk failed: %s\n", HostProgramPrefix, e.what());
        return 1;
    }
}

}  // namespace testkit
