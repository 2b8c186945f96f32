#pragma once
// The tool's result windows: each has a taskbar button of its own and no owner, so that
// a report shown by the agent is found like any program's window.

#include <string>
#include <vector>

#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/StdCtrlsBase.h"

namespace sorvane {

class TToolWindow : public vcl::TForm {
  public:
    using vcl::TForm::TForm;

  protected:
    void CreateParams(vcl::TCreateParams& params) override;
};

// Shows the lines, read-only, in a modal TToolWindow centred on the screen and on top of
// other windows, sized width x height in 96-DPI units (at least 400 x 220), with a
// "Close" button that has the focus. Proportional text ("Segoe UI" 10 pt) wraps its
// words; monospace text ("Consolas" 10 pt) keeps its lines and scrolls both ways.
// Components: "Memo", "ButtonPanel", "Close".
void ShowTextWindow(const std::string& caption, const std::vector<std::string>& lines, int width,
                    int height, bool monospace);

}  // namespace sorvane
