// The Outlook ribbons: the customUI XML of the compose, appointment, read and explorer
// ribbons, the routing of their commands and toggles to the host, and the getters of
// the encryption buttons and the administrator group.

#include "outlook/NativeOutlookAddIn.h"
#include "core/Sorvane_IMPL.h"
#include "outlook/OutlookHost.h"
#include "platform/rtl/Strings.h"

namespace sorvane {

namespace {

// The classification split button with the quick-select entries.
std::string ClassifyBlockXml() {
    // OnAction recognises svSorvane and runs the classification click, so an id changed here must
    // change in the routing below too. The compose and appointment ribbons both embed this block,
    // and its label is asked for at run time instead of being fixed in the XML.
    return "<splitButton id=\"svClassifySplit\" size=\"large\"><button id=\"svSorvane\" "
           "getLabel=\"GetLabel\" getShowLabel=\"GetShowLabel\" screentip=\"Sor Vane\" "
           "image=\"Sorvane\" onAction=\"OnAction\"/><menu id=\"svClassifyMenu\">" +
           QuickSelectMenuXml() + "</menu></splitButton>";
}

// Spliced into the menus of both the compose and the read ribbon. The fragment brings its own
// separator and holds only complete elements, so it fits at any point inside a menu. Ids must be
// unique within one customUI document, so a ribbon can take it only once.
const char* const DecryptXml =
    "<menuSeparator id=\"svDecryptSep\" title=\"Decrypt\"/><button id=\"svDecrypt\" "
    "label=\"Decrypt\" image=\"KelvaroDecrypt\" onAction=\"OnAction\"/>";
const char* const SavePublicKeyXml =
    "<menuSeparator id=\"svCertSep\" title=\"Certificate Management\"/><button "
    "id=\"svSavePublicKey\" label=\"Save a Public Key (from attachment)\" "
    "image=\"KelvaroSavePublicKey\" onAction=\"OnAction\"/>";

// The toggle buttons name the same OnAction callback as the plain buttons, yet their ids are
// matched in OnToggle and OnAction has no branch for them. A new toggle needs a branch in OnToggle
// to act and one in GetPressed to show as pressed.
std::string ComposeRibbonXml() {
    // A property is given either as a fixed attribute or as its get callback, since customUI does
    // not accept both on one control. So svModePin has getLabel, because its caption comes from
    // the host, while svModeGeneric has a plain label. The svShowXHeader button asks for its
    // visibility inside a group that asks too, so it appears only when both answers are true.
    return std::string(
               "<tab idMso=\"TabNewMailMessage\"><group id=\"svGroup\" label=\"Sorvane\">") +
           ClassifyBlockXml() +
           "<splitButton id=\"svKelvaroSplit\" size=\"large\" getVisible=\"GetVisible\">"
           "<toggleButton id=\"svKelvaro\" getLabel=\"GetLabel\" getShowLabel=\"GetShowLabel\" "
           "getImage=\"GetImage\" getPressed=\"GetPressed\" getScreentip=\"GetScreentip\" "
           "getSupertip=\"GetSupertip\" onAction=\"OnAction\"/>"
           "<menu id=\"svKelvaroMenu\" itemSize=\"large\">"
           "<menuSeparator id=\"svModeSep\" title=\"Encryption Mode\"/>"
           "<toggleButton id=\"svModeGeneric\" label=\"Generic\" image=\"KelvaroGeneric\" "
           "getScreentip=\"GetScreentip\" getSupertip=\"GetSupertip\" getPressed=\"GetPressed\" "
           "getEnabled=\"GetEnabled\" onAction=\"OnAction\"/>"
           "<toggleButton id=\"svModePin\" getLabel=\"GetLabel\" image=\"KelvaroPin\" "
           "screentip=\"PIN based Encryption\" supertip=\"only those who know the PIN can "
           "decrypt\" getPressed=\"GetPressed\" getEnabled=\"GetEnabled\" onAction=\"OnAction\"/>"
           "<toggleButton id=\"svModeCertificate\" label=\"Certificate\" "
           "image=\"KelvaroCertificate\" screentip=\"Certificate based Encryption\" "
           "supertip=\"only those with the certificate of recipients (To, CC, BCC) can "
           "decrypt\" getPressed=\"GetPressed\" getEnabled=\"GetEnabled\" onAction=\"OnAction\"/>" +
           DecryptXml + SavePublicKeyXml +
           "<button id=\"svAttachPublicKey\" label=\"Attach my Public Key\" "
           "image=\"KelvaroAttachPublicKey\" onAction=\"OnAction\"/>"
           "<button id=\"svCertificateManagement\" label=\"Certificate Management\" "
           "image=\"KelvaroShowPublicKeys\" onAction=\"OnAction\"/>"
           "</menu></splitButton></group>"
           "<group id=\"svAdminGroup\" label=\"Sorvane (Admin)\" getVisible=\"GetVisible\">"
           "<button id=\"svReloadConfig\" label=\"Reload Config\" image=\"ReloadConfig\" "
           "size=\"large\" onAction=\"OnAction\"/>"
           "<button id=\"svShowXHeader\" label=\"ShowXHeader\" supertip=\"Displays X-Header "
           "information written or detected by SorvaNE\" getVisible=\"GetVisible\" "
           "onAction=\"OnAction\"/>"
           "</group></tab>";
}

std::string AppointmentRibbonXml() {
    return "<tab idMso=\"TabAppointment\"><group id=\"svGroup\" label=\"Sor Vane\">" +
           ClassifyBlockXml() + "</group></tab>";
}

// The face of the split button, svReadKelvaro, and the menu entry svDecrypt share one branch in
// OnAction, so both decrypt.
std::string ReadRibbonXml() {
    // The std::string around the first literal is needed: DecryptXml is a plain char pointer, and
    // a literal plus a pointer does not compile.
    return std::string(
               "<tab idMso=\"TabReadMessage\"><group id=\"svReadGroup\" label=\"Sorvane\" "
               "getVisible=\"GetVisible\"><splitButton id=\"svReadKelvaroSplit\" size=\"large\">"
               "<button id=\"svReadKelvaro\" getLabel=\"GetLabel\" getShowLabel=\"GetShowLabel\" "
               "screentip=\"Kel Varo\" image=\"Kelvaro\" onAction=\"OnAction\"/>"
               "<menu id=\"svReadKelvaroMenu\">") +
           DecryptXml + SavePublicKeyXml + "</menu></splitButton></group></tab>";
}

// The single command here is one that OnAction hands to the module before it looks for a host, so
// it works with the module alone. The id svCertSep also occurs in SavePublicKeyXml, which causes
// no clash because the two land in different ribbon documents.
std::string ExplorerRibbonXml() {
    return "<tab idMso=\"TabMail\"><group id=\"svExplorerGroup\" label=\"Sorvane\" "
           "getVisible=\"GetVisible\"><menu id=\"svExplorerKelvaroMenu\" getLabel=\"GetLabel\" "
           "getShowLabel=\"GetShowLabel\" screentip=\"Kel Varo\" image=\"Kelvaro\" "
           "size=\"large\" itemSize=\"large\"><menuSeparator id=\"svCertSep\" "
           "title=\"Certificate Management\"/><button id=\"svCertificateManagement\" "
           "label=\"Certificate Management\" image=\"KelvaroShowCertificate\" "
           "onAction=\"OnAction\"/></menu></group></tab>";
}

}  // namespace

// Ids are compared without regard to ASCII case. Three compose ids share one ribbon, and an id
// that matches nothing yields an empty string, without even the head and tail.
std::string TSorvaneOutlookAddIn::BuildCustomUI(const std::string& RibbonId) {
    std::string body;
    if (rtl::SameTextAscii(RibbonId, "Microsoft.Outlook.Mail.Compose") ||
        rtl::SameTextAscii(RibbonId, "Microsoft.Outlook.MeetingRequest.Send") ||
        rtl::SameTextAscii(RibbonId, "Microsoft.Outlook.Response.Compose"))
        body = ComposeRibbonXml();
    else if (rtl::SameTextAscii(RibbonId, "Microsoft.Outlook.Appointment"))
        body = AppointmentRibbonXml();
    else if (rtl::SameTextAscii(RibbonId, "Microsoft.Outlook.Mail.Read"))
        body = ReadRibbonXml();
    else if (rtl::SameTextAscii(RibbonId, "Microsoft.Outlook.Explorer"))
        body = ExplorerRibbonXml();
    else
        return {};
    return RibbonXmlHead() + body + RibbonXmlTail();
}

// ---- commands ----

void TSorvaneOutlookAddIn::OnAction(const std::string& ControlId) {
    // The order of the chain matters. The first two commands need only the module, then the host
    // test ends the chain, and the branches below it use FHost unchecked. A command that uses the
    // host must therefore stand below that test.
    if (!FModule) return;
    if (ControlId == "svSorvane") {
        FModule->ClassifyButtonClick(nullptr, nullptr);
    } else if (ControlId == "svCertificateManagement") {
        FModule->ShowCertificateManagement();
    } else if (!FHost) {
        return;
    } else if (ControlId == "svDecrypt" || ControlId == "svReadKelvaro") {
        FHost->DecryptClick();
    } else if (ControlId == "svSavePublicKey") {
        FHost->ImportAttachedPublicCertificates();
    } else if (ControlId == "svAttachPublicKey") {
        FHost->AttachMyPublicCertificate();
    } else if (ControlId == "svReloadConfig") {
        FHost->ReloadConfigClick();
    } else if (ControlId == "svShowXHeader") {
        FHost->ShowXHeaderClick();
    }
}

// Pressed is passed on for the three modes but not for svKelvaro, whose click leaves the new state
// to the host. What the buttons then show comes from GetPressed, not from this argument.
void TSorvaneOutlookAddIn::OnToggle(const std::string& ControlId, bool Pressed) {
    if (!FHost) return;
    if (ControlId == "svKelvaro")
        FHost->KelvaroClick();
    else if (ControlId == "svModeGeneric")
        FHost->KelvaroGenericToggle(Pressed);
    else if (ControlId == "svModePin")
        FHost->KelvaroPinToggle(Pressed);
    else if (ControlId == "svModeCertificate")
        FHost->KelvaroCertificateToggle(Pressed);
}

// ---- getters ----

void TSorvaneOutlookAddIn::GetLabel(com::TVariant& Value, const std::string& ControlId) {
    // The PIN caption is part of the host's menu state. Without a host this id falls through to
    // the inherited getter, like the other ids.
    if (FHost && ControlId == "svModePin") {
        Value = com::TVariant(FHost->KelvaroMenu().PinCaption);
        return;
    }
    TSorvaneNativeAddIn::GetLabel(Value, ControlId);
}

void TSorvaneOutlookAddIn::GetVisible(com::TVariant& Value, const std::string& ControlId) {
    // Hidden is the starting answer, so without a module every control that asks stays invisible.
    // Ids not listed below, such as svKelvaroSplit, are decided by the inherited getter.
    Value = com::TVariant(false);
    if (!FModule) return;
    if (ControlId == "svReadGroup" || ControlId == "svExplorerGroup")
        Value = com::TVariant(FModule->KelvaroAllowed());
    else if (ControlId == "svAdminGroup")
        Value = com::TVariant(FModule->OutlookAdminVisible());
    else if (ControlId == "svShowXHeader")
        Value = com::TVariant(FModule->ShowXHeaderVisible());
    else
        TSorvaneNativeAddIn::GetVisible(Value, ControlId);
}

void TSorvaneOutlookAddIn::GetImage(com::TVariant& Value, const std::string& ControlId) {
    // The host supplies only the image's name or key, and LoadImage turns it into the value the
    // ribbon receives.
    if (FHost && ControlId == "svKelvaro") {
        LoadImage(Value, FHost->KelvaroMenu().KelvaroImage);
        return;
    }
    TSorvaneNativeAddIn::GetImage(Value, ControlId);
}

// The svKelvaro and svModeGeneric tips change with the host's menu state; the PIN and certificate
// tips are fixed in the XML and do not come through here.
void TSorvaneOutlookAddIn::GetScreentip(com::TVariant& Value, const std::string& ControlId) {
    if (FHost && ControlId == "svKelvaro")
        Value = com::TVariant(FHost->KelvaroMenu().KelvaroScreenTip);
    else if (FHost && ControlId == "svModeGeneric")
        Value = com::TVariant(FHost->KelvaroMenu().GenericScreenTip);
    else
        TSorvaneNativeAddIn::GetScreentip(Value, ControlId);
}

void TSorvaneOutlookAddIn::GetSupertip(com::TVariant& Value, const std::string& ControlId) {
    if (FHost && ControlId == "svKelvaro")
        Value = com::TVariant(FHost->KelvaroMenu().KelvaroSuperTip);
    else if (FHost && ControlId == "svModeGeneric")
        Value = com::TVariant(FHost->KelvaroMenu().GenericSuperTip);
    else
        TSorvaneNativeAddIn::GetSupertip(Value, ControlId);
}

void TSorvaneOutlookAddIn::GetPressed(com::TVariant& Value, const std::string& ControlId) {
    // False is set first and there is no inherited call, so an unknown id or a missing host leaves
    // a toggle unpressed.
    Value = com::TVariant(false);
    if (!FHost) return;
    const TKelvaroMenuState& menu = FHost->KelvaroMenu();
    if (ControlId == "svKelvaro")
        Value = com::TVariant(menu.KelvaroPressed);
    else if (ControlId == "svModeGeneric")
        Value = com::TVariant(menu.GenericPressed);
    else if (ControlId == "svModePin")
        Value = com::TVariant(menu.PinPressed);
    else if (ControlId == "svModeCertificate")
        Value = com::TVariant(menu.CertificatePressed);
}

void TSorvaneOutlookAddIn::GetEnabled(com::TVariant& Value, const std::string& ControlId) {
    // The default is the reverse of the one in GetPressed: an unknown id or a missing host gives
    // an enabled control. A mode button may thus look usable without a host, but OnToggle then
    // returns without doing anything.
    Value = com::TVariant(true);
    if (!FHost) return;
    const TKelvaroMenuState& menu = FHost->KelvaroMenu();
    if (ControlId == "svModeGeneric")
        Value = com::TVariant(menu.GenericEnabled);
    else if (ControlId == "svModePin")
        Value = com::TVariant(menu.PinEnabled);
    else if (ControlId == "svModeCertificate")
        Value = com::TVariant(menu.CertificateEnabled);
}

}  // namespace sorvane
