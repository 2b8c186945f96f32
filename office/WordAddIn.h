#pragma once
// The add-in object Word loads: it connects the module and TWordHost to Word, routes
// Word's application events and the ribbon's commands to the host, gives Word its
// ribbon with the Sorvane section of 22 right-click menus, and answers the ribbon's
// getters for the paragraph-marking controls. The library registers the class at load
// (OfficeAddInClasses.h).
//
// Control ids of the context menus carry the menu's suffix "__" + its index, so that
// each id is unique in the XML; the commands and getters strip it.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "core/NativeAddInBase.h"
#include "office/OfficeAppEvents.h"

namespace sorvane {

class TWordHost;

// The paragraph-marking buttons of the classify menu, in menu order.
struct TParagraphMenuButton {
    const char* Id;
    const char* Label;
    const char* Image;
};
inline constexpr std::array<TParagraphMenuButton, 7> ParagraphMenuButtons{{
    {"svParaClassify", "Classify Paragraph", "ParagraphClassify"},
    {"svParaClear", "Clear Paragraph Classification", "ParagraphClear"},
    {"svParaClassifyAll", "Classify All Unmarked Paragraphs", "ParagraphClassifyAll"},
    {"svParaVerify", "Verify Paragraph Markings", "ParagraphVerify"},
    {"svParaCleanup", "Clean Up This Page", "ParagraphCleanup"},
    {"svDocClassification", "Set Document Classification", "DocumentClassification"},
    {"svParaSettings", "Paragraph Marking Settings...", "ParagraphSettings"},
}};

// Word's built-in right-click menus that get the Sorvane section; a menu's index is
// its controls' suffix.
inline constexpr std::array<const char*, 22> WordContextMenus{
    "ContextMenuText",           "ContextMenuField",         "ContextMenuFieldDisplay",
    "ContextMenuTextLinked",     "ContextMenuRichTextFont",  "ContextMenuRichTextFontParagraph",
    "ContextMenuTextEdit",       "ContextMenuSpell",         "ContextMenuGrammar",
    "ContextMenuGrammarReading", "ContextMenuRevision",      "ContextMenuList",
    "ContextMenuHeading",        "ContextMenuHeadingLinked", "ContextMenuDropCap",
    "ContextMenuHyperlink",      "ContextMenuTable",         "ContextMenuTableCell",
    "ContextMenuTableWhole",     "ContextMenuTextTable",     "ContextMenuHeadingTable",
    "ContextMenuListTable"};

// The id up to, not including, its first "__"; the whole id without one.
std::string StripContextSuffix(const std::string& id);
// n for an id whose stripped form is "svCtxQS" (case-sensitive) followed by n as a
// plain decimal; 0 when the rest is no such number or the id is another.
std::int32_t ContextQuickSelectIndex(const std::string& id);
// id is exactly one of ParagraphMenuButtons' ids.
bool IsParagraphMenuId(const std::string& id);
// The whole customUI XML of Word's document ribbon.
std::string WordRibbonXml();

class TSorvaneWordAddIn : public TSorvaneNativeAddIn {
  public:
    // Without a host: empty labels and tips, hidden controls.
    void GetLabel(com::TVariant& Value, const std::string& ControlId) override;
    void GetVisible(com::TVariant& Value, const std::string& ControlId) override;
    void GetImage(com::TVariant& Value, const std::string& ControlId) override;
    void GetScreentip(com::TVariant& Value, const std::string& ControlId) override;
    void GetSupertip(com::TVariant& Value, const std::string& ControlId) override;
    // Takes Word's _Application from the argument (raises, before anything is made,
    // for another program's application object), makes and attaches the module, gives
    // it a TWordHost and hooks Word's events.
    void ConnectHost(com::IDispatch* Application) override;
    void DisconnectHost() override;
    // The ribbon and context menus for "Microsoft.Word.Document" (in any case); '' for
    // every other ribbon.
    std::string BuildCustomUI(const std::string& RibbonId) override;
    void OnAction(const std::string& ControlId) override;
    std::string AddInClassName() const override { return "TSorvaneWordAddIn"; }

    TWordHost* Host() const { return FHost; }
    const TOfficeAppEvents* Events() const { return FEvents.get(); }

  private:
    void WordEvent(com::DISPID id, const TOfficeEventArgs& args);

    TWordHost* FHost = nullptr;  // the module owns it
    std::unique_ptr<TOfficeAppEvents> FEvents;
};

}  // namespace sorvane
