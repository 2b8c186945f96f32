#pragma once
// The world of the attachment-protection and certificate-exchange tests: the identities
// and generic recipient of the protection tests, a module attached for Outlook with the
// sample configuration, Outlook's stand-in with its driver and the Outlook host.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/Sorvane_IMPL.h"
#include "outlook/OutlookHost.h"
#include "outlook/OutlookItems.h"
#include "platform/om/outlook/OutlookDriver.h"
#include "platform/rtl/Files.h"
#include "protection/tests/ZelCryptFixture.h"

namespace outlooktest {

namespace ol = om::outlook;

class ProtectionWorld : public zeltest::ZelCryptTest {
  protected:
    void SetUp() override {
        ZelCryptTest::SetUp();
        InstallGeneric();
        Kit.Attach(sorvane::ohaOutlook);
        Kit.FinishStartup();
        ASSERT_EQ(sorvane::MarkingPropertyName, "SorvaneMarking");
        Alice = MakeParty("alice", "alice password 1");
        BeOwn(Alice, true);
        Kit.WriteUserData(R"({"categories":[],"ECC":{"myCert":"alice"}})");
        sorvane::ClassificationFormat.originator = "ACME";
        app->OutboxFolder = Kit.ScratchPath("outbox");
        olApp.ConnectTo(app.get());
        host = std::make_unique<sorvane::TOutlookHost>(&Kit.Module(), &olApp);
    }
    void TearDown() override {
        host.reset();
        olApp.Disconnect();
    }

    // A file of the files folder with that content.
    std::string Plain(const std::string& name, const std::string& content) {
        rtl::WriteFileAtomic(File(name), content, 0644);
        return File(name);
    }
    // An attachment put into the item directly, as a received mail brings it (no event).
    static ol::TOlAttachment& Put(ol::TOlItem& item, const std::string& name,
                                  const std::string& bytes) {
        auto att = com::MakeComObject<ol::TOlAttachment>(item);
        att->Bytes = bytes;
        att->FileName = att->DisplayName = name;
        item.Attachments().push_back(att);
        return *att;
    }
    static std::vector<std::string> Names(ol::TOlItem& item) {
        std::vector<std::string> out;
        for (const auto& a : item.Attachments()) out.push_back(a->FileName);
        return out;
    }
    static std::vector<std::string> DisplayNames(ol::TOlItem& item) {
        std::vector<std::string> out;
        for (const auto& a : item.Attachments()) out.push_back(a->DisplayName);
        return out;
    }
    // The attachment's bytes in a file of the scratch folder, for the reader to compare.
    std::string Saved(const ol::TOlAttachment& att, const std::string& name) {
        rtl::WriteFileAtomic(Scratch(name), att.Bytes, 0600);
        return Scratch(name);
    }
    static std::string Prop(ol::TOlItem& item, std::string_view name) {
        return sorvane::GetItemProperty(item.Dispatch(), name);
    }
    static void SetProp(ol::TOlItem& item, std::string_view name, const std::string& value) {
        sorvane::SetItemProperty(item.Dispatch(), name, value);
    }
    // A received mail from the sender, opened in its own window.
    ol::TOlItem& Received(const std::string& senderAddress) {
        const auto item = app->NewItem(ol::TItemKind::ikMail);
        item->EntryID = app->NewEntryID();
        item->Folder = ol::TItemFolder::ifInbox;
        item->Properties()->Set(ol::TPropKey::FromTag(ol::PR_MESSAGE_FLAGS), com::TVariant(0));
        item->SenderName = "Sender";
        item->SenderEmailAddress = senderAddress;
        driver.Open(*item);
        return *item;
    }
    // Everything in the private temporary folder, folders too.
    std::vector<std::string> TempEntries() const {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(Scratch("run/sorvane"), ec))
            out.push_back(e.path().filename().string());
        return out;
    }
    std::vector<std::string> LogWith(const std::string& part) const {
        std::vector<std::string> out;
        for (const std::string& line : Kit.LogTexts())
            if (line.find(part) != std::string::npos) out.push_back(line);
        return out;
    }

    zeltest::TParty Alice;
    com::TComPtr<ol::TOlApplication> app = com::MakeComObject<ol::TOlApplication>();
    ol::TOutlookDriver driver{*app};
    ol::TOutlookApplication olApp;
    std::unique_ptr<sorvane::TOutlookHost> host;
};

}  // namespace outlooktest
