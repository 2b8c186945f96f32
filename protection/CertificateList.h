#pragma once
// "Sorvane - Select recipients": a check list of the identity folder's certificates, one
// row per identity name with its owner and the start of its certificate id. A click
// anywhere on a row ticks it, not only on its box; "Select (n)" counts the ticks and is
// enabled only with at least one.
//
// The module makes one window and keeps it; SetCertificates fills it before each show.
// Components: "Label1", "ListBox1" (hidden from the first filling on), "Recipients" (the
// check list, from the first filling on), "pnlButtons", "btnOK", "btnCancel".

#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/CheckLst.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/StdCtrlsBase.h"

namespace sorvane {

class TfrmCertList : public vcl::TForm {
  public:
    explicit TfrmCertList(vcl::TComponent* AOwner);
    ~TfrmCertList() override;

    // Fills the list with the certificates AFolder + name + ".crt", in the order given,
    // none ticked. A certificate that cannot be read keeps its row, marked so.
    void SetCertificates(const std::string& AFolder, const std::vector<std::string>& ANames);
    // The names (not the shown texts) of the ticked rows, in list order.
    std::unique_ptr<std::vector<std::string>> GetSelectedCertificates() const;

    vcl::TLabel* Label1;
    vcl::TListBox* ListBox1;
    vcl::TPanel* pnlButtons;
    vcl::TButton* btnOK;
    vcl::TButton* btnCancel;
    // Made at the first SetCertificates, in place of ListBox1.
    vcl::TCheckListBox* FRecipients = nullptr;

  private:
    void UpdateCount();
    void RecipientsMouseUp(vcl::TObject* Sender, vcl::TMouseButton Button, vcl::TShiftState Shift,
                           int X, int Y);

    std::vector<std::string> FNames;
};

}  // namespace sorvane
