// The identity window and the recipient picker, as a person uses them: the own identity
// and the certificate list of a fixture folder, the fingerprint label and what "Copy
// fingerprint" copies, a certificate's details, adding a recipient end to end (read back
// by the openssl tool), the folder button, the picker's ticks, and both windows' sizes at
// 144 DPI.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Sorvane_IMPL.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Strings.h"
#include "platform/vcl/CheckLst.h"
#include "platform/vcl/Desktop.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/TextMetrics.h"
#include "protection/CertificateList.h"
#include "protection/CertificateManagement.h"
#include "protection/FingerprintWords.h"
#include "protection/tests/ZelCryptFixture.h"

using namespace sorvane;

namespace {

const char* const WindowTitle = "Sorvane - My identity and recipients";
const char* const PickerTitle = "Sorvane - Select recipients";
const char* const AddTitle = "Add a recipient - select their public certificate";

std::string OpenSsl(const std::vector<std::string>& argv) {
    const testkit::ProgramResult r = testkit::RunProgram(argv);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return r.output;
}

// Line breaks of any kind as LF.
std::string Unified(const std::string& text) {
    return rtl::StringReplaceAll(rtl::StringReplaceAll(text, "\r\n", "\n"), "\r", "\n");
}

std::vector<std::string> Rows(const vcl::TCustomListBox& list) {
    std::vector<std::string> rows;
    for (int i = 0; i < list.Count(); ++i) rows.push_back(list.Items().Strings(i));
    return rows;
}

// The hex groups of an id, four digits each, groups first to last.
std::vector<std::string> Groups(const std::string& id) {
    std::vector<std::string> groups;
    for (std::size_t i = 0; i < id.size(); i += 4) groups.push_back(id.substr(i, 4));
    return groups;
}

std::string Join(const std::vector<std::string>& parts, std::size_t from, std::size_t to) {
    std::string text;
    for (std::size_t i = from; i < to; ++i) text += (i > from ? " " : "") + parts[i];
    return text;
}

class IdentityWindowsTest : public zeltest::ZelCryptTest {
  protected:
    void SetUp() override {
        ZelCryptTest::SetUp();
        Kit.Attach(ohaWord);
    }

