#pragma once
// The classification dialog's unit: the dialog TRelForm, which also holds the loaded
// configuration's classification, release and category tables, and the filterable check
// list its release and category lists are made of.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/Automation.h"
#include "platform/rtl/DateTime.h"
#include "platform/vcl/CheckLst.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/StdCtrlsBase.h"

namespace sorvane {

// A check list box and an edit field made into a filterable list of tickable items:
// only the items whose text contains the filter (trimmed, without regard to case) are
// shown as rows, while the tick of every item, shown or not, is kept. Items may be
// ticked together in named groups, each item has a hint that a press on its row shows,
// and a press anywhere on a row's text ticks or unticks it, as a press on its box does.
//
// The controls belong to their form and must outlive the list; the list installs its
// own handlers on them (the list box's OnClickCheck and OnMouseDown, the edit's
// OnChange) and takes them away again when it goes.
//
// OnChange fires only for what the person changes (a box, a row's text) and for
// ToggleGroup; never for SetChecked, ClearChecks, Add or Clear.
class TFilteredCheckList : public vcl::TObject {
  public:
    // ACount may be nullptr: then no count is shown.
    TFilteredCheckList(vcl::TCheckListBox* AList, vcl::TEdit* AFilter, vcl::TLabel* ACount);
    ~TFilteredCheckList() override;

    // Removes every item, hint, tick and group.
    void Clear();
    // Appends an unticked item; the ticks of the others stay.
    void Add(const std::string& AText, const std::string& AHint);
    // Appends a group of item indexes of this list. A member outside the list raises
    // vcl::EStringListError and adds nothing.
    void AddGroup(const std::string& AText, const std::vector<std::int32_t>& AMembers);
    int GroupCount() const { return static_cast<int>(FGroups.Count()); }
    // The group's name, with "✓ " before it when it has members and all are ticked.
    // Raises vcl::EStringListError for a group outside the list.
    std::string GroupText(int g) const;
    // Unticks every member when all are ticked (also for a group without members), else
    // ticks every member; then fires OnChange.
    void ToggleGroup(int g);
    void ClearChecks();
    // Empties the filter field, which shows every item again.
    void ClearFilter();

    // Items by their index in the order of Add, whatever the filter shows. Indexes
    // outside raise vcl::EStringListError "List index out of bounds (<i>)".
    std::string GetItem(int i) const;
    bool GetChecked(int i) const;
    void SetChecked(int i, bool value);

    // The number of items, independent of the filter.
    int Count() const { return FItems.Count(); }
    // Enables or disables the list box and the filter field together.
    void SetEnabled(bool value);

    vcl::TNotifyEvent OnChange;

  private:
    void Rebuild();
    void SyncChecks();
    void UpdateCount();
    void DoChange();
    void FilterChange(vcl::TObject* Sender);
    void ListClickCheck(vcl::TObject* Sender);
    void ItemToggled(int row);
    void ListMouseDown(vcl::TObject* Sender, vcl::TMouseButton Button, vcl::TShiftState Shift,
                       int X, int Y);
    void CheckItem(int i) const;

    vcl::TCheckListBox* FList;
    vcl::TEdit* FFilter;
    vcl::TLabel* FCount;
    vcl::TStrings FItems;
    vcl::TStrings FHints;
    std::vector<bool> FChecked;
    vcl::TStrings FGroups;
    std::vector<std::vector<std::int32_t>> FGroupMembers;
};

// A configuration table of the dialog: texts in the order the configuration gives them,
// searched without regard to case. An entry may own a list of texts of its own (relAs
// keeps a release's "as" codes there).
class TConfigList {
  public:
    int Count() const { return static_cast<int>(FEntries.size()); }
    // Indexes outside raise vcl::EStringListError "List index out of bounds (<i>)".
    const std::string& Strings(int index) const;
    // The texts the entry owns.
    const std::vector<std::string>& Objects(int index) const;
    int Add(const std::string& text, std::vector<std::string> owned = {});
    // The first entry equal to text without regard to case; -1 when none.
    int IndexOf(std::string_view text) const;
    void Clear() { FEntries.clear(); }

  private:
    struct TEntry {
        std::string Text;
        std::vector<std::string> Owned;
    };
    const TEntry& Entry(int index) const;
    std::vector<TEntry> FEntries;
};

// Which piece of the marking a segment holds, in the order the segments come.
enum TMarkingSegmentKind { mskBeforeClass, mskClass, mskRel, mskCat, mskDates, mskTrans };

// One formatted piece of the marking, line breaks already made carriage returns.
struct TMarkingSegment {
    TMarkingSegmentKind kind = mskBeforeClass;
    std::string text;
    // 0x00BBGGRR; 0 stands for the classification's colour, so black cannot be chosen.
    std::int32_t fontColor = 0;
    std::string fontName;
    std::int32_t fontSize = 0;  // points
    vcl::TFontStyles fontStyles = 0;
    vcl::TAlignment alignment = vcl::taLeftJustify;
    bool operator==(const TMarkingSegment&) const = default;
};

// The template with every "<DATE>" made the date, then every "<CLASS>" made className,
// both found without regard to case. The date is written in the review control's
// dateFormat, or in the format settings' short date when that is empty.
std::string FormatDateText(const std::string& ATemplate, rtl::TDateTime date,
                           const std::string& className);

// Runs one formatting step of a marking written into a document. A step that raises
// (std::exception) is not an error of the marking: the text is written already. The
// first such failure of the process is logged as a warning, when a module is there to
// log it; every later one is silent.
void TryFormatting(const std::string& name, const std::function<void()>& step);

// The classification dialog, designed at 96 DPI. One instance per module, created
// hidden before any configuration is loaded; the configuration load clears and fills
// its tables, and the rest of the process reads them. The controls carry the names
// below as component names.
class TRelForm : public vcl::TForm {
  public:
    explicit TRelForm(vcl::TComponent* AOwner);
    ~TRelForm() override;

