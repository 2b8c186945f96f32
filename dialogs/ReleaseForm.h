#pragma once
// The classification dialog's unit. For now it holds the filterable check list that the
// dialog's release and category lists are made of.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/vcl/CheckLst.h"
#include "platform/vcl/StdCtrls.h"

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

}  // namespace sorvane
