/*
 * Lets a person tick the recipients of a file and gives back their identity names. The constructor
 * lays out the window in 96-dpi units; SetCertificates then rewrites the texts, puts a check list
 * in the place of the plain list box on its first call, and adds one row per name. FNames holds
 * the names in row order, so a row's index is what links a tick to its identity. Ticks made by the
 * list itself and by RecipientsMouseUp both end in UpdateCount, and GetSelectedCertificates turns
 * them back into names.
 */
#include "protection/CertificateList.h"

#include "platform/rtl/Strings.h"
#include "platform/vcl/TextMetrics.h"
#include "protection/Crypto.OpenSSL.Certificates.h"

namespace sorvane {

namespace {

// The form passed to the constructor owns the control and frees it, so the raw pointers kept in
// the form's fields are not deleted here.
template <typename T>
T* Make(vcl::TForm* form, vcl::TWinControl* parent, const char* name) {
    T* control = new T(form);
    control->SetName(name);
    control->SetParent(parent);
    return control;
}

// The row of one identity: its owner and the first 16 hex digits of its certificate id.
std::string RowText(const std::string& folder, const std::string& name) {
    std::string display = name;
    std::string id = "(unreadable certificate)";
    try {
        // Folder and name are joined as they stand, so the folder must already end in a path
        // delimiter. If a later call throws, the row keeps the owner read so far beside the
        // unreadable mark.
        const std::unique_ptr<TOpenSSLCert> cert = LoadCertificateFile(folder + name + ".crt");
        display = cert->GetDisplayName();
        const std::string email = cert->GetEmailAddress();
        if (!email.empty() && !rtl::SameText(email, display)) display += " <" + email + ">";
        // 16 digits and the three separators between their groups make 19 characters; substr
        // simply takes less when the text is shorter.
        id = FormatHexGroups(cert->GetCertificateID(), 0).substr(0, 19) + " ...";
    } catch (const std::exception&) {
        // The row stays, so the person sees that the certificate is there but unusable.
    }
    return display + "   [" + id + "]";
}

}  // namespace

TfrmCertList::TfrmCertList(vcl::TComponent* AOwner) : vcl::TForm(AOwner, vcl::TDesign{96}) {
    SetName("frmCertList");
    SetCaption("Certificate List");
    SetPosition(vcl::poScreenCenter);
    SetClientWidth(497);
    SetClientHeight(297);

    pnlButtons = Make<vcl::TPanel>(this, this, "pnlButtons");
    pnlButtons->SetBounds(0, 256, 497, 41);
    pnlButtons->SetAlign(vcl::alBottom);
    pnlButtons->SetCaption("");

    btnOK = Make<vcl::TButton>(this, pnlButtons, "btnOK");
    btnOK->SetBounds(331, 6, 75, 29);
    btnOK->SetCaption("OK");
    btnOK->SetDefault(true);
    btnOK->SetModalResult(vcl::mrOk);

    btnCancel = Make<vcl::TButton>(this, pnlButtons, "btnCancel");
    btnCancel->SetBounds(412, 6, 75, 29);
    btnCancel->SetCaption("Cancel");
    btnCancel->SetCancel(true);
    btnCancel->SetModalResult(vcl::mrCancel);

    Label1 = Make<vcl::TLabel>(this, this, "Label1");
    Label1->SetFont(vcl::TFont("Tahoma", -16));
    Label1->SetBounds(16, 7, 0, 0);
    Label1->SetCaption("Select one or more recipients (click to select)");

    ListBox1 = Make<vcl::TListBox>(this, this, "ListBox1");
    ListBox1->SetBounds(0, 33, 497, 223);
    ListBox1->SetAnchors(vcl::akLeft | vcl::akTop | vcl::akRight | vcl::akBottom);
    ListBox1->SetFont(vcl::TFont("Calibri", -15));
    ListBox1->SetItemHeight(18);
    ListBox1->SetHint("You can use Certificate Encryption to Recipients listed here");

    EndDesign();
}

TfrmCertList::~TfrmCertList() = default;

void TfrmCertList::SetCertificates(const std::string& AFolder,
                                   const std::vector<std::string>& ANames) {
    FNames = ANames;
    // These sizes are set after EndDesign, so they are scaled by hand: S(38) is 38 at 96 dpi and
    // 57 at 144 dpi.
    auto S = [this](int n) { return vcl::MulDiv(n, PixelsPerInch(), 96); };
    SetCaption("Sorvane - Select recipients");
    Label1->SetCaption(
        "Tick everyone who should be able to open this file - click a name or its box.");
    Label1->SetAutoSize(false);
    Label1->SetWordWrap(true);
    Label1->SetAlign(vcl::alTop);
    Label1->SetAlignWithMargins(true);
    Label1->SetMargins({S(8), 0, 0, 0});
    Label1->SetHeight(S(38));

    // Later calls reuse the check list and only refill it, so its handlers are attached once.
    // Place, anchors, tab order and font come from ListBox1 before that is hidden.
    if (FRecipients == nullptr) {
        FRecipients = new vcl::TCheckListBox(this);
        FRecipients->SetName("Recipients");
        FRecipients->SetParent(ListBox1->Parent());
        FRecipients->SetBoundsRect(ListBox1->BoundsRect());
        FRecipients->SetAnchors(ListBox1->Anchors());
        FRecipients->SetTabOrder(ListBox1->TabOrder());
        FRecipients->SetFont(ListBox1->Font());
        FRecipients->SetAlign(vcl::alClient);
        ListBox1->SetVisible(false);
        FRecipients->OnClickCheck = [this](vcl::TObject*) { UpdateCount(); };
        FRecipients->OnMouseUp = [this](vcl::TObject* Sender, vcl::TMouseButton Button,
                                        vcl::TShiftState Shift, int X,
                                        int Y) { RecipientsMouseUp(Sender, Button, Shift, X, Y); };
    }

    FRecipients->Items().BeginUpdate();
    FRecipients->Clear();
    for (const std::string& name : FNames) FRecipients->Items().Add(RowText(AFolder, name));
    FRecipients->Items().EndUpdate();
    UpdateCount();
}

// Counts afresh from the rows instead of keeping a running number, so it may be called after any
// change, even twice for one click.
void TfrmCertList::UpdateCount() {
    int ticked = 0;
    if (FRecipients != nullptr)
        for (int i = 0; i < FRecipients->Count(); ++i)
            if (FRecipients->Checked(i)) ++ticked;
    btnOK->SetCaption("Select (" + std::to_string(ticked) + ")");
    btnOK->SetEnabled(ticked > 0);
}

void TfrmCertList::RecipientsMouseUp(vcl::TObject*, vcl::TMouseButton Button, vcl::TShiftState,
                                     int X, int Y) {
    if (Button != vcl::mbLeft) return;
    const int index = FRecipients->ItemAtPos(vcl::TPoint{X, Y}, true);
    if (index < 0) return;
    // A release on the box itself was the list's own toggle.
    const int boxEnd =
        vcl::TextMetrics().CheckBoxWidth(PixelsPerInch()) + vcl::MulDiv(4, PixelsPerInch(), 96);
    // Toggling here as well would undo the list's own toggle and the click would seem to do
    // nothing. The 4 extra pixels grow with the screen, to 6 at 144 dpi.
    if (X <= boxEnd) return;
    FRecipients->SetChecked(index, !FRecipients->Checked(index));
    UpdateCount();
}

std::unique_ptr<std::vector<std::string>> TfrmCertList::GetSelectedCertificates() const {
    auto names = std::make_unique<std::vector<std::string>>();
    // Before the first filling there is no check list, and the caller gets an empty vector, not a
    // null pointer.
    if (FRecipients == nullptr) return names;
    for (int i = 0; i < FRecipients->Count() && i < static_cast<int>(FNames.size()); ++i)
        if (FRecipients->Checked(i)) names->push_back(FNames[static_cast<std::size_t>(i)]);
    return names;
}

}  // namespace sorvane