    void FormCreate(vcl::TObject* Sender);
    void FormDestroy(vcl::TObject* Sender);

    // Shows or hides the release and category columns and fits the form's width to
    // what is shown.
    void ApplyLayout(bool AShowRelease, bool AShowCategory);

    // ---- the selection as marking JSON
    // Resets the selection (the first classification, nothing ticked, dates from today)
    // and loads the marking into it. Never raises: text that is no JSON object leaves
    // the reset state, a bad "rev" or "suc" skips that member only, and any other
    // failure keeps what was loaded so far. Release codes the configuration does not
    // know are dropped, unknown category codes kept after the known ones. Rebuilds that
    // the changes fire do not raise either.
    void setRelFormFromXJSONStr(const std::string& JSONStr);
    // The selection in the dialog's layout: members org, class, rel, cat, only, rev,
    // suc; ", " between members and elements, ": " after names. Raises the level error
    // when the selected code is no level and the list's index error when no
    // classification is selected (no configuration loaded).
    std::string getXJSONStrFromRelForm();
    // The inside of "rel": the ticked release codes quoted, "" for a level without
    // release list.
    std::string relMarkingsToXJSONStr();
    // The "class" member as written, and the "rel" codes joined by ","; "" for text that
    // is empty or no JSON object. Never raise.
    static std::string xClassFromXJSONStr(const std::string& JSONStr);
    static std::string xRelFromXJSONStr(const std::string& JSONStr);

    // ---- building the marking
    // Rebuilds the text pieces (configured "<BR>" marks kept) and brings the dependent
    // controls in line with the selected classification. Raises the level error of a
    // selected code that is no level, after the release controls and pieces were
    // rebuilt; with "as" texts required, vcl::EStringListError when a ticked release
    // has none at the selected classification's position.
    void buildMarkingStrings();
    // buildMarkingStrings, then the preview, markingStr (the preview's text, lines
    // separated by CR alone) and xMarkingStr (the marking JSON); returns markingStr.
    // Raises what those raise.
    std::string buildMarking();
    // The segments of the pieces of the last build, one per piece that is not empty;
    // the translated label only when the configuration requires it. classStrOut
    // receives the classification piece with its line breaks made CR.
    std::vector<TMarkingSegment> buildMarkingSegments(std::string& classStrOut);
    // Writes the segments into the preview reOutput and returns its plain text
    // (paragraphs separated by CR LF). A classification piece that is empty or a lone
    // line break leaves the preview empty.
    std::string buildMarkingRTF_Str();
    // Writes the segments of the last build into a Word range (late bound), replacing
    // what the range held, then afterComplClass in the look of the last segment. The
    // range ends spanning the written text, from the start it was given; the selection
    // is left alone. A classification piece that is empty or a lone line break leaves
    // the range empty at its start. A failed write raises "The marking text could not
    // be written: " + the failure's text; formatting that fails goes to TryFormatting.
    void buildMarkingWordRange(const com::TVariant& range);
    // Writes one piece into a Word range: in place of its text with replaceExisting,
    // else after it; then the piece's formatting, and the range collapsed after it.
    // Nothing for an empty piece. A fontColor of 0 takes the classification's colour.
    void formatWordRange(const com::TVariant& range, const std::string& textAdd,
                         std::int32_t fontColor, const std::string& fontName, std::int32_t fontSize,
                         vcl::TFontStyles fontStyles, vcl::TAlignment alignment,
                         bool replaceExisting);
    // Empties a PowerPoint text range (late bound), appends the segments of the last
    // build with their formatting and afterComplClass unformatted; empties it again for
    // a classification piece that is empty or a lone line break. Every failure raises.
    void buildMarkingTextRange(const com::TVariant& tr);
    // Appends one formatted piece to a PowerPoint text range; raises on any failure.
    void formatTextRange(const com::TVariant& tr, const std::string& textAdd,
                         std::int32_t fontColor, const std::string& fontName, std::int32_t fontSize,
                         vcl::TFontStyles fontStyles, vcl::TAlignment alignment);

    // ---- dates
    // Shows or hides the date band as far as the configuration allows (review control
    // with a review or downgrade date to show); the form's height changes with it.
    void ShowDates(bool AVisible);
    // Review date := today + the default review days; rebuilds.
    void RenewReview();