    void Own(const std::string& name) {
        Kit.WriteUserData(R"({"categories":[],"ECC":{"myCert":")" + name + R"("}})");
    }
    // A certificate file with its key left out, written where the test says.
    static std::string WriteCertificate(const std::string& path,
                                        const testkit::NameEntries& subject, long notBefore = -3600,
                                        long notAfter = 86400) {
        TPKeyPtr key = testkit::MakeKey("EC:P-256");
        testkit::CertSpec spec;
        spec.Subject = subject;
        spec.NotBeforeSecs = notBefore;
        spec.NotAfterSecs = notAfter;
        TX509Ptr cert = testkit::MakeCertificate(key.get(), spec);
        rtl::ForceDirectories(rtl::ExtractFileDir(path), true);
        rtl::WriteFileAtomic(path, testkit::CertificatePEM(cert.get()), 0644);
        return testkit::CertificateSha256(cert.get());
    }
    // Shows the window through the module and hands it to the person.
    void ShowWindow(const std::function<void(vcl::TDialogUser&, TfrmCertificateManagement&)>& act) {
        Kit.Dialogs().Expect(WindowTitle, [&](vcl::TDialogUser& u) {
            act(u, dynamic_cast<TfrmCertificateManagement&>(u.Form()));
            if (u.Form().ModalResult() == vcl::mrNone) u.Click("btnClose");
        });
        Kit.Module().ShowCertificateManagement();
    }
};

TEST_F(IdentityWindowsTest, TheWindowShowsTheIdentityAndEveryCertificateOfTheFolder) {
    // The folder: recipients with and without a second address, an unreadable file, a
    // file that is no certificate at all, and whatever own identity the row makes.
    WriteCertificate(Folder() + "bob.crt",
                     {{"CN", "Bob Baker"}, {"emailAddress", "bob@example.org"}});
    WriteCertificate(Folder() + "Carol.crt",
                     {{"CN", "carol@example.org"}, {"emailAddress", "Carol@Example.org"}});
    rtl::WriteFileAtomic(Folder() + "broken.crt", "-----BEGIN CERTIFICATE-----\nAAAA\n", 0644);
    rtl::WriteFileAtomic(Folder() + "notes.txt", "not listed", 0644);

    struct TCase {
        const char* What;
        std::function<void()> Make;  // the own identity "me"
        std::string Name, Validity;
        bool Verify, Fingerprint;
        std::vector<std::string> Rows;
    };
    const std::vector<std::string> others = {"Bob Baker <bob@example.org>", "broken (unreadable)",
                                             "carol@example.org"};
    auto with = [&](std::vector<std::string> rows, const std::string& own, std::size_t at) {
        rows.insert(rows.begin() + static_cast<long>(at), own);
        return rows;
    };
    const std::vector<TCase> cases = {
        {"valid", [this] { MakeParty("me", "password 1"); }, "me", "valid until ", true, true,
         with(others, "me", 3)},
        {"expired",
         [this] {
             WriteCertificate(Folder() + "me.crt", {{"CN", "me"}}, -10 * 86400, -86400);
         },
         "me", " - NOT VALID", true, true, with(others, "me", 3)},
        {"certificate missing", [this] { rtl::WriteFileAtomic(Folder() + "me.key", "key"); }, "me",
         "public certificate file is missing", true, false, others},
        {"unreadable", [this] { rtl::WriteFileAtomic(Folder() + "me.crt", "garbage", 0644); }, "me",
         "could not read the certificate", true, false, with(others, "me (unreadable)", 3)},
        {"no identity", [] {}, "", "Start with Create identity, or use an existing identity.",
         false, false, others},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        rtl::TryDeleteFile(Folder() + "me.crt");
        rtl::TryDeleteFile(Folder() + "me.key");
        c.Make();
        Own(c.Name);
        ShowWindow([&](vcl::TDialogUser& u, TfrmCertificateManagement& w) {
            EXPECT_EQ(u.Control("lblCurrentName").Caption(),
                      c.Name.empty() ? "No current certificate selected" : c.Name);
            const std::string validity = u.Control("lblCurrentValidity").Caption();
            if (c.Validity.starts_with("valid until ")) {
                const std::string end = OpenSsl(
                    {"/usr/bin/openssl", "x509", "-in", Folder() + "me.crt", "-noout", "-enddate"});
                EXPECT_EQ(validity, "valid until " + rtl::Trim(end.substr(end.find('=') + 1)));
            } else if (c.Validity.starts_with(" - "))
                EXPECT_TRUE(validity.starts_with("valid until ") && validity.ends_with(c.Validity))
                    << validity;
            else
                EXPECT_EQ(validity, c.Validity);
            EXPECT_EQ(u.Control("btnVerify").Enabled(), c.Verify);
            EXPECT_EQ(u.Control("btnCopyFingerprint").Enabled(), c.Fingerprint);
            EXPECT_EQ(u.Control("lblCurrentFingerprint").Caption().empty(), !c.Fingerprint);
            EXPECT_EQ(Rows(dynamic_cast<vcl::TListBox&>(u.Control("lbTrusted"))), c.Rows);
            EXPECT_EQ(w.TrustedFiles().size(), c.Rows.size());
            // The texts of the shown window, the button pictures and the icon.
            EXPECT_EQ(u.Control("btnVerify").Caption(), "Check my identity");
            EXPECT_EQ(u.Control("btnOpenFolder").Caption(), "Advanced: certificate folder");
            EXPECT_EQ(u.Control("lbTrusted").Hint(),
                      "Double-click a name to check its identity and fingerprint.");
            for (const char* b : {"btnVerify", "btnGenerate", "btnRegister", "btnOpenFolder"}) {
                const auto& glyph = dynamic_cast<vcl::TBitBtn&>(u.Control(b)).Glyph();
                EXPECT_EQ(glyph.Width(), 50) << b;
                EXPECT_EQ(glyph.Pixel(0, 0), vcl::ColorToRGB(vcl::clBtnFace)) << b;
                EXPECT_NE(glyph.Pixel(25, 25), vcl::ColorToRGB(vcl::clBtnFace)) << b;
            }
            EXPECT_FALSE(u.Form().Icon().Empty());
        });
    }
}

TEST_F(IdentityWindowsTest, FingerprintLabelAndTheCopiedBlock) {
    const zeltest::TParty me = MakeParty("me", "password 1");
    Own("me");
    const std::vector<std::string> g = Groups(me.Id);
    ASSERT_EQ(g.size(), 16u);
    std::string label;
    ShowWindow([&](vcl::TDialogUser& u, TfrmCertificateManagement&) {
        label = u.Control("lblCurrentFingerprint").Caption();
        vcl::Clipboard().Clear();
        u.Click("btnCopyFingerprint");
    });
    const std::vector<std::string> lines =
        rtl::SplitString(rtl::StringReplaceAll(label, "\r\n", "\n"), '\n');
    ASSERT_EQ(lines.size(), 6u) << label;
    EXPECT_EQ(lines[0], "Fingerprint:    " + Join(g, 0, 8));
    EXPECT_EQ(lines[1], std::string(16, ' ') + Join(g, 8, 16));
    EXPECT_EQ(lines[2], "");
    // The words and the safety number as the fingerprint block writes them.
    EXPECT_EQ(rtl::Trim(lines[3].substr(16)) + " " + rtl::Trim(lines[4]), FingerprintToWords(me.Id));
    EXPECT_EQ(lines[5], "Safety number:  " + FingerprintSafetyNumber(me.Id));
    EXPECT_EQ(label.find('\r'), label.find("\r\n"));  // CR LF line ends
    // The clipboard holds the block without the label's indentation.
    const std::string copied = vcl::Clipboard().AsText();
    EXPECT_EQ(copied, FingerprintBlock(me.Id));
    EXPECT_EQ(copied, Join(g, 0, 8) + "\r\n" + Join(g, 8, 16) + "\r\n\r\n" + lines[3] + "\r\n" +
                          lines[4] + "\r\n" + lines[5]);
}

TEST_F(IdentityWindowsTest, DetailsOfACertificateByRightClickAndDoubleClick) {
    const std::string id = WriteCertificate(Folder() + "bob.crt", {{"CN", "Bob"}});
    rtl::WriteFileAtomic(Folder() + "broken.crt", "garbage", 0644);
    Own("");
    const std::string details = "Trusted Certificate - Bob";
    ShowWindow([&](vcl::TDialogUser& u, TfrmCertificateManagement&) {
        auto& list = dynamic_cast<vcl::TListBox&>(u.Control("lbTrusted"));
        Kit.Dialogs().Expect(details, [&](vcl::TDialogUser& d) {
            EXPECT_EQ(d.Control("Fingerprint").Text(), FingerprintBlock(id));
            EXPECT_NE(
                Unified(d.Control("Message").Text()).find(
                    "To verify this certificate, compare its fingerprint - or the words or the "
                    "safety number - with its owner by phone or in person.\n\nFingerprint "
                    "(SHA-256):"),
                std::string::npos)
                << d.Text();
            d.Click("OKButton");
        });
        const vcl::TRect bob = list.ItemRect(0);
        u.ClickAt("lbTrusted", 20, bob.Top + 2, vcl::mbRight);
        EXPECT_EQ(list.ItemIndex(), 0);  // the right press selected it
        // Below the last entry: nothing.
        u.ClickAt("lbTrusted", 20, list.ItemRect(2).Top + 2, vcl::mbRight);
        Kit.Dialogs().Expect(details, [](vcl::TDialogUser& d) { d.Click("OKButton"); });
        u.DoubleClick("lbTrusted");
        // A file that no longer reads.
        ExpectBox(vcl::mtError, "The certificate file broken.crt could not be read.");
        u.ClickAt("lbTrusted", 20, list.ItemRect(1).Top + 2, vcl::mbRight);
    });
}

TEST_F(IdentityWindowsTest, AddingARecipientEndToEnd) {
    MakeParty("me", "password 1");
    Own("me");
    const std::string source = File("dave.pem");
    const std::string id =
        WriteCertificate(source, {{"CN", "Dave"}, {"emailAddress", "dave@example.org"}});
    const std::string target = Folder() + "recipient-" + id + ".crt";

    auto addOnce = [&](const std::string& answer) {
        ShowWindow([&](vcl::TDialogUser& u, TfrmCertificateManagement&) {
            Kit.Dialogs().Expect(AddTitle, [&](vcl::TDialogUser& d) {
                d.Type("FileName", source);
                d.Click("Open");
            });
            Kit.Dialogs().Expect("Add recipient and trusted sender", [&](vcl::TDialogUser& d) {
                EXPECT_EQ(d.Control("Fingerprint").Text(), FingerprintBlock(id));
                EXPECT_NE(
                    Unified(d.Control("Message").Text()).find(
                        "Compare this fingerprint with the person by phone or in person before "
                        "adding it.\n\nAdding it makes this person available as a recipient and "
                        "trusts their signatures on future files."),
                    std::string::npos);
                d.Click(answer);
            });
            u.Click("Add recipient...");
            const auto rows = Rows(dynamic_cast<vcl::TListBox&>(u.Control("lbTrusted")));
            EXPECT_EQ(std::count(rows.begin(), rows.end(), "Dave <dave@example.org>"),
                      rtl::FileExists(target) ? 1 : 0);
        });
    };
    addOnce("Cancel");
    EXPECT_FALSE(rtl::FileExists(target));
    addOnce("Add and trust certificate");
    ASSERT_TRUE(rtl::FileExists(target));
    EXPECT_EQ(ModeOf(target), 0644u);
    // The file name's id is the openssl tool's SHA-256 fingerprint of the certificate.
    std::string fingerprint =
        OpenSsl({"/usr/bin/openssl", "x509", "-in", target, "-noout", "-fingerprint", "-sha256"});
    fingerprint =
        rtl::StringReplaceAll(rtl::Trim(fingerprint.substr(fingerprint.find('=') + 1)), ":", "");
    EXPECT_EQ("recipient-" + fingerprint + ".crt", rtl::ExtractFileName(target));
    // Adding it again replaces the file, and leaves nothing else behind.
    addOnce("Add and trust certificate");
    EXPECT_EQ(rtl::ListFiles(Folder(), "*").size(), 3u);

    // The picker lists it.
    Kit.Dialogs().Expect(PickerTitle, [&](vcl::TDialogUser& u) {
        const auto rows = Rows(dynamic_cast<vcl::TCheckListBox&>(u.Control("Recipients")));
        EXPECT_NE(std::find(rows.begin(), rows.end(),
                            "Dave <dave@example.org>   [" + Join(Groups(id), 0, 4) + " ...]"),
                  rows.end());
        u.Click("btnCancel");
    });
    EXPECT_EQ(Kit.Module().PromptForCertificateRecipients(), nullptr);
}

TEST_F(IdentityWindowsTest, ARecipientThatCannotBeAddedWritesNothing) {
    Own("");
    struct TCase {
        const char* What;
        std::string File;
        std::function<void()> Expect;
    };
    const std::string expired = File("old.pem");
    WriteCertificate(expired, {{"CN", "Old"}}, -10 * 86400, -86400);
    const std::string future = File("future.pem");
    WriteCertificate(future, {{"CN", "Future"}}, 86400, 10 * 86400);
    const std::string garbage = File("garbage.crt");
    rtl::WriteFileAtomic(garbage, "no certificate");
    const std::string warning =
        "This certificate is expired or not yet valid. Ask the recipient for a current public "
        "certificate.";
    for (const auto& [file, box] : std::vector<std::pair<std::string, std::string>>{
             {expired, warning},
             {future, warning},
             {garbage, "The recipient could not be added.\r\r"}}) {
        SCOPED_TRACE(file);
        ShowWindow([&](vcl::TDialogUser& u, TfrmCertificateManagement&) {
            Kit.Dialogs().Expect(AddTitle, [&](vcl::TDialogUser& d) {
                d.Type("FileName", file);
                d.Click("Open");
            });
            Kit.Dialogs().Expect({}, [&](vcl::TDialogUser& d) {
                const auto* msg = dynamic_cast<const vcl::TMessageForm*>(&d.Form());
                ASSERT_NE(msg, nullptr);
                EXPECT_EQ(msg->Kind(), box == warning ? vcl::mtWarning : vcl::mtError);
                EXPECT_TRUE(msg->Message().starts_with(box)) << msg->Message();
                d.Click("OK");
            });
            u.Click("Add recipient...");
        });
    }
    EXPECT_FALSE(rtl::DirectoryExists(Folder()));
}

TEST_F(IdentityWindowsTest, TheFolderButtonCreatesTheFolderPrivateAndOpensItOnce) {
    const std::string record = Scratch("opened");
    const std::string opener = Scratch("opener");
    rtl::WriteFileAtomic(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + record + "\"\n", 0755);
    ::setenv("SORVANE_OPENER", opener.c_str(), 1);
    Own("");
    ASSERT_FALSE(rtl::DirectoryExists(Folder()));
    ShowWindow([&](vcl::TDialogUser& u, TfrmCertificateManagement&) {
        u.Click("Advanced: certificate folder");
    });
    ::unsetenv("SORVANE_OPENER");
    ASSERT_TRUE(rtl::DirectoryExists(Folder()));
    EXPECT_EQ(ModeOf(rtl::ExcludeTrailingPathDelimiter(Folder())), 0700u);
    EXPECT_EQ(rtl::ReadFileBytes(record), Folder() + "\n");
}

TEST_F(IdentityWindowsTest, ThePickerTicksByAClickOnANameOrItsBox) {
    const std::string a = WriteCertificate(Folder() + "ann.crt",
                                           {{"CN", "Ann"}, {"emailAddress", "ann@example.org"}});
    const std::string b = WriteCertificate(
        Folder() + "ben.crt", {{"CN", "ben@example.org"}, {"emailAddress", "BEN@example.org"}});
    rtl::WriteFileAtomic(Folder() + "cid.crt", "garbage", 0644);
    TfrmCertList& picker = *CertListForm;
    picker.SetCertificates(Folder(), {"ann", "ben", "cid"});
    EXPECT_EQ(
        Rows(*picker.FRecipients),
        (std::vector<std::string>{"Ann <ann@example.org>   [" + Join(Groups(a), 0, 4) + " ...]",
                                  "ben@example.org   [" + Join(Groups(b), 0, 4) + " ...]",
                                  "cid   [(unreadable certificate)]"}));
    EXPECT_FALSE(picker.ListBox1->Visible());
    Kit.Dialogs().Expect(PickerTitle, [&](vcl::TDialogUser& u) {
        EXPECT_EQ(u.Control("btnOK").Caption(), "Select (0)");
        EXPECT_FALSE(u.Control("btnOK").Enabled());
        auto& list = dynamic_cast<vcl::TCheckListBox&>(u.Control("Recipients"));
        // On a name: ticked by the release.
        u.ClickAt("Recipients", 120, list.ItemRect(1).Top + 2);
        EXPECT_TRUE(list.Checked(1));
        EXPECT_EQ(u.Control("btnOK").Caption(), "Select (1)");
        // On the box: the list's own toggle, once.
        u.ClickAt("Recipients", 3, list.ItemRect(0).Top + 2);
        EXPECT_TRUE(list.Checked(0));
        EXPECT_EQ(u.Control("btnOK").Caption(), "Select (2)");
        u.ClickAt("Recipients", 120, list.ItemRect(1).Top + 2);
        EXPECT_FALSE(list.Checked(1));
        EXPECT_EQ(u.Control("btnOK").Caption(), "Select (1)");
        EXPECT_TRUE(u.Control("btnOK").Enabled());
        u.Click("btnOK");
    });
    ASSERT_EQ(picker.ShowModal(), vcl::mrOk);
    EXPECT_EQ(*picker.GetSelectedCertificates(), std::vector<std::string>{"ann"});
    // A new filling starts without ticks and reuses the list.
    picker.SetCertificates(Folder(), {"ben"});
    EXPECT_EQ(picker.FRecipients->Count(), 1);
    EXPECT_TRUE(picker.GetSelectedCertificates()->empty());
    EXPECT_EQ(picker.btnOK->Caption(), "Select (0)");
}

TEST_F(IdentityWindowsTest, SizesAt144DotsPerInchAreOneAndAHalfTimesThoseAt96) {
    Kit.Detach();
    struct TSizes {
        vcl::TRect Add;
        int Label;
    };
    auto measure = [&](int ppi) {
        vcl::Screen().SetPixelsPerInch(ppi);
        Kit.Attach(ohaWord);
        Own("");
        TSizes sizes;
        ShowWindow([&](vcl::TDialogUser& u, TfrmCertificateManagement&) {
            sizes.Add = u.Control("btnAddRecipient").BoundsRect();
            EXPECT_EQ(u.Control("btnAddRecipient").Anchors(), vcl::akTop | vcl::akRight);
            EXPECT_EQ(sizes.Add.Left, u.Form().ClientWidth() - vcl::MulDiv(155, ppi, 96));
            EXPECT_EQ(sizes.Add.Top, u.Control("lblTrustedTitle").Top() - vcl::MulDiv(2, ppi, 96));
        });
        CertListForm->SetCertificates(Folder(), {});
        sizes.Label = CertListForm->Label1->Height();
        EXPECT_EQ(CertListForm->Label1->Left(), vcl::MulDiv(8, ppi, 96));
        Kit.Detach();
        return sizes;
    };
    const TSizes at96 = measure(96);
    const TSizes at144 = measure(144);
    EXPECT_EQ(at96.Add.Width(), 143);
    EXPECT_EQ(at96.Add.Height(), 25);
    EXPECT_EQ(at96.Label, 38);
    EXPECT_EQ(at144.Add.Width(), 215);  // 214.5 rounded as MulDiv rounds
    EXPECT_EQ(at144.Add.Height(), 38);  // 37.5
    EXPECT_EQ(at144.Label, 57);
}

}  // namespace
