// The mapping of shown forms to a screen backend, on a backend that records what it is
// told and lets the test play the person.

#include "platform/vcl/ScreenForms.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "platform/vcl/CheckLst.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/StdCtrlsBase.h"
#include "platform/vcl/TextMetrics.h"
#include "platform/win/MessageLoop.h"

namespace {

using namespace vcl;

// ---- the recording backend

struct TWidget {
    SvId Parent = 0;
    int Kind = 0;
    std::string Name;
    std::string Text;
    SvRect Bounds{};
    // Holds the last value sent for each state. The tests read it with at(), which throws for a
    // state that was never sent, so an expected 0 also proves that the 0 was sent.
    std::map<int, int> States;
    std::vector<std::string> Items;
};

// Widgets is what the screen would show now, while Calls is the history. Bounds and items change
// only the former, so a test of the history can't see them.
struct TRecorder {
    SvEventFn Fn = nullptr;
    void* Context = nullptr;
    std::map<SvId, TWidget> Widgets;
    std::vector<std::string> Calls;
    // One inner list for each wait, holding the descriptors the backend was asked to watch.
    std::vector<std::vector<int>> WaitFds;
    std::string Clipboard;
    bool Open = false;
};

// The backend is a table of plain function pointers, so its lambdas can't capture anything and
// reach the recorder of the running test through this pointer.
TRecorder* gRec = nullptr;

// Looks the id up with find, because operator[] would add an empty widget for an unknown id. A
// destroyed widget has no name left, so callers that log a removal must ask before erasing.
std::string Name(SvId id) {
    const auto it = gRec->Widgets.find(id);
    return it == gRec->Widgets.end() ? "?" : it->second.Name;
}

// The entries are matched to the members of SvBackend by position alone, so they must stay in its
// order. The measurements are fixed numbers that the tests can calculate with: a scale of 1.5, 9
// pixels for each byte of text, and 20 for heights and the check box.
const SvBackend FakeBackend = {
    SORVANE_SCREEN_VERSION,
    [] { return ""; },
    [](SvEventFn fn, void* context) {
        // Kept so that Person can later send events by the same route a real screen would use.
        gRec->Fn = fn;
        gRec->Context = context;
        gRec->Open = true;
        return 1;
    },
    [] { gRec->Open = false; },
    [] { return 1.5; },
    [] { return 1; },
    [](int32_t, SvMonitor* m) {
        *m = SvMonitor{{0, 0, 2880, 1620}, {0, 0, 2880, 1560}, 1};
        return 1;
    },
    [](int32_t* x, int32_t* y) { *x = *y = 0; },
    [](const SvFont*, const char*, size_t length) { return static_cast<int32_t>(length * 9); },
    [](const SvFont*) { return 20; },
    [](const SvFont*, const char*, size_t, int32_t) { return 20; },
    [] { return 20; },
    [](SvId id, SvId parent, int32_t kind, const char* name) {
        gRec->Widgets[id] = TWidget{parent, kind, name};
        gRec->Calls.push_back("Create " + std::string(name));
        return 1;
    },
    [](SvId id) {
        // Logged first, while the widget still has a name to look up.
        gRec->Calls.push_back("Destroy " + Name(id));
        // Its children go with it.
        std::vector<SvId> gone{id};
        // The list grows while it is walked, so grandchildren are found too: a window brings in
        // its panel, and the panel then brings in its label. It is walked by index because
        // push_back may move the elements, and erasing waits until the search is over so that the
        // map isn't changed while it is iterated.
        for (std::size_t i = 0; i < gone.size(); ++i)
            for (const auto& [child, w] : gRec->Widgets)
                if (w.Parent == gone[i]) gone.push_back(child);
        for (SvId g : gone) gRec->Widgets.erase(g);
    },
    [](SvId id, const SvRect* r) { gRec->Widgets[id].Bounds = *r; },
    [](SvId id, const char* text, size_t length) {
        gRec->Widgets[id].Text.assign(text, length);
        gRec->Calls.push_back("SetText " + Name(id) + " " + gRec->Widgets[id].Text);
    },
    [](SvId, const char*, size_t) {},
    [](SvId id, int32_t state, int32_t value) {
        gRec->Widgets[id].States[state] = value;
        gRec->Calls.push_back("SetState " + Name(id) + " " + std::to_string(state) + "=" +
                              std::to_string(value));
    },
    [](SvId, const SvFont*) {},
    [](SvId, int32_t, uint32_t) {},
    [](SvId id, const char* const* texts, const size_t* lengths, const int32_t* checked,
       int32_t count) {
        // Each call replaces the whole list. The array of ticks may be null, so it is tested
        // before it is read; a ticked row is kept as its text followed by " [x]".
        auto& items = gRec->Widgets[id].Items;
        items.clear();
        for (int32_t i = 0; i < count; ++i)
            items.push_back(std::string(texts[i], lengths[i]) +
                            (checked && checked[i] ? " [x]" : ""));
    },
    [](SvId id, const SvRun*, int32_t) { gRec->Calls.push_back("SetRichText " + Name(id)); },
    [](SvId, const SvImage*) {},
    [](SvId id) { gRec->Calls.push_back("SetFocus " + Name(id)); },
    [](const char* text, size_t length) { gRec->Clipboard.assign(text, length); },
    [](char*, size_t) -> int64_t { return -1; },
    [](SvId, SvImage*) { return 0; },
    [](SvImage*) {},
    [](SvPollFd* fds, int32_t count, int32_t) {
        // Notes the descriptors and returns at once with none ready, so a loop turn never blocks
        // in a test.
        std::vector<int> list;
        for (int32_t i = 0; i < count; ++i) list.push_back(fds[i].fd);
        gRec->WaitFds.push_back(list);
        return 0;
    },
    [](SvId, const char*, int32_t, int32_t, int32_t) { return 0; },
    [](SvId, const char*, const char*, size_t) { return 0; },
    [](SvId, const char*, int32_t) { return 0; },
};

class ScreenForms : public ::testing::Test {
  protected:
    // The recorder pointer is set before TScreenForms is built, because every backend function
    // that records goes through it. Registering the driver comes last, when there is an object to
    // register.
    ScreenForms() {
        gRec = &Rec;
        Forms = std::make_unique<TScreenForms>(FakeBackend);
        SetModalDriver(Forms.get());
    }
    ~ScreenForms() override {
        // Undone in reverse: the driver is unregistered before its object is freed, and the
        // recorder pointer is cleared only after that, so backend calls made during the
        // destruction still find it.
        SetModalDriver(nullptr);
        Forms.reset();
        gRec = nullptr;
        // Screen() outlives the fixture, so the 144 pixels per inch and the monitor taken from the
        // fake backend are put back for the tests that follow.
        Screen().SetPixelsPerInch(96);
        Screen().SetMonitors({});
    }

