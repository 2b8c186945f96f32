// The classification dialog's form: its design, what its creation adds to it, the
// configuration tables it owns and the layout of its columns.

#include "dialogs/ReleaseForm.h"

#include <algorithm>

#include "platform/rtl/Strings.h"
#include "platform/vcl/TextMetrics.h"

namespace sorvane {

// ---- TConfigList ----

const TConfigList::TEntry& TConfigList::Entry(int index) const {
    // Count() itself is already out of range, so an empty list rejects every index. SelectedCode()
    // passes ItemIndex() straight through, so -1 for no selected button ends as this exception.
    if (index < 0 || index >= Count())
        throw vcl::EStringListError("List index out of bounds (" + std::to_string(index) + ")");
    // The cast stays after the check, since a negative int would become a huge unsigned index.
    return FEntries[static_cast<std::size_t>(index)];
}

// The reference points into the list's own entry, so copy the text if it must outlast a Clear or
// Add.
const std::string& TConfigList::Strings(int index) const {
    return Entry(index).Text;
}

const std::vector<std::string>& TConfigList::Objects(int index) const {
    return Entry(index).Owned;
}

// Duplicates are not looked for: the same text added twice gives two entries, and IndexOf finds
// the first. The result is the new entry's index, 0 for the first one.
int TConfigList::Add(const std::string& text, std::vector<std::string> owned) {
    FEntries.push_back({text, std::move(owned)});
    return Count() - 1;
}

// Searches from the front and ignores case, so "abc" finds "ABC". Code that compares entries with
// == instead, as FillSuccessorClasses does, is stricter.
int TConfigList::IndexOf(std::string_view text) const {
    for (int i = 0; i < Count(); ++i)
        if (rtl::SameText(FEntries[static_cast<std::size_t>(i)].Text, text)) return i;
    return -1;
}

// ---- TRelForm ----

namespace {

// The form becomes the owner and frees the control, so the members stay plain pointers. The parent
// only decides where the control is shown.
template <typename T>
T* Make(vcl::TForm* form, vcl::TWinControl* parent, const char* name) {
    T* control = new T(form);
    control->SetName(name);
    control->SetParent(parent);
    return control;
}

// A negative height is the character height in pixels without the internal leading. At 96 DPI, -11
// is 11 * 72 / 96 = 8.25, about 8 points.
vcl::TFont Tahoma(int height) {
    return vcl::TFont("Tahoma", height);
}

}  // namespace

// The numbers up to EndDesign are pixels at 96 DPI. FormCreate and the later handlers pass theirs
// through ScaleValue instead.
TRelForm::TRelForm(vcl::TComponent* AOwner) : vcl::TForm(AOwner, vcl::TDesign{96}) {
    SetName("RelForm");
    SetCaption("Classify document");
    SetFont(Tahoma(-11));
    SetBorderIcons(vcl::biSystemMenu);
    SetFormStyle(vcl::fsStayOnTop);
    SetPosition(vcl::poOwnerFormCenter);
    SetClientWidth(674);
    SetClientHeight(315);
    // Zero sets no limit. ApplyLayout later replaces the minimum width by the one its columns or
    // footer need and keeps the minimum height.
    SetConstraints({420, 300, 0, 0});

    // The bottom band, placed from the bottom up: footer, preview, its label, dates.
    pnlFooter = Make<vcl::TPanel>(this, this, "pnlFooter");
    // A VCL panel shows its name as its caption once it is named, so each panel here gets an empty
    // one.
    pnlFooter->SetCaption("");
    pnlFooter->SetBevelOuter(vcl::bvNone);
    // 272 + 43 = 315, the client height, so the footer ends at the bottom edge.
    pnlFooter->SetBounds(0, 272, 674, 43);
    pnlFooter->SetAlign(vcl::alBottom);
    pnlFooter->SetPadding({6, 9, 6, 9});

    btnQuickSelect = Make<vcl::TButton>(this, pnlFooter, "btnQuickSelect");
    btnQuickSelect->SetBounds(6, 9, 140, 25);
    btnQuickSelect->SetCaption("Manage Quick Select...");

    btnAbout = Make<vcl::TButton>(this, pnlFooter, "btnAbout");
    btnAbout->SetBounds(152, 9, 75, 25);
    btnAbout->SetCaption("About...");

    btnInsert = Make<vcl::TButton>(this, pnlFooter, "btnInsert");
    btnInsert->SetBounds(593, 9, 75, 25);
    btnInsert->SetAnchors(vcl::akTop | vcl::akRight);
    btnInsert->SetCaption("Apply classification");
    btnInsert->SetDefault(true);
    // The button sets mrOk before its click handler runs, which lets btnInsertClick put back
    // mrNone and keep the dialog open when the marking fails or a date is refused.
    btnInsert->SetModalResult(vcl::mrOk);

    btnCancel = Make<vcl::TButton>(this, pnlFooter, "btnCancel");
    btnCancel->SetBounds(510, 9, 75, 25);
    btnCancel->SetAnchors(vcl::akTop | vcl::akRight);
    btnCancel->SetCaption("Cancel");
    btnCancel->SetCancel(true);
    btnCancel->SetModalResult(vcl::mrCancel);

    reOutput = Make<vcl::TRichEdit>(this, this, "reOutput");
    reOutput->SetBounds(6, 252, 662, 20);
    reOutput->SetAlignWithMargins(true);
    reOutput->SetMargins({6, 1, 6, 0});
    reOutput->SetAlign(vcl::alBottom);
    reOutput->SetFont(Tahoma(-11));
    reOutput->SetReadOnly(true);
    // Enter in the preview goes on to the form's default button instead of being taken by the
    // edit.
    reOutput->SetWantReturns(false);

    lblPreview = Make<vcl::TLabel>(this, this, "lblPreview");
    lblPreview->SetBounds(8, 237, 660, 13);
    lblPreview->SetAlignWithMargins(true);
    lblPreview->SetMargins({8, 3, 6, 1});
    lblPreview->SetAlign(vcl::alBottom);
    lblPreview->SetCaption("Marking preview");

    pnlDates = Make<vcl::TFlowPanel>(this, this, "pnlDates");
    pnlDates->SetCaption("");
    pnlDates->SetBevelOuter(vcl::bvNone);
    pnlDates->SetBounds(0, 205, 674, 29);
    pnlDates->SetAlign(vcl::alBottom);
    pnlDates->SetPadding({6, 0, 6, 0});
    // The height follows the rows the controls wrap into, so ShowDates reads it again after
    // showing the band rather than counting on 29.
    pnlDates->SetAutoSize(true);
    // The client height of 315 leaves the band out: ShowDates adds the band's height when it shows
    // it and takes it off when it hides it.
    pnlDates->SetVisible(false);

    cbReview = Make<vcl::TCheckBox>(this, pnlDates, "cbReview");
    cbReview->SetBounds(0, 0, 72, 23);
    cbReview->SetCaption("Review on");
    dtpReview = Make<vcl::TDateTimePicker>(this, pnlDates, "dtpReview");
    dtpReview->SetBounds(0, 0, 88, 23);
    cbDowngrade = Make<vcl::TCheckBox>(this, pnlDates, "cbDowngrade");
    cbDowngrade->SetBounds(0, 0, 95, 23);
    cbDowngrade->SetAlignWithMargins(true);
    cbDowngrade->SetMargins({9, 0, 0, 0});
    cbDowngrade->SetCaption("Downgrade on");
    dtpDowngrade = Make<vcl::TDateTimePicker>(this, pnlDates, "dtpDowngrade");
    dtpDowngrade->SetBounds(0, 0, 88, 23);
    cbSucClass = Make<vcl::TComboBox>(this, pnlDates, "cbSucClass");
    // Only listed items can be chosen, so the handlers can work from ItemIndex alone.
    cbSucClass->SetStyle(vcl::csDropDownList);
    cbSucClass->SetBounds(0, 0, 134, 21);
    btnSucRelease = Make<vcl::TButton>(this, pnlDates, "btnSucRelease");
    btnSucRelease->SetBounds(0, 0, 130, 23);
    btnSucRelease->SetCaption("Release: none \xE2\x96\xBE");  // "▾"

    // The three columns fill what is left above the band.
    pnlColumns = Make<vcl::TPanel>(this, this, "pnlColumns");
    pnlColumns->SetCaption("");
    pnlColumns->SetBevelOuter(vcl::bvNone);
    pnlColumns->SetBounds(0, 0, 674, 205);
    pnlColumns->SetAlign(vcl::alClient);
    pnlColumns->SetPadding({6, 6, 6, 2});

    rgClassifications = Make<vcl::TRadioGroup>(this, pnlColumns, "rgClassifications");
    // The columns add up across the panel: 6 + 220 = 226, splitter to 230, release to 444,
    // splitter to 448, category to 668, and 6 of padding give 674.
    rgClassifications->SetBounds(6, 6, 220, 197);
    rgClassifications->SetAlign(vcl::alLeft);
    rgClassifications->SetCaption("CLASSIFICATION");
    rgClassifications->SetColor(vcl::clWhite);

    Splitter1 = Make<vcl::TSplitter>(this, pnlColumns, "Splitter1");
    Splitter1->SetBounds(226, 6, 4, 197);
    Splitter1->SetAlign(vcl::alLeft);

    gbCategory = Make<vcl::TGroupBox>(this, pnlColumns, "gbCategory");
    gbCategory->SetBounds(448, 6, 220, 197);
    gbCategory->SetAlign(vcl::alRight);
    gbCategory->SetCaption("CATEGORY");
    gbCategory->SetPadding({0, 8, 0, 0});

    Splitter2 = Make<vcl::TSplitter>(this, pnlColumns, "Splitter2");
    Splitter2->SetBounds(444, 6, 4, 197);
    Splitter2->SetAlign(vcl::alRight);

    gbRelease = Make<vcl::TGroupBox>(this, pnlColumns, "gbRelease");
    gbRelease->SetBounds(230, 6, 214, 197);
    gbRelease->SetAlign(vcl::alClient);
    // The drop-down stands in for the heading: FillReleaseGroups makes "RELEASE" its first item
    // and selects it.
    gbRelease->SetCaption("");
    gbRelease->SetPadding({0, 8, 0, 0});

    cbRelGroups = Make<vcl::TComboBox>(this, gbRelease, "cbRelGroups");
    cbRelGroups->SetStyle(vcl::csDropDownList);
    cbRelGroups->SetBounds(6, 16, 134, 21);
    cbRelGroups->SetHint("Release groups");
    cbRelGroups->SetShowHint(true);

    eFilterRel = Make<vcl::TEdit>(this, gbRelease, "eFilterRel");
    eFilterRel->SetBounds(138, 16, 70, 21);
    eFilterRel->SetAnchors(vcl::akTop | vcl::akRight);
    eFilterRel->SetTextHint("Filter");

    clbRelTo = Make<vcl::TCheckListBox>(this, gbRelease, "clbRelTo");
    clbRelTo->SetAlignWithMargins(true);
    // The list fills the whole group box, so the top margin leaves room for the drop-down and the
    // filter, which are not aligned.
    clbRelTo->SetMargins({4, 26, 4, 4});
    clbRelTo->SetAlign(vcl::alClient);
    clbRelTo->SetFont(Tahoma(-13));
    clbRelTo->SetItemHeight(17);
    clbRelTo->SetShowHint(true);

    cbOnly = Make<vcl::TCheckBox>(this, gbCategory, "cbOnly");
    cbOnly->SetBounds(85, 18, 50, 17);
    cbOnly->SetAnchors(vcl::akTop | vcl::akRight);
    cbOnly->SetCaption("ONLY");

    eFilterCat = Make<vcl::TEdit>(this, gbCategory, "eFilterCat");
    eFilterCat->SetBounds(139, 16, 75, 21);
    eFilterCat->SetAnchors(vcl::akTop | vcl::akRight);
    eFilterCat->SetTextHint("Filter");

    clbCategory = Make<vcl::TCheckListBox>(this, gbCategory, "clbCategory");
    clbCategory->SetAlignWithMargins(true);
    clbCategory->SetMargins({4, 26, 4, 4});
    clbCategory->SetAlign(vcl::alClient);
    clbCategory->SetFont(Tahoma(-13));
    clbCategory->SetItemHeight(17);
    clbCategory->SetShowHint(true);

    // The closure holds its own copies of this and the handler pointer, so it goes on working
    // after notify has gone out of scope.
    const auto notify = [this](void (TRelForm::*handler)(vcl::TObject*)) {
        return [this, handler](vcl::TObject* Sender) { (this->*handler)(Sender); };
    };
    rgClassifications->OnClick = notify(&TRelForm::rgClassificationsClick);
    cbRelGroups->OnChange = notify(&TRelForm::cbRelGroupsChange);
    // Check boxes and date pickers share the classification's handler because a change to them
    // needs just a Rebuild. The two drop-downs have more to do and get their own.
    cbOnly->OnClick = notify(&TRelForm::rgClassificationsClick);
    cbReview->OnClick = notify(&TRelForm::rgClassificationsClick);
    dtpReview->OnChange = notify(&TRelForm::rgClassificationsClick);
    cbDowngrade->OnClick = notify(&TRelForm::cbDowngradeClick);
    dtpDowngrade->OnChange = notify(&TRelForm::rgClassificationsClick);
    cbSucClass->OnChange = notify(&TRelForm::cbSucClassChange);
    btnSucRelease->OnClick = notify(&TRelForm::btnSucReleaseClick);
    reOutput->OnResizeRequest = [this](vcl::TObject* Sender, const vcl::TRect& Rect) {
        reOutputResizeRequest(Sender, Rect);
    };
    btnQuickSelect->OnClick = notify(&TRelForm::btnQuickSelectClick);
    btnAbout->OnClick = notify(&TRelForm::btnAboutClick);
    btnInsert->OnClick = notify(&TRelForm::btnInsertClick);

    // RelTo does not exist before FormCreate has run, and Rebuild returns at once while it is
    // missing, so earlier events that end there have no effect.
    OnCreate = notify(&TRelForm::FormCreate);
    OnShow = notify(&TRelForm::FormShow);
    // The form library runs OnDestroy after this class's destructor, when the lists are
    // gone; the destructor runs FormDestroy itself instead.
    EndDesign();
}

TRelForm::~TRelForm() {
    // Resetting an empty pointer does nothing, so this also holds if FormCreate never ran. With
    // RelTo gone, a late event stops at the check in Rebuild.
    FormDestroy(this);
}

void TRelForm::FormCreate(vcl::TObject*) {
    transClasStr = std::make_unique<TConfigList>();
    transRelStr = std::make_unique<TConfigList>();
    transClasStr2 = std::make_unique<TConfigList>();
    transRelStr2 = std::make_unique<TConfigList>();
    addClassStr = std::make_unique<TConfigList>();
    colorStr = std::make_unique<TConfigList>();
    realStr = std::make_unique<TConfigList>();
    iconStr = std::make_unique<TConfigList>();
    // Positions match the radio buttons: SelectedCode looks up ItemIndex() here, and
    // FillSuccessorClasses reads realStr and the buttons at the same index. Fill them in the same
    // order.
    xHeaderClassStr = std::make_unique<TConfigList>();
    // Positions match RelTo's entries: a tick at j is stored as the code at j.
    xHeaderRelStr = std::make_unique<TConfigList>();
    xHeaderRelStrDel = ", ";

    SetCaption("Sorvane - Classification");
    btnInsert->SetCaption("Apply classification");

    // The button grows to its caption and keeps its right edge; Cancel stays beside it.
    const int insertRight = btnInsert->Left() + btnInsert->Width();
    // The text width is already in screen pixels, so only the 28 around it is scaled. At 96 DPI a
    // caption 100 wide gives 128, moving the left edge from 593 to 540 and Cancel to 540 - 8 - 75
    // = 457.
    const int insertWidth = std::max(
        btnInsert->Width(),
        vcl::TextMetrics().TextWidth(btnInsert->Font(), btnInsert->Caption()) + ScaleValue(28));
    btnInsert->SetBounds(insertRight - insertWidth, btnInsert->Top(), insertWidth,
                         btnInsert->Height());
    btnCancel->SetLeft(btnInsert->Left() - ScaleValue(8) - btnCancel->Width());

    eFilterRel->SetTextHint("Filter release recipients");
    eFilterCat->SetTextHint("Filter categories");
    eFilterRel->SetTabOrder(1);
    clbRelTo->SetTabOrder(2);

    cbDowngrade->SetCaption("Scheduled change on");
    // The new caption is longer than the designed 95 pixels allow for. The flow panel moves the
    // controls behind it along.
    cbDowngrade->SetWidth(
        vcl::TextMetrics().TextWidth(cbDowngrade->Font(), cbDowngrade->Caption()) + ScaleValue(28));

    const auto hint = [](vcl::TControl* control, const char* text) {
        control->SetHint(text);
        control->SetShowHint(true);
    };
    hint(cbReview,
         "Date when a person should review this classification. Ticked: recorded with the "
         "classification and "
         "shown in the marking.");
    hint(cbDowngrade,
         "A successor changes the classification or release recipients from this date - choose it "
         "on the right. "
         "Sorvane asks you to apply it when the document is opened. Ticked: recorded with the "
         "classification and "
         "shown in the marking.");
    hint(gbRelease,
         "Release restrictions identify the countries or organisations permitted to receive the "
         "information.");
    hint(gbCategory,
         "Categories describe handling or need-to-know restrictions. They are separate from "
         "release recipients.");
    hint(cbOnly,
         "Restricts this category marking to the selected audience, using your organisation's ONLY "
         "convention.");

    // Use these wrappers for positions, not the list boxes: RelTo counts every release whatever
    // the filter shows, and that is the numbering xHeaderRelStr follows.
    RelTo = std::make_unique<TFilteredCheckList>(clbRelTo, eFilterRel, nullptr);
    Categories = std::make_unique<TFilteredCheckList>(clbCategory, eFilterCat, nullptr);
    // cbRelGroupsChange counts on this event: after ToggleGroup it does not rebuild by itself.
    RelTo->OnChange = [this](vcl::TObject* Sender) { rgClassificationsClick(Sender); };
    Categories->OnChange = [this](vcl::TObject* Sender) { rgClassificationsClick(Sender); };

    // ApplyLayout goes back to these widths, since client alignment and the splitters change the
    // real ones.
    FClassWidth = rgClassifications->Width();
    FReleaseWidth = gbRelease->Width();
    FCategoryWidth = gbCategory->Width();

    relToStrList = std::make_unique<TConfigList>();
    relAs = std::make_unique<TConfigList>();
    classLevel = std::make_unique<TConfigList>();
    sensitivityLevelStr = std::make_unique<TConfigList>();
    xHeaderCatStr = std::make_unique<TConfigList>();
    // Holds release codes. cbSucClassChange fills it from the ticked releases when a successor is
    // first chosen.
    FSucRel = std::make_unique<TConfigList>();
    FForeignCat = std::make_unique<TConfigList>();
}

void TRelForm::FormDestroy(vcl::TObject*) {
    // The check lists first: they let go of the controls' events, and the controls are
    // freed after this.
    RelTo.reset();
    Categories.reset();
    // The braces hold addresses because a unique_ptr cannot be copied into an initializer list. A
    // list added to FormCreate belongs here too.
    for (std::unique_ptr<TConfigList>* list :
         {&addClassStr, &transClasStr, &transRelStr, &transClasStr2, &transRelStr2, &colorStr,
          &realStr, &iconStr, &xHeaderClassStr, &xHeaderRelStr, &classLevel, &sensitivityLevelStr,
          &relToStrList, &relAs, &xHeaderCatStr, &FSucRel, &FForeignCat})
        list->reset();
}

// Shows the wanted columns and fits the form's width to them. It can be called again at any time;
// widths dragged with the splitters are then lost.
void TRelForm::ApplyLayout(bool AShowRelease, bool AShowCategory) {
    const bool anyColumn = AShowRelease || AShowCategory;
    // Holds back alignment until EnableAlign, so that the columns are placed once from the final
    // settings and not moved after each change in between.
    pnlColumns->DisableAlign();
    gbRelease->SetVisible(AShowRelease);
    gbCategory->SetVisible(AShowCategory);
    rgClassifications->SetAlign(anyColumn ? vcl::alLeft : vcl::alClient);
    // Without the release column nothing else would fill the middle, so the category takes the
    // remaining space.
    gbCategory->SetAlign(AShowRelease ? vcl::alRight : vcl::alClient);
    // Each splitter sits on the side of the column it resizes.
    Splitter1->SetVisible(anyColumn);
    // Controls with the same alignment are ordered by position, so the splitter must start at the
    // column's right edge, 6 + 220 = 226 in the design.
    Splitter1->SetLeft(rgClassifications->Left() + rgClassifications->Width());
    Splitter2->SetVisible(AShowRelease && AShowCategory);
    Splitter2->SetLeft(gbCategory->Left() - Splitter2->Width());
    rgClassifications->SetWidth(FClassWidth);
    if (AShowRelease) gbCategory->SetWidth(FCategoryWidth);
    pnlColumns->EnableAlign();

    // In design pixels: 12 + 220 = 232 for the classification alone, 450 with releases, 456 with
    // categories, and 232 + 218 + 224 = 674 with both.
    int columns = pnlColumns->Padding().Left + pnlColumns->Padding().Right + FClassWidth;
    if (AShowRelease) columns += Splitter1->Width() + FReleaseWidth;
    if (AShowCategory) columns += Splitter1->Width() + FCategoryWidth;
    // The last term, half of the Quick Select button, keeps a gap between the left and right
    // buttons, 70 pixels in the design.
    const int footer = pnlFooter->Padding().Left + pnlFooter->Padding().Right +
                       btnQuickSelect->Width() + btnAbout->Width() + btnCancel->Width() +
                       btnInsert->Width() + 4 * btnInsert->Margins().Left +
                       btnQuickSelect->Width() / 2;

    vcl::TSizeConstraints limits = Constraints();
    // The minimum left by an earlier call would stop the form from getting narrower, for example
    // from three columns to one, so it is lifted first.
    limits.MinWidth = 0;
    SetConstraints(limits);
    // With the classification alone the footer decides, as its buttons need more than the 232
    // pixels of the column.
    SetClientWidth(std::max(columns, footer));
    // Constraints apply to the whole window, so this takes Width() with the borders, not the
    // client width. The user can then widen the form but not squeeze it.
    limits.MinWidth = Width();
    SetConstraints(limits);
}

}  // namespace sorvane