    // ---- handlers
    void FormShow(vcl::TObject* Sender);
    // Also the handler of ONLY, the review box, both date pickers and both check lists.
    void rgClassificationsClick(vcl::TObject* Sender);
    void cbDowngradeClick(vcl::TObject* Sender);
    void cbRelGroupsChange(vcl::TObject* Sender);
    void cbSucClassChange(vcl::TObject* Sender);
    void btnSucReleaseClick(vcl::TObject* Sender);
    // "Apply classification": closes with OK only after a marking was built and its
    // dates passed their checks; otherwise it says why and the dialog stays open.
    void btnInsertClick(vcl::TObject* Sender);
    void btnAboutClick(vcl::TObject* Sender);
    void btnQuickSelectClick(vcl::TObject* Sender);
    void reOutputResizeRequest(vcl::TObject* Sender, const vcl::TRect& Rect);

    // ---- controls
    vcl::TPanel* pnlColumns;
    vcl::TRadioGroup* rgClassifications;
    vcl::TSplitter* Splitter1;
    vcl::TGroupBox* gbRelease;
    vcl::TComboBox* cbRelGroups;
    vcl::TEdit* eFilterRel;
    vcl::TCheckListBox* clbRelTo;
    vcl::TSplitter* Splitter2;
    vcl::TGroupBox* gbCategory;
    vcl::TCheckBox* cbOnly;
    vcl::TEdit* eFilterCat;
    vcl::TCheckListBox* clbCategory;
    vcl::TFlowPanel* pnlDates;
    vcl::TCheckBox* cbReview;
    vcl::TDateTimePicker* dtpReview;
    vcl::TCheckBox* cbDowngrade;
    vcl::TDateTimePicker* dtpDowngrade;
    vcl::TComboBox* cbSucClass;
    vcl::TButton* btnSucRelease;
    vcl::TLabel* lblPreview;
    vcl::TRichEdit* reOutput;
    vcl::TPanel* pnlFooter;
    vcl::TButton* btnQuickSelect;
    vcl::TButton* btnAbout;
    vcl::TButton* btnInsert;
    vcl::TButton* btnCancel;

    // ---- state
    // Fired by "Manage Quick Select...".
    vcl::TNotifyEvent OnManageQuickSelect;
    // The chosen successor's class code ('' = no scheduled downgrade) and releases.
    std::string FSucClass;
    std::unique_ptr<TConfigList> FSucRel;
    // Category codes of the loaded marking that the configuration does not know.
    std::unique_ptr<TConfigList> FForeignCat;
    // The widths of the three columns as designed.
    std::int32_t FClassWidth = 0;
    std::int32_t FReleaseWidth = 0;
    std::int32_t FCategoryWidth = 0;
    // Text pieces of the marking being built.
    std::string bcs, cs, acs, rl, rs, ts;
    vcl::TColor co = 0;
    std::string xc, xr;

    // ---- configuration tables, indexed like the radio items (classifications), the
    // items of RelTo (releases) or those of Categories (categories)
    std::unique_ptr<TConfigList> addClassStr, transClasStr, transRelStr, transClasStr2, transRelStr2, colorStr,
        realStr, iconStr, xHeaderClassStr, xHeaderRelStr;
    std::string xHeaderRelStrDel;
    std::unique_ptr<TConfigList> classLevel, sensitivityLevelStr, relToStrList;
    std::unique_ptr<TFilteredCheckList> RelTo;
    std::unique_ptr<TFilteredCheckList> Categories;
    // relAs: each release's name, owning its "as" codes (one per classification
    // position); xHeaderCatStr: each category's code.
    std::unique_ptr<TConfigList> relAs, xHeaderCatStr;

    std::string cats, dts;
    // The display text and the marking JSON of the last built marking.
    std::string markingStr;
    std::string xMarkingStr;

  private:
    // The configured default review days when above 0, else five years.
    std::int32_t DefaultReviewDays() const;
    // The review date, and a scheduled downgrade, go into the marking.
    bool ReviewRecorded() const;
    bool SuccessorRecorded() const;
    // The xHeaderClassStr code of the selected classification (the list's index error
    // when none is selected).
    const std::string& SelectedCode() const;
    std::string catMarkingsToXJSONStr();
    std::string sucToXJSONStr();
    // The controls that follow the selected classification.
    void RefreshReleases();
    void RefreshCategories();
    void FillReleaseGroups();
    void FillSuccessorClasses();
    // The one rebuild of every handler (see the source for when it may raise).
    void Rebuild();
    void ResetSelection();
    void LoadSelection(const std::string& JSONStr);

    // Above 0 while this form's own code changes its controls.
    int FCodeChanges = 0;
};

// The text of a caught exception for log lines and messages: the message of an
// exception derived from std::exception, the type name of any other, "(unknown)" when
// there is none.
std::string ExceptionText(const std::exception* e);
std::string ExceptionText(std::exception_ptr e);

}  // namespace sorvane