    // Returns the first match in id order, or 0 when no widget has the name, so names have to be
    // unique within a test.
    SvId Id(const std::string& name) const {
        for (const auto& [id, w] : Rec.Widgets)
            if (w.Name == name) return id;
        return 0;
    }
    // Throws for a name that isn't on the screen. The reference is good only until that widget is
    // destroyed.
    const TWidget& W(const std::string& name) const { return Rec.Widgets.at(Id(name)); }
    // The person acts; the loop carries it out.
    void Person(int kind, const std::string& name, int index = 0, int value = 0,
                const std::string& text = {}) {
        // The event points into the caller's text, which lives until Person returns and so covers
        // both the callback and the loop pass after it.
        SvEvent e{kind, Id(name), index, value, text.c_str(), text.size()};
        // A failed assertion leaves only this helper; the test itself goes on with its next line.
        ASSERT_NE(e.id, 0u) << name;
        Rec.Fn(Rec.Context, &e);
        Loop.ProcessMessages();
    }
    // The form owns every control made here, whatever its parent, so tests keep plain pointers and
    // delete nothing. Position is set but size is left at the control's default.
    template <class T>
    T* Add(TWinControl* parent, const std::string& name, int left, int top) {
        auto* c = new T(&Form);
        c->SetName(name);
        c->SetParent(parent);
        c->SetLeft(left);
        c->SetTop(top);
        return c;
    }

