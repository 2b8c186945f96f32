/*
 * Keeps a check list whose ticks survive filtering: the state lives in FChecked, one entry per
 * item, while the list box shows only the rows that match the filter text. Each row carries its
 * item's index, the way back from a row to its tick and hint. Changes made by code go into
 * FChecked and are pushed to the rows by SyncChecks; a user's click goes the other way, through
 * ItemToggled. OnChange reports clicks and group toggles, but not SetChecked or ClearChecks.
 */
#include "dialogs/ReleaseForm.h"

#include "platform/rtl/Strings.h"

namespace sorvane {

namespace {

const char* const GroupTickedMark = "\xE2\x9C\x93 ";  // "✓ "

}  // namespace

// The handlers capture this, so the object must stay at its address until the destructor detaches
// them. ACount may be null; the other two controls are used at once.
TFilteredCheckList::TFilteredCheckList(vcl::TCheckListBox* AList, vcl::TEdit* AFilter,
                                       vcl::TLabel* ACount)
    : FList(AList), FFilter(AFilter), FCount(ACount) {
    FList->OnClickCheck = [this](vcl::TObject* Sender) { ListClickCheck(Sender); };
    FList->OnMouseDown = [this](vcl::TObject* Sender, vcl::TMouseButton Button,
                                vcl::TShiftState Shift, int X,
                                int Y) { ListMouseDown(Sender, Button, Shift, X, Y); };
    FFilter->OnChange = [this](vcl::TObject* Sender) { FilterChange(Sender); };
}

TFilteredCheckList::~TFilteredCheckList() {
    // The controls stay with their form; none of their events may reach this list again.
    FList->OnClickCheck = nullptr;
    FList->OnMouseDown = nullptr;
    FFilter->OnChange = nullptr;
}

void TFilteredCheckList::CheckItem(int i) const {
    if (i < 0 || i >= Count())
        throw vcl::EStringListError("List index out of bounds (" + std::to_string(i) + ")");
}

// Groups go with the items, since their members are item indexes. The filter text stays and
// applies to items added later.
void TFilteredCheckList::Clear() {
    FItems.Clear();
    FHints.Clear();
    FChecked.clear();
    FGroups.Clear();
    FGroupMembers.clear();
    Rebuild();
}

// All three lists must have grown before Rebuild, which reads the new item's text and tick.
void TFilteredCheckList::Add(const std::string& AText, const std::string& AHint) {
    FItems.Add(AText);
    FHints.Add(AHint);
    FChecked.push_back(false);
    Rebuild();
}

void TFilteredCheckList::AddGroup(const std::string& AText,
                                  const std::vector<std::int32_t>& AMembers) {
    // Checked before anything is stored, because the group methods later index FChecked without a
    // check. Items must therefore be added before a group that names them.
    for (std::int32_t m : AMembers) CheckItem(m);
    FGroups.Add(AText);
    FGroupMembers.push_back(AMembers);
}

std::string TFilteredCheckList::GroupText(int g) const {
    const std::string& name = FGroups.Strings(g);
    const std::vector<std::int32_t>& members = FGroupMembers[static_cast<std::size_t>(g)];
    // An empty group never counts as ticked.
    bool all = !members.empty();
    for (std::int32_t m : members) all = all && FChecked[static_cast<std::size_t>(m)];
    return all ? GroupTickedMark + name : name;
}

// A partly ticked group becomes fully ticked, and only a full one is cleared: with members 0, 2
// and 5 and just 0 ticked, the first call ticks all three and the second clears them.
void TFilteredCheckList::ToggleGroup(int g) {
    FGroups.Strings(g);  // the list's index error for a group outside
    const std::vector<std::int32_t>& members = FGroupMembers[static_cast<std::size_t>(g)];
    bool all = true;
    for (std::int32_t m : members) all = all && FChecked[static_cast<std::size_t>(m)];
    for (std::int32_t m : members) FChecked[static_cast<std::size_t>(m)] = !all;
    SyncChecks();
    DoChange();
}

void TFilteredCheckList::ClearChecks() {
    FChecked.assign(FChecked.size(), false);
    SyncChecks();
}

void TFilteredCheckList::ClearFilter() {
    FFilter->SetText("");
}

std::string TFilteredCheckList::GetItem(int i) const {
    return FItems.Strings(i);
}

bool TFilteredCheckList::GetChecked(int i) const {
    CheckItem(i);
    return FChecked[static_cast<std::size_t>(i)];
}

void TFilteredCheckList::SetChecked(int i, bool value) {
    CheckItem(i);
    FChecked[static_cast<std::size_t>(i)] = value;
    SyncChecks();
}

void TFilteredCheckList::SetEnabled(bool value) {
    FList->SetEnabled(value);
    FFilter->SetEnabled(value);
}

void TFilteredCheckList::Rebuild() {
    // Trimmed and compared in upper case, so " ab " finds "Cable".
    const std::string f = rtl::UpperCase(rtl::Trim(FFilter->Text()));
    vcl::TStrings& rows = FList->Items();
    rows.BeginUpdate();
    try {
        rows.Clear();
        for (int i = 0; i < Count(); ++i)
            if (f.empty() || rtl::UpperCase(FItems.Strings(i)).find(f) != std::string::npos)
                rows.AddObject(FItems.Strings(i), i);
    } catch (...) {
        rows.EndUpdate();
        throw;
    }
    rows.EndUpdate();
    SyncChecks();
}

void TFilteredCheckList::SyncChecks() {
    const vcl::TStrings& rows = FList->Items();
    for (int r = 0; r < rows.Count(); ++r)
        FList->SetChecked(r, FChecked[static_cast<std::size_t>(rows.Objects(r))]);
    UpdateCount();
}

// Hidden ticks are those in FChecked without a ticked row: five in total with two shown give "5
// selected · 3 hidden".
void TFilteredCheckList::UpdateCount() {
    if (FCount == nullptr) return;
    int total = 0;
    for (bool c : FChecked) total += c ? 1 : 0;
    int shown = 0;
    for (int r = 0; r < FList->Count(); ++r) shown += FList->Checked(r) ? 1 : 0;
    const int hidden = total - shown;
    if (total == 0)
        FCount->SetCaption("");
    else if (hidden < 1)
        FCount->SetCaption(std::to_string(total) + " selected");
    else
        FCount->SetCaption(std::to_string(total) + " selected \xC2\xB7 " + std::to_string(hidden) +
                           " hidden");
}

void TFilteredCheckList::DoChange() {
    if (OnChange) OnChange(this);
}

void TFilteredCheckList::FilterChange(vcl::TObject*) {
    Rebuild();
}

void TFilteredCheckList::ListClickCheck(vcl::TObject*) {
    if (FList->ItemIndex() >= 0) ItemToggled(FList->ItemIndex());
}

void TFilteredCheckList::ItemToggled(int row) {
    // The tick is stored before DoChange, so a handler that calls GetChecked sees the new state.
    FChecked[static_cast<std::size_t>(FList->Items().Objects(row))] = FList->Checked(row);
    UpdateCount();
    DoChange();
}

void TFilteredCheckList::ListMouseDown(vcl::TObject*, vcl::TMouseButton, vcl::TShiftState, int X,
                                       int Y) {
    const int row = FList->ItemAtPos(vcl::TPoint{X, Y}, true);
    if (row < 0) {
        FList->SetHint("");
        return;
    }
    FList->SetHint(FHints.Strings(FList->Items().Objects(row)));
    // Switching the hint off and on again shows the new one at once.
    FList->SetShowHint(false);
    FList->SetShowHint(true);
    // The list box toggles a press on the box itself; this list toggles one on the text.
    // Both use the list box's own box width, so a press at the box's edge toggles once.
    const vcl::TRect r = FList->ItemRect(row);
    const int cw = FList->CheckWidth();
    // With a width of 16 and a row from 0 to 200, the box is X below 16, or 185 to 199 when
    // reading right to left.
    const bool onBox = FList->UseRightToLeftAlignment()
                           ? (X + cw - r.Right > 0 && X + cw - r.Right < cw)
                           : X - r.Left < cw;
    if (onBox) return;
    FList->SetChecked(row, !FList->Checked(row));
    ItemToggled(row);
}

}  // namespace sorvane
