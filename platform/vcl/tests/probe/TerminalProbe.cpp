// A small program that shows one form the way the process chooses (on a terminal: as
// text) and writes what was answered to the file named by its argument.

#include <cstdio>
#include <string>

#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/StdCtrlsBase.h"

int main(int argc, char** argv) {
    using namespace vcl;
    if (argc < 2) return 2;
    TForm form(nullptr);
    form.SetCaption("Terminal probe");
    auto* label = new TLabel(&form);
    label->SetParent(&form);
    label->SetBounds(8, 8, 300, 15);
    label->SetCaption(
        "This probe asks for a name and a PIN and reports what it was given, nothing more.");
    auto* name = new TEdit(&form);
    name->SetParent(&form);
    name->SetBounds(8, 30, 120, 21);
    name->SetTextHint("Name");
    auto* pin = new TEdit(&form);
    pin->SetParent(&form);
    pin->SetBounds(8, 60, 120, 21);
    pin->SetPasswordChar('*');
    pin->SetTextHint("PIN");
    auto* ok = new TButton(&form);
    ok->SetParent(&form);
    ok->SetBounds(8, 90, 75, 25);
    ok->SetCaption("OK");
    ok->SetModalResult(mrOk);
    ok->SetDefault(true);
    auto* cancel = new TButton(&form);
    cancel->SetParent(&form);
    cancel->SetBounds(90, 90, 75, 25);
    cancel->SetCaption("Cancel");
    cancel->SetModalResult(mrCancel);
    cancel->SetCancel(true);
    const int result = form.ShowModal();
    std::FILE* out = std::fopen(argv[1], "w");
    if (!out) return 1;
    std::fprintf(out, "result=%d name=%s pin-length=%zu\n", result, name->Text().c_str(),
                 pin->Text().size());
    std::fclose(out);
    return 0;
}