    // Members are destroyed from the bottom up, so the form goes first, while the recorder and the
    // loop are still there.
    win::TVirtualMessageLoop Loop;
    TRecorder Rec;
    std::unique_ptr<TScreenForms> Forms;
    TForm Form{nullptr};
};

TEST_F(ScreenForms, TheScreenScalesTheLayoutAndMeasuresText) {
    // The backend's scale of 1.5 times the usual 96 gives 144.
    EXPECT_EQ(Screen().PixelsPerInch(), 144);
    EXPECT_EQ(Screen().WorkAreaRect(), Bounds(0, 0, 2880, 1560));
    // Three bytes at 9 pixels each.
    EXPECT_EQ(TextMetrics().TextWidth(DefaultFont(), "abc"), 27);
    EXPECT_EQ(TextMetrics().CheckBoxWidth(144), 20);
    // The backend's 20 belongs to 144 pixels per inch; at 96 that is 20 * 96 / 144 = 13.3, which
    // comes out as 13.
    EXPECT_EQ(TextMetrics().CheckBoxWidth(96), 13);
}

TEST_F(ScreenForms, EveryControlKindBecomesItsWidgetAtItsBoundsByName) {
    Form.SetName("Sample");
    Form.SetCaption("Sample");
    Form.SetBorderStyle(bsDialog);
    Form.SetBounds(100, 50, 640, 480);
    auto* panel = Add<TPanel>(&Form, "Panel", 0, 0);
    // A border of 4 moves the panel's client area, so the label placed at 10, 12 is expected on
    // the screen at 14, 16.
    panel->SetBorderWidth(4);
    panel->SetBounds(0, 0, 600, 400);
    Add<TLabel>(panel, "Label", 10, 12)->SetCaption("&Name");
    Add<TButton>(panel, "Button", 10, 40)->SetDefault(true);
    Add<TEdit>(panel, "Edit", 10, 70)->SetPasswordChar('*');
    Add<TMemo>(panel, "Memo", 10, 100);
    Add<TRichEdit>(panel, "Rich", 200, 10);
    Add<TCheckBox>(panel, "Check", 200, 120)->SetChecked(true);
    auto* radios = Add<TRadioGroup>(panel, "Radios", 200, 150);
    radios->Items().Add("One");
    radios->Items().Add("Two");
    radios->SetItemIndex(1);
    // Widgets are found by name, so the group's first button needs one of its own to be looked up.
    radios->Buttons(0).SetName("RadioOne");
    Add<TGroupBox>(panel, "Group", 400, 10);
    Add<TListBox>(panel, "List", 400, 150)->Items().Add("row");
    auto* checks = Add<TCheckListBox>(panel, "Checks", 400, 260);
    checks->Items().Add("a");
    checks->Items().Add("b");
    checks->SetChecked(1, true);
    auto* combo = Add<TComboBox>(panel, "Combo", 10, 200);
    combo->SetStyle(csDropDownList);
    combo->Items().Add("x");
    combo->SetItemIndex(0);
    Add<TDateTimePicker>(panel, "Date", 10, 230);
    Add<TProgressBar>(panel, "Progress", 10, 260)->SetPosition(40);
    Add<TImage>(panel, "Image", 10, 290);
    Form.Show();

    const std::pair<const char*, int> kinds[] = {
        {"Sample", SV_WINDOW},     {"Panel", SV_PANEL},    {"Label", SV_LABEL},
        {"Button", SV_BUTTON},     {"Edit", SV_EDIT},      {"Memo", SV_MEMO},
        {"Rich", SV_RICHTEXT},     {"Check", SV_CHECKBOX}, {"RadioOne", SV_RADIO},
        {"Radios", SV_GROUP},      {"Group", SV_GROUP},    {"List", SV_LIST},
        {"Checks", SV_CHECKLIST},  {"Combo", SV_COMBO},    {"Date", SV_DATE},
        {"Progress", SV_PROGRESS}, {"Image", SV_IMAGE}};
    for (const auto& [name, kind] : kinds) {
        SCOPED_TRACE(name);
        ASSERT_NE(Id(name), 0u);
        EXPECT_EQ(W(name).Kind, kind);
    }
    // Children sit inside their parent's client area (the panel's border), the window
    // is its client area on the screen.
    const TWidget& label = W("Label");
    EXPECT_EQ(label.Parent, Id("Panel"));
    EXPECT_EQ((std::vector<int>{label.Bounds.x, label.Bounds.y}), (std::vector<int>{14, 16}));
    const TPoint origin = Form.ClientOrigin();
    // The widget covers the client area only, so it starts at the form's left edge of 100 plus the
    // width of its frame.
    EXPECT_EQ(W("Sample").Bounds.x, 100 + origin.X);
    EXPECT_EQ(W("Sample").Bounds.width, Form.ClientWidth());
    EXPECT_EQ(W("RadioOne").Parent, Id("Radios"));
    // What each shows.
    EXPECT_EQ(label.Text, "Name");
    EXPECT_EQ(W("Button").States.at(SV_DEFAULT), 1);
    EXPECT_EQ(W("Edit").States.at(SV_PASSWORD), 1);
    EXPECT_EQ(W("Check").States.at(SV_CHECKED), 1);
    // Item 1 is the selected one, so the first button must have been sent an explicit 0.
    EXPECT_EQ(W("RadioOne").States.at(SV_CHECKED), 0);
    EXPECT_EQ(W("Checks").Items, (std::vector<std::string>{"a", "b [x]"}));
    EXPECT_EQ(W("Combo").States.at(SV_ITEMINDEX), 0);
    EXPECT_EQ(W("Combo").States.at(SV_EDITABLE), 0);
    EXPECT_EQ(W("Progress").States.at(SV_POSITION), 40);
    EXPECT_EQ(W("Sample").States.at(SV_RESIZABLE), 0);
    EXPECT_EQ(W("Sample").States.at(SV_CLOSEBOX), 1);
    EXPECT_EQ(W("Sample").States.at(SV_VISIBLE), 1);

    // Hidden again, the window goes with its widgets.
    Form.Hide();
    // Id gives 0 once the window is gone, and no widget is stored under 0, so the search ends at
    // end().
    EXPECT_TRUE(Rec.Widgets.find(Id("Sample")) == Rec.Widgets.end());
    // One call for the window is the last thing sent; the backend drops the children along with
    // it.
    EXPECT_EQ(Rec.Calls.back(), "Destroy Sample");
}

TEST_F(ScreenForms, AHandlersChangesShowAtTheNextSync) {
    Form.SetName("F");
    auto* label = Add<TLabel>(&Form, "Status", 10, 10);
    label->SetCaption("Waiting");
    auto* edit = Add<TEdit>(&Form, "Field", 10, 40);
    edit->SetEnabled(false);
    auto* go = Add<TButton>(&Form, "Go", 10, 80);
    go->OnClick = [&](TObject*) {
        label->SetCaption("Ready");
        edit->SetEnabled(true);
    };
    Form.Show();
    EXPECT_EQ(W("Field").States.at(SV_ENABLED), 0);
    // Forgets the calls made while the form was first shown, so that only those caused by the
    // click are examined.
    Rec.Calls.clear();
    Person(SV_EV_CLICK, "Go");
    EXPECT_EQ(W("Status").Text, "Ready");
    EXPECT_EQ(W("Field").States.at(SV_ENABLED), 1);
    // Only what changed was sent.
    for (const std::string& call : Rec.Calls) EXPECT_EQ(call.find("Go"), std::string::npos) << call;
    // A change by a timer's work shows at the next loop turn.
    Loop.Post([&] { label->SetCaption("Later"); });
    // The posted change happens during the first pass, so a second one is run to give the sync its
    // turn.
    Loop.ProcessMessages();
    Loop.ProcessMessages();
    EXPECT_EQ(W("Status").Text, "Later");
}

TEST_F(ScreenForms, EachEventReachesItsHandlerAsAPersonsAction) {
    Form.SetName("F");
    std::vector<std::string> heard;
    auto* check = Add<TCheckBox>(&Form, "Check", 0, 0);
    check->OnClick = [&](TObject*) {
        heard.push_back(std::string("check ") + (check->Checked() ? "on" : "off"));
    };
    auto* edit = Add<TEdit>(&Form, "Edit", 0, 30);
    edit->OnChange = [&](TObject*) { heard.push_back("edit " + edit->Text()); };
    auto* memo = Add<TMemo>(&Form, "Memo", 0, 60);
    memo->OnChange = [&](TObject*) {
        heard.push_back("memo " + std::to_string(memo->Text().size()));
    };
    auto* combo = Add<TComboBox>(&Form, "Combo", 0, 160);
    combo->Items().Add("first");
    combo->Items().Add("second");
    combo->OnChange = [&](TObject*) { heard.push_back("combo " + combo->Text()); };
    auto* list = Add<TListBox>(&Form, "List", 200, 0);
    list->Items().Add("l0");
    list->Items().Add("l1");
    list->OnClick = [&](TObject*) { heard.push_back("list " + std::to_string(list->ItemIndex())); };
    auto* checks = Add<TCheckListBox>(&Form, "Checks", 200, 120);
    checks->Items().Add("c0");
    checks->Items().Add("c1");
    checks->OnClickCheck = [&](TObject*) {
        heard.push_back("tick " + std::string(checks->Checked(1) ? "1" : "-"));
    };
    auto* date = Add<TDateTimePicker>(&Form, "Date", 0, 200);
    date->OnChange = [&](TObject*) { heard.push_back("date"); };
    auto* radios = Add<TRadioGroup>(&Form, "Radios", 300, 0);
    radios->Items().Add("A");
    radios->Items().Add("B");
    // The button gets a name so that Person can click it, but the handler being tested is the
    // group's.
    radios->Buttons(1).SetName("B");
    radios->OnClick = [&](TObject*) {
        heard.push_back("radio " + std::to_string(radios->ItemIndex()));
    };
    auto* off = Add<TButton>(&Form, "Off", 0, 240);
    off->SetEnabled(false);
    off->OnClick = [&](TObject*) { heard.push_back("disabled button"); };
    Form.Show();

    Person(SV_EV_CLICK, "Check");
    Person(SV_EV_TEXT, "Edit", 0, 0, "typed");
    Person(SV_EV_TEXT, "Memo", 0, 0, "a\nb");
    Person(SV_EV_SELECT, "Combo", 1);
    Person(SV_EV_SELECT, "List", 1);
    // The value of 1 means the press was on the box itself, so row 1 is ticked and OnClickCheck
    // fires.
    Person(SV_EV_ROWPRESS, "Checks", 1, 1);
    Person(SV_EV_ROWPRESS, "Checks", 0, 0);  // beside the box: selects only
    // The date travels as a whole number of days in the event's value.
    Person(SV_EV_DATE, "Date", 0, static_cast<int>(rtl::EncodeDate(2031, 2, 3)));
    Person(SV_EV_CLICK, "B");
    Person(SV_EV_CLICK, "Off");
    // Ten actions give eight entries: the press beside the box and the click on the disabled
    // button must leave no trace. The memo counts 4 because its line feed is stored as CR LF.
    EXPECT_EQ(heard, (std::vector<std::string>{"check on", "edit typed", "memo 4", "combo second",
                                               "list 1", "tick 1", "date", "radio 1"}));
    EXPECT_EQ(memo->Text(), "a\r\nb");
    EXPECT_EQ(checks->ItemIndex(), 0);
    EXPECT_DOUBLE_EQ(date->Date(), rtl::EncodeDate(2031, 2, 3));
    // The model's state shows: the refused click changed nothing.
    EXPECT_EQ(W("Checks").Items, (std::vector<std::string>{"c0", "c1 [x]"}));
    EXPECT_EQ(W("B").States.at(SV_CHECKED), 1);

    // The focus the person moved is the form's; the close box closes the form.
    Person(SV_EV_FOCUS, "Edit");
    EXPECT_EQ(Form.ActiveControl(), edit);
    Person(SV_EV_CLOSE, "F");
    EXPECT_FALSE(Form.Visible());
}

TEST_F(ScreenForms, AModalDialogTakesItsKeysAndCloseBoxAndWaitsForThePerson) {
    auto dialog = CreateMessageDialog("Save the changes?", mtConfirmation, {mbYes, mbNo, mbCancel});
    dialog->SetName("Box");
    // A step runs when the modal loop becomes idle, that is, while ShowModal is still waiting, so
    // its checks see the dialog on the screen.
    std::vector<std::function<void()>> steps = {[&] {
        EXPECT_EQ(W("Box").States.at(SV_MODAL), 1);
        EXPECT_NE(Id("Icon"), 0u);  // the kind's icon
        EXPECT_EQ(W("Message").Text, "Save the changes?");
        // The key is sent to the No button, yet the result is Yes, so Enter here goes to the
        // default button and not to the widget that received it.
        Person(SV_EV_KEY, "No", 0, 13);  // Enter: the default button, Yes
    }};
    std::size_t step = 0;
    // The counter moves on before the step runs, so an idle call during a step can't repeat it.
    // Idling past the last step makes at() throw instead of waiting forever.
    Loop.OnIdle = [&] { steps.at(step++)(); };
    EXPECT_EQ(dialog->ShowModal(), mrYes);
    // Closing the dialog has removed its window from the screen, and the same dialog object is
    // then shown twice more.
    EXPECT_EQ(Id("Box"), 0u);

    // Esc answers Cancel whichever button receives it, and the close box below gives the same
    // result.
    steps = {[&] { Person(SV_EV_KEY, "Yes", 0, 27); }};
    step = 0;
    EXPECT_EQ(dialog->ShowModal(), mrCancel);
    steps = {[&] { Person(SV_EV_CLOSE, "Box"); }};
    step = 0;
    EXPECT_EQ(dialog->ShowModal(), mrCancel);
    // The handler refers to local variables of this test, while the loop belongs to the fixture
    // and outlives them.
    Loop.OnIdle = nullptr;
}

TEST_F(ScreenForms, TheLoopWaitsInsideTheBackendForItsDescriptors) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Nothing is ever written to the pipe; it only supplies a descriptor to look for in the
    // backend's wait list.
    const int watch = Loop.WatchFd(fds[0], POLLIN, [](short) {});
    Form.SetName("F");
    Form.Show();
    // Drops the waits made while the form was being shown, so the list checked below comes from a
    // pass made with the watch in place.
    Rec.WaitFds.clear();
    Loop.ProcessMessages();
    ASSERT_FALSE(Rec.WaitFds.empty());
    // Searches instead of comparing the whole list, which leaves room for descriptors that the
    // loop adds itself.
    EXPECT_NE(std::find(Rec.WaitFds.back().begin(), Rec.WaitFds.back().end(), fds[0]),
              Rec.WaitFds.back().end());
    // The watch ends before the descriptor is closed, so the loop is never left polling a number
    // that may be reused.
    Loop.UnwatchFd(watch);
    close(fds[0]);
    close(fds[1]);
}

TEST_F(ScreenForms, TheClipboardGoesToTheScreen) {
    Form.SetName("F");
    Form.Show();
    Clipboard().SetAsText("3F:9A");
    // The text is checked only after a loop pass, with a form on the screen.
    Loop.ProcessMessages();
    EXPECT_EQ(Rec.Clipboard, "3F:9A");
}

}  // namespace
