#include "platform/vcl/TerminalDialogs.h"

#include <poll.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "platform/rtl/DateTime.h"
#include "platform/rtl/Secret.h"
#include "platform/vcl/CheckLst.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/StdCtrlsBase.h"
#include "platform/vcl/TextMetrics.h"
#include "platform/win/MessageLoop.h"
#include "platform/win/Timers.h"
#include "platform/win/Toasts.h"
#include "platform/win/UiLoopTable.h"

namespace vcl {

namespace {

constexpr const char* ClearScreen = "\x1b[H\x1b[2J";
constexpr const char* ClearLineEnd = "\x1b[K";
constexpr const char* Eol = "\r\n";
// A lone Esc is told from the start of a key's escape sequence by the quiet after it.
constexpr std::uint32_t EscQuietMs = 50;
constexpr std::uint32_t RefreshMs = 200;
constexpr std::size_t ValueCapacity = 1024;
constexpr int NotesKept = 3;

enum TKey { kChar, kEnter, kEsc, kBack, kKill };

enum TKind { kButton, kCheck, kRadio, kEdit, kSecret, kDate, kCombo, kList, kCheckList };

enum TMode { mMain, mPick, mValue };
enum TStyle { sForm, sMessage, sInput };

// Columns a text takes: one per character (UTF-8 continuation bytes take none).
int Width(std::string_view s) {
    int n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::string OneLine(std::string s) {
    for (char& c : s)
        if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    return s;
}

std::vector<std::string> Lines(std::string_view text) {
    std::vector<std::string> out;
    for (std::string_view l : SplitTextLines(text)) out.emplace_back(l);
    return out;
}

// Wraps a line at word boundaries to the columns; continuation lines start under the
// text after the prefix.
void Wrap(std::vector<std::string>& out, const std::string& prefix, const std::string& text,
          int columns) {
    const int limit = std::max(10, columns - 1);
    const int indent = Width(prefix);
    std::string line = prefix;
    int used = indent;
    bool empty = true;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t j = text.find(' ', i);
        if (j == std::string::npos) j = text.size();
        std::string word = text.substr(i, j - i);
        i = j + 1;
        if (word.empty() && !empty) {
            continue;
        }
        const int w = Width(word);
        if (!empty && used + 1 + w > limit) {
            out.push_back(line);
            line = std::string(static_cast<std::size_t>(indent), ' ');
            used = indent;
            empty = true;
        }
        // A word longer than the line is cut.
        while (empty && indent + w > limit && w > limit - indent && limit - indent > 0) {
            std::size_t cut = 0;
            int cols = 0;
            while (cut < word.size() && cols < limit - indent) {
                ++cut;
                while (cut < word.size() && (static_cast<unsigned char>(word[cut]) & 0xC0) == 0x80)
                    ++cut;
                ++cols;
            }
            out.push_back(line + word.substr(0, cut));
            word.erase(0, cut);
            line = std::string(static_cast<std::size_t>(indent), ' ');
            if (Width(word) <= limit - indent) break;
        }
        if (!empty) {
            line += ' ';
            ++used;
        }
        line += word;
        used += Width(word);
        empty = false;
    }
    out.push_back(line);
}

std::string IsoDate(rtl::TDateTime d) {
    int y = 0, m = 0, day = 0;
    rtl::DecodeDate(d, y, m, day);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, day);
    return buf;
}

std::string Bar(const TProgressBar& pb) {
    const long long range = static_cast<long long>(pb.Max()) - pb.Min();
    const long long done = static_cast<long long>(pb.Position()) - pb.Min();
    const int pct = range > 0 ? static_cast<int>(done * 100 / range) : 0;
    const int filled = pct / 5;
    return "[" + std::string(static_cast<std::size_t>(filled), '#') +
           std::string(static_cast<std::size_t>(20 - filled), '-') + "] " + std::to_string(pct) +
           "%";
}

std::string XmlText(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '&') {
            out += s[i];
            continue;
        }
        static const std::pair<const char*, char> entities[] = {
            {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
        bool done = false;
        for (const auto& [name, c] : entities)
            if (s.substr(i, std::strlen(name)) == name) {
                out += c;
                i += std::strlen(name) - 1;
                done = true;
                break;
            }
        if (!done) out += '&';
    }
    return out;
}

bool HasProgressBar(const TWinControl& parent) {
    for (int i = 0; i < parent.ControlCount(); ++i) {
        const TControl* c = parent.Controls(i);
        if (dynamic_cast<const TProgressBar*>(c)) return true;
        if (auto* w = dynamic_cast<const TWinControl*>(c); w && HasProgressBar(*w)) return true;
    }
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------

struct TTerminalDialogs::TEntry {
    TControl* Control = nullptr;
    int Kind = kButton;
};

struct TTerminalDialogs::TSession {
    TForm* Form = nullptr;
    int Style = sForm;
    int Mode = mMain;
    TControl* Target = nullptr;  // the list being picked from, the field being typed
    bool Secret = false;
    std::string Line;   // numbers typed so far
    std::string Note;   // a hint or an error, shown until the next action
    std::string Shown;  // the text last drawn
    std::vector<TEntry> Entries;
    char Value[ValueCapacity];
    std::size_t ValueLen = 0;

    TSession() { std::memset(Value, 0, sizeof Value); }
    ~TSession() { WipeValue(); }
    void WipeValue() {
        rtl::WipeBytes(Value, sizeof Value);
        ValueLen = 0;
    }
};

namespace {

struct TRendered {
    std::vector<std::string> Lines;
    std::vector<TControl*> Numbered;
    std::vector<int> Kinds;
    bool ReadOnlyMemo = false;
};

// What a button says about itself.
std::string ButtonText(const TButton* b, const TControl& c) {
    std::string t = "<" + StripAccelChars(c.Caption()) + ">";
    if (b && b->Default()) t += " (Enter)";
    if (b && b->Cancel()) t += " (Esc)";
    return t;
}

// The controls on parent in layout order, described; usable ones numbered.
void Walk(const TWinControl& parent, int indent, int columns, TRendered& out) {
    std::vector<TControl*> kids;
    for (int i = 0; i < parent.ControlCount(); ++i)
        if (parent.Controls(i)->Showing()) kids.push_back(parent.Controls(i));
    std::stable_sort(kids.begin(), kids.end(), [](const TControl* a, const TControl* b) {
        return a->Top() != b->Top() ? a->Top() < b->Top() : a->Left() < b->Left();
    });
    const std::string pad(static_cast<std::size_t>(indent), ' ');
    auto text = [&](const std::string& t) {
        for (const std::string& l : Lines(t)) Wrap(out.Lines, "    " + pad, l, columns);
    };
    auto item = [&](TControl* c, int kind, const std::string& t) {
        const bool usable = c->Showing() && c->EnabledWithParents();
        std::string number = "    ";
        if (usable) {
            out.Numbered.push_back(c);
            out.Kinds.push_back(kind);
            number = std::to_string(out.Numbered.size());
            number = std::string(number.size() < 3 ? 3 - number.size() : 0, ' ') + number + " ";
        }
        Wrap(out.Lines, number + pad, OneLine(t), columns);
    };
    for (TControl* c : kids) {
        if (dynamic_cast<TSplitter*>(c) || dynamic_cast<TImage*>(c) || dynamic_cast<TShape*>(c))
            continue;
        if (auto* rb = dynamic_cast<TRadioButton*>(c)) {
            item(c, kRadio,
                 std::string(rb->Checked() ? "(*) " : "( ) ") + StripAccelChars(c->Caption()));
        } else if (auto* gb = dynamic_cast<TCustomGroupBox*>(c)) {
            const std::string caption = StripAccelChars(gb->Caption());
            if (!caption.empty()) text(caption);
            Walk(*gb, indent + 2, columns, out);
        } else if (auto* b = dynamic_cast<TButton*>(c)) {
            item(c, kButton, ButtonText(b, *c));
        } else if (dynamic_cast<TSpeedButton*>(c)) {
            item(c, kButton, ButtonText(nullptr, *c));
        } else if (auto* cb = dynamic_cast<TCheckBox*>(c)) {
            item(c, kCheck,
                 std::string(cb->Checked() ? "[x] " : "[ ] ") + StripAccelChars(c->Caption()));
        } else if (auto* cl = dynamic_cast<TCheckListBox*>(c)) {
            std::string ticked;
            int n = 0;
            for (int i = 0; i < cl->Count(); ++i)
                if (cl->Checked(i)) {
                    ticked += (n++ ? ", " : "") + cl->Items().Strings(i);
                }
            item(c, kCheckList,
                 "{" + ticked + "} (" + std::to_string(n) + " of " + std::to_string(cl->Count()) +
                     " ticked)");
        } else if (auto* lb = dynamic_cast<TCustomListBox*>(c)) {
            const int i = lb->ItemIndex();
            item(c, kList,
                 "{" + (i >= 0 && i < lb->Count() ? lb->Items().Strings(i) : std::string()) +
                     "} (" + std::to_string(lb->Count()) + " rows)");
        } else if (auto* co = dynamic_cast<TComboBox*>(c)) {
            item(c, kCombo, "[" + co->Text() + " v]");
        } else if (auto* dp = dynamic_cast<TDateTimePicker*>(c)) {
            item(c, kDate, "[" + IsoDate(dp->Date()) + "]");
        } else if (auto* re = dynamic_cast<TRichEdit*>(c)) {
            if (re->ReadOnly())
                text(re->Text());
            else
                item(c, kEdit, "[" + OneLine(re->Text()) + "]");
        } else if (auto* ed = dynamic_cast<TCustomEdit*>(c)) {
            const bool memo = dynamic_cast<TMemo*>(c) != nullptr;
            if (memo && ed->ReadOnly()) {
                out.ReadOnlyMemo = true;
                text(ed->Text());
                continue;
            }
            const bool secret = ed->PasswordChar() != 0;
            std::string shown = secret ? (ed->Text().empty() ? "" : "****") : OneLine(ed->Text());
            std::string t = "[" + shown + "]";
            if (ed->Text().empty() && !ed->TextHint().empty()) t += " (" + ed->TextHint() + ")";
            if (ed->ReadOnly()) {
                Wrap(out.Lines, "    " + pad, t, columns);
                continue;
            }
            item(c, secret ? kSecret : kEdit, t);
        } else if (auto* pb = dynamic_cast<TProgressBar*>(c)) {
            text(Bar(*pb));
        } else if (auto* w = dynamic_cast<TWinControl*>(c)) {
            if (!w->DisplayText().empty()) text(w->DisplayText());
            Walk(*w, indent, columns, out);
        } else {
            const std::string t = c->DisplayText();
            if (!t.empty()) text(t);
        }
    }
}

TRendered RenderControls(const TForm& form, int columns) {
    TRendered r;
    Walk(form, 0, columns, r);
    return r;
}

TButton* StatusCancel(TForm& form) {
    if (TButton* b = form.CancelButton()) return b;
    std::function<TButton*(TWinControl&)> find = [&](TWinControl& p) -> TButton* {
        for (int i = 0; i < p.ControlCount(); ++i) {
            TControl* c = p.Controls(i);
            if (auto* b = dynamic_cast<TButton*>(c); b && b->Showing() && b->EnabledWithParents() &&
                                                     StripAccelChars(b->Caption()) == "Cancel")
                return b;
            if (auto* w = dynamic_cast<TWinControl*>(c))
                if (TButton* b = find(*w)) return b;
        }
        return nullptr;
    };
    return find(form);
}

}  // namespace

// ---------------------------------------------------------------------------

TTerminalDialogs::TTerminalDialogs(int inFd, int outFd) : FTerminal(inFd, outFd) {
    std::memset(FInput, 0, sizeof FInput);
}

TTerminalDialogs::~TTerminalDialogs() {
    FSessions.clear();
    FStatusForms.clear();
    Leave();
    rtl::WipeBytes(FInput, sizeof FInput);
}

// Drawn once the dialog's loop had its say: closed, or kept open by CloseQuery.
void TTerminalDialogs::PostDraw(TForm& form) {
    win::MessageLoop().Post([this, alive = std::weak_ptr<bool>(FAlive), &form] {
        if (!alive.lock()) return;
        if (TSession* again = Find(form)) Draw(*again);
    });
}

TTerminalDialogs::TSession* TTerminalDialogs::Top() {
    return FSessions.empty() ? nullptr : FSessions.back().get();
}

TTerminalDialogs::TSession* TTerminalDialogs::Find(TForm& form) {
    for (auto& s : FSessions)
        if (s->Form == &form) return s.get();
    return nullptr;
}

// ---- the modal driver

void TTerminalDialogs::Answer(TForm& dialog) {
    if (FTerminal.Gone()) {
        AnswerUnattended(dialog);
        return;
    }
    try {
        const TRendered r = RenderControls(dialog, FTerminal.Columns());
        if (r.ReadOnlyMemo && r.Numbered.size() == 1 && r.Kinds[0] == kButton) {
            PrintTextWindow(dialog, *r.Numbered[0]);
            return;
        }
        auto session = std::make_unique<TSession>();
        TSession& s = *session;
        s.Form = &dialog;
        if (dynamic_cast<TMessageForm*>(&dialog)) s.Style = sMessage;
        if (auto* input = dynamic_cast<TInputBoxForm*>(&dialog); input && input->Field()) {
            s.Style = sInput;
            s.Mode = mValue;
            s.Target = input->Field();
            const std::string& text = input->Field()->Text();
            s.ValueLen = std::min(text.size(), ValueCapacity);
            std::memcpy(s.Value, text.data(), s.ValueLen);
        }
        FSessions.push_back(std::move(session));
        Watch();
        ClearStatus();
        Draw(s);
        // Keys typed ahead belong to this dialog now.
        if (FInputPos < FInputLen)
            win::MessageLoop().Post([this, alive = std::weak_ptr<bool>(FAlive)] {
                if (alive.lock()) Pump();
            });
    } catch (...) {
        // Whatever failed, the dialog must not wait for keys nobody can give.
        if (TSession* s = Find(dialog)) s->Form = nullptr;
        AnswerUnattended(dialog);
    }
}

void TTerminalDialogs::Closed(TForm& dialog) {
    const auto it =
        std::find_if(FSessions.begin(), FSessions.end(),
                     [&](const std::unique_ptr<TSession>& s) { return s->Form == &dialog; });
    if (it == FSessions.end()) {
        std::erase_if(FSessions,
                      [](const std::unique_ptr<TSession>& s) { return s->Form == nullptr; });
        Leave();
        return;
    }
    FSessions.erase(it);
    if (TSession* top = Top()) {
        if (!FTerminal.Gone()) Draw(*top);
        return;
    }
    if (!FTerminal.Gone()) FTerminal.Write(Eol);
    Leave();
    if (!FStatusForms.empty()) DrawStatus(true);
}

void TTerminalDialogs::FormShown(TForm& form) {
    if (FTerminal.Gone()) return;
    const TRendered r = RenderControls(form, FTerminal.Columns());
    if (r.ReadOnlyMemo && r.Numbered.size() == 1 && r.Kinds[0] == kButton) {
        PrintTextWindow(form, *r.Numbered[0]);
        return;
    }
    if (!HasProgressBar(form)) return;
    if (std::find(FStatusForms.begin(), FStatusForms.end(), &form) != FStatusForms.end()) return;
    FStatusForms.push_back(&form);
    Watch();
    if (FSessions.empty()) DrawStatus(true);
}

void TTerminalDialogs::FormHidden(TForm& form) {
    const auto it = std::find(FStatusForms.begin(), FStatusForms.end(), &form);
    if (it == FStatusForms.end()) return;
    FStatusForms.erase(it);
    if (FSessions.empty()) {
        if (FStatusForms.empty())
            ClearStatus();
        else
            DrawStatus(true);
    }
    Leave();
}

// ---- reading keys

void TTerminalDialogs::Watch() {
    if (FActive) return;
    FActive = true;
    FTerminal.EnterRaw();
    win::TMessageLoop& loop = win::MessageLoop();
    FInWatch = loop.WatchFd(FTerminal.InFd(), POLLIN, [this](short revents) {
        if (revents & POLLIN)
            ReadInput();
        else if (revents & (POLLHUP | POLLERR | POLLNVAL))
            TerminalGone();
    });
    if (TTerminal::ResizeFd() >= 0)
        FResizeWatch = loop.WatchFd(TTerminal::ResizeFd(), POLLIN, [this](short) {
            TTerminal::DrainResize();
            if (TSession* s = Top())
                Draw(*s);
            else
                DrawStatus(true);
        });
    FEscTimer = std::make_unique<win::TTimer>(loop);
    FEscTimer->SetEnabled(false);
    FEscTimer->SetInterval(EscQuietMs);
    FEscTimer->OnTimer = [this](win::TTimer& t) {
        t.SetEnabled(false);
        EscTimeout();
    };
    FRefreshTimer = std::make_unique<win::TTimer>(loop);
    FRefreshTimer->SetInterval(RefreshMs);
    FRefreshTimer->OnTimer = [this](win::TTimer&) { Refresh(); };
}

void TTerminalDialogs::Unwatch() {
    win::TMessageLoop& loop = win::MessageLoop();
    if (FInWatch) loop.UnwatchFd(FInWatch);
    if (FResizeWatch) loop.UnwatchFd(FResizeWatch);
    FInWatch = FResizeWatch = 0;
}

void TTerminalDialogs::Leave() {
    if (!FSessions.empty() || !FStatusForms.empty() || !FActive) return;
    FActive = false;
    Unwatch();
    FEscTimer.reset();
    FRefreshTimer.reset();
    FEscState = 0;
    rtl::WipeBytes(FInput, sizeof FInput);
    FInputLen = FInputPos = 0;
    FNotes.clear();
    FStatusShown.clear();
    FTerminal.LeaveRaw();
}

void TTerminalDialogs::TerminalGone() {
    Unwatch();
    for (auto& s : FSessions)
        if (s->Form) AnswerUnattended(*s->Form);
}

void TTerminalDialogs::ReadInput() {
    if (FInputPos > 0) {
        const std::size_t left = FInputLen - FInputPos;
        std::memmove(FInput, FInput + FInputPos, left);
        rtl::WipeBytes(FInput + left, FInputLen - left);
        FInputLen = left;
        FInputPos = 0;
    }
    ssize_t n;
    if (FInputLen < sizeof FInput) {
        n = FTerminal.ReadAvailable(FInput + FInputLen, sizeof FInput - FInputLen);
        if (n > 0) FInputLen += static_cast<std::size_t>(n);
    } else {
        // Nobody keeps up with this much typing: what does not fit is dropped.
        char scratch[256];
        n = FTerminal.ReadAvailable(scratch, sizeof scratch);
        rtl::WipeBytes(scratch, sizeof scratch);
    }
    if (n < 0) {
        TerminalGone();
        return;
    }
    Pump();
}

void TTerminalDialogs::Pump() {
    // An action may open a dialog whose loop pumps what is left: positions are members.
    while (FInputPos < FInputLen) {
        const unsigned char b = static_cast<unsigned char>(FInput[FInputPos++]);
        switch (FEscState) {
            case 1:
                if (FEscTimer) FEscTimer->SetEnabled(false);
                FEscState = b == '[' ? 2 : b == 'O' ? 3 : 0;
                continue;  // ESC + a key is no key we take
            case 2:
                if (b >= 0x40 && b <= 0x7E) FEscState = 0;
                continue;
            case 3:
                FEscState = 0;
                continue;
            default:
                break;
        }
        if (b == 0x1B) {
            FEscState = 1;
            if (FEscTimer) {
                FEscTimer->SetEnabled(false);
                FEscTimer->SetEnabled(true);
            }
        } else if (b == '\r' || b == '\n') {
            // CR LF is one Enter.
            if (b == '\n' && FInputPos >= 2 && FInput[FInputPos - 2] == '\r') continue;
            Key(kEnter, 0);
        } else if (b == 0x03) {
            Key(kEsc, 0);
        } else if (b == 0x7F || b == 0x08) {
            Key(kBack, 0);
        } else if (b == 0x15) {
            Key(kKill, 0);
        } else if (b >= 0x20) {
            Key(kChar, static_cast<char>(b));
        }
    }
    if (FInputPos >= FInputLen && FInputLen > 0) {
        rtl::WipeBytes(FInput, FInputLen);
        FInputLen = FInputPos = 0;
    }
}

void TTerminalDialogs::EscTimeout() {
    if (FEscState != 1) return;
    FEscState = 0;
    Key(kEsc, 0);
}

void TTerminalDialogs::Key(int key, char c) {
    TSession* s = Top();
    if (!s) {
        // Only a progress window reads keys: Esc clicks its Cancel.
        if (key == kEsc && !FStatusForms.empty()) {
            TForm& form = *FStatusForms.back();
            if (TButton* cancel = StatusCancel(form)) {
                TDialogUser user(form);
                try {
                    user.Click(*cancel);
                } catch (const EUserActionError&) {
                }
            }
            DrawStatus(false);
        }
        return;
    }
    if (!s->Form) return;
    switch (s->Mode) {
        case mPick:
            KeyPick(*s, key, c);
            break;
        case mValue:
            KeyValue(*s, key, c);
            break;
        default:
            KeyMain(*s, key, c);
            break;
    }
}

void TTerminalDialogs::KeyMain(TSession& s, int key, char c) {
    switch (key) {
        case kChar:
            if ((c >= '0' && c <= '9') || c == '?' || c == ' ' || c == ',') {
                s.Line += c;
                FTerminal.Write(std::string_view(&c, 1));
            }
            return;
        case kBack:
            if (!s.Line.empty()) {
                s.Line.pop_back();
                FTerminal.Write("\b \b");
            }
            return;
        case kKill:
            s.Line.clear();
            Draw(s);
            return;
        case kEnter:
            Enter(s);
            return;
        case kEsc: {
            s.Line.clear();
            s.Note.clear();
            TForm& form = *s.Form;
            TDialogUser user(form);
            try {
                user.PressEsc();
            } catch (const EUserActionError& e) {
                s.Note = e.what();
            }
            PostDraw(form);
            return;
        }
        default:
            return;
    }
}

void TTerminalDialogs::Enter(TSession& s) {
    std::string line = s.Line;
    s.Line.clear();
    s.Note.clear();
    TForm& form = *s.Form;
    TDialogUser user(form);
    const auto first = line.find_first_not_of(' ');
    line = first == std::string::npos ? std::string()
                                      : line.substr(first, line.find_last_not_of(' ') - first + 1);
    try {
        if (line.empty()) {
            user.PressEnter();
        } else {
            const bool hint = line[0] == '?';
            if (hint) line.erase(0, 1);
            int n = 0;
            const bool digits = !line.empty() && line.size() <= 4 &&
                                std::all_of(line.begin(), line.end(),
                                            [](char ch) { return ch >= '0' && ch <= '9'; });
            if (digits) n = std::stoi(line);
            if (n < 1 || n > static_cast<int>(s.Entries.size())) {
                s.Note = "There is no choice " + line + ": type a number shown, then Enter.";
            } else if (hint) {
                const std::string h = s.Entries[static_cast<std::size_t>(n - 1)].Control->Hint();
                s.Note = h.empty() ? "Choice " + line + " has no hint." : OneLine(h);
            } else {
                Act(s, s.Entries[static_cast<std::size_t>(n - 1)]);
            }
        }
    } catch (const EUserActionError& e) {
        if (TSession* again = Find(form)) again->Note = e.what();
    }
    PostDraw(form);
}

void TTerminalDialogs::Act(TSession& s, TEntry& entry) {
    TControl& c = *entry.Control;
    TDialogUser user(*s.Form);
    switch (entry.Kind) {
        case kButton:
        case kCheck:
        case kRadio:
            user.Click(c);
            return;
        case kEdit:
            StartValue(s, c, false, c.Text());
            return;
        case kSecret:
            StartValue(s, c, true, {});
            return;
        case kDate:
            StartValue(s, c, false, IsoDate(static_cast<TDateTimePicker&>(c).Date()));
            return;
        case kCombo:
        case kList:
        case kCheckList:
            s.Mode = mPick;
            s.Target = &c;
            return;
        default:
            return;
    }
}

void TTerminalDialogs::StartValue(TSession& s, TControl& control, bool secret,
                                  std::string prefill) {
    s.Mode = mValue;
    s.Target = &control;
    s.Secret = secret;
    s.WipeValue();
    s.ValueLen = std::min(prefill.size(), ValueCapacity);
    std::memcpy(s.Value, prefill.data(), s.ValueLen);
}

void TTerminalDialogs::KeyPick(TSession& s, int key, char c) {
    TForm& form = *s.Form;
    switch (key) {
        case kChar:
            if ((c >= '0' && c <= '9') || c == ' ' || c == ',') {
                s.Line += c;
                FTerminal.Write(std::string_view(&c, 1));
            }
            return;
        case kBack:
            if (!s.Line.empty()) {
                s.Line.pop_back();
                FTerminal.Write("\b \b");
            }
            return;
        case kKill:
            s.Line.clear();
            break;
        case kEsc:
            s.Line.clear();
            s.Mode = mMain;
            break;
        case kEnter: {
            std::string line = s.Line;
            s.Line.clear();
            s.Note.clear();
            std::vector<int> rows;
            for (char& ch : line)
                if (ch == ',') ch = ' ';
            std::size_t i = 0;
            bool bad = false;
            while (i < line.size()) {
                while (i < line.size() && line[i] == ' ') ++i;
                std::size_t j = i;
                while (j < line.size() && line[j] != ' ') ++j;
                if (j > i) {
                    const std::string number = line.substr(i, j - i);
                    if (number.size() > 6)
                        bad = true;
                    else
                        rows.push_back(std::stoi(number));
                }
                i = j;
            }
            if (rows.empty()) {
                s.Mode = mMain;
                break;
            }
            int count = 0;
            if (auto* list = dynamic_cast<TCustomListBox*>(s.Target))
                count = list->Count();
            else if (auto* combo = dynamic_cast<TComboBox*>(s.Target))
                count = combo->Items().Count();
            for (int r : rows)
                if (r < 1 || r > count) bad = true;
            if (bad) {
                s.Note = "Type row numbers shown (1 to " + std::to_string(count) + "), then Enter.";
                break;
            }
            TDialogUser user(form);
            try {
                if (dynamic_cast<TCheckListBox*>(s.Target)) {
                    for (int r : rows) user.ToggleRow(*s.Target, r - 1);
                } else {
                    user.Select(*s.Target, rows.back() - 1);
                    if (TSession* again = Find(form)) again->Mode = mMain;
                }
            } catch (const EUserActionError& e) {
                if (TSession* again = Find(form)) {
                    again->Note = e.what();
                    again->Mode = mMain;
                }
            }
            break;
        }
        default:
            return;
    }
    PostDraw(form);
}

void TTerminalDialogs::KeyValue(TSession& s, int key, char c) {
    TForm& form = *s.Form;
    switch (key) {
        case kChar:
            if (s.ValueLen < ValueCapacity) {
                s.Value[s.ValueLen++] = c;
                if (!s.Secret) FTerminal.Write(std::string_view(&c, 1));
            }
            return;
        case kBack:
            if (s.ValueLen > 0) {
                // One character, whatever its length in UTF-8.
                do {
                    s.Value[--s.ValueLen] = 0;
                } while (s.ValueLen > 0 &&
                         (static_cast<unsigned char>(s.Value[s.ValueLen]) & 0xC0) == 0x80);
                if (!s.Secret) FTerminal.Write("\b \b");
            }
            return;
        case kKill:
            s.WipeValue();
            break;
        case kEsc: {
            s.WipeValue();
            if (s.Style == sInput) {
                TDialogUser user(form);
                try {
                    user.PressEsc();
                } catch (const EUserActionError& e) {
                    s.Note = e.what();
                }
                break;
            }
            s.Mode = mMain;
            s.Note.clear();
            break;
        }
        case kEnter: {
            TDialogUser user(form);
            TControl& target = *s.Target;
            s.Note.clear();
            if (s.Style != sInput) s.Mode = mMain;
            try {
                user.Type(target, std::string_view(s.Value, s.ValueLen));
                if (s.Style == sInput) user.PressEnter();
            } catch (const EUserActionError& e) {
                if (TSession* again = Find(form)) again->Note = e.what();
            }
            if (TSession* again = Find(form)) again->WipeValue();
            break;
        }
        default:
            return;
    }
    PostDraw(form);
}

// ---- the screen

std::string TTerminalDialogs::Render(TSession& s) {
    const int columns = FTerminal.Columns();
    TForm& form = *s.Form;
    std::vector<std::string> out;
    const std::string caption = StripAccelChars(form.Caption());
    s.Entries.clear();

    if (s.Style == sMessage || s.Style == sInput) {
        std::string prompt;
        if (auto* box = dynamic_cast<TMessageForm*>(&form)) prompt = box->Message();
        if (auto* input = dynamic_cast<TInputBoxForm*>(&form)) prompt = input->Prompt();
        const std::vector<std::string> lines = Lines(prompt);
        for (std::size_t i = 0; i < lines.size(); ++i)
            Wrap(out, i == 0 ? "[" + caption + "] " : std::string(), lines[i], columns);
        if (s.Style == sMessage) {
            const TRendered r = RenderControls(form, columns);
            std::string row;
            for (std::size_t i = 0; i < r.Numbered.size(); ++i) {
                s.Entries.push_back(TEntry{r.Numbered[i], r.Kinds[i]});
                const auto* b = dynamic_cast<const TButton*>(r.Numbered[i]);
                if (!row.empty()) row += "   ";
                row += std::to_string(i + 1) + " " + StripAccelChars(r.Numbered[i]->Caption());
                if (b && b->Default()) row += " (Enter)";
                if (b && b->Cancel()) row += " (Esc)";
            }
            Wrap(out, "  ", row, columns);
        } else {
            out.push_back("(Enter takes the value shown, Esc cancels)");
        }
    } else if (s.Mode == mPick && s.Target) {
        out.push_back(caption + " - choose");
        out.push_back(std::string(static_cast<std::size_t>(Width(out.back())), '='));
        auto row = [&](int i, const std::string& mark, const std::string& t) {
            std::string number = std::to_string(i + 1);
            number = std::string(number.size() < 3 ? 3 - number.size() : 0, ' ') + number + " ";
            Wrap(out, number + mark, OneLine(t), columns);
        };
        const bool check = dynamic_cast<TCheckListBox*>(s.Target) != nullptr;
        if (auto* cl = dynamic_cast<TCheckListBox*>(s.Target)) {
            for (int i = 0; i < cl->Count(); ++i)
                row(i, cl->Checked(i) ? "[x] " : "[ ] ", cl->Items().Strings(i));
        } else if (auto* lb = dynamic_cast<TCustomListBox*>(s.Target)) {
            for (int i = 0; i < lb->Count(); ++i)
                row(i, i == lb->ItemIndex() ? "(*) " : "( ) ", lb->Items().Strings(i));
        } else if (auto* co = dynamic_cast<TComboBox*>(s.Target)) {
            for (int i = 0; i < co->Items().Count(); ++i)
                row(i, i == co->ItemIndex() ? "(*) " : "( ) ", co->Items().Strings(i));
        }
        out.emplace_back();
        Wrap(out, "",
             check ? "Row numbers (several at once) + Enter: tick or untick; Enter: back"
                   : "Row number + Enter: choose it; Enter: back",
             columns);
    } else {
        out.push_back(caption);
        out.push_back(std::string(static_cast<std::size_t>(Width(caption)), '='));
        const TRendered r = RenderControls(form, columns);
        out.insert(out.end(), r.Lines.begin(), r.Lines.end());
        for (std::size_t i = 0; i < r.Numbered.size(); ++i)
            s.Entries.push_back(TEntry{r.Numbered[i], r.Kinds[i]});
        out.emplace_back();
        std::string keys;
        if (TButton* d = form.DefaultButton())
            keys += "Enter: " + StripAccelChars(d->Caption()) + "; ";
        if (TButton* c = form.CancelButton())
            keys += "Esc: " + StripAccelChars(c->Caption()) + "; ";
        keys += "number + Enter: act on it; ?number + Enter: its hint";
        Wrap(out, "", keys, columns);
    }
    for (const std::string& note : FNotes) Wrap(out, "", note, columns);
    if (!s.Note.empty()) Wrap(out, "! ", s.Note, columns);

    std::string text;
    for (const std::string& l : out) text += l + ClearLineEnd + Eol;
    if (s.Mode == mValue && s.Style != sInput) {
        std::size_t number = 0;
        for (std::size_t i = 0; i < s.Entries.size(); ++i)
            if (s.Entries[i].Control == s.Target) number = i + 1;
        text += s.Secret ? "Type the text for " + std::to_string(number) +
                               " (it is not shown), then Enter; Esc: back" + Eol + "> "
                         : "New text for " + std::to_string(number) +
                               " (Enter: take it; Esc: back)" + Eol + "> ";
    } else if (s.Mode == mValue) {
        text += "> ";
    } else {
        text += "> " + s.Line;
    }
    return text;
}

void TTerminalDialogs::Draw(TSession& s) {
    if (!s.Form || FTerminal.Gone()) return;
    std::string text = Render(s);
    s.Shown = text;
    if (s.Style == sForm)
        text = ClearScreen + text;
    else
        text = std::string(Eol) + text;
    // What is being typed into a visible field comes back after the prompt.
    if (s.Mode == mValue && !s.Secret) text.append(s.Value, s.ValueLen);
    FTerminal.Write(text);
    rtl::WipeString(text);
}

void TTerminalDialogs::Refresh() {
    if (FTerminal.Gone()) return;
    if (TSession* s = Top()) {
        if (s->Style != sForm || s->Mode == mValue || !s->Form) return;
        std::string now = Render(*s);
        if (now != s->Shown) Draw(*s);
        return;
    }
    DrawStatus(false);
}

std::string TTerminalDialogs::StatusLine() {
    if (FStatusForms.empty()) return {};
    TForm& form = *FStatusForms.back();
    std::string line = StripAccelChars(form.Caption());
    for (const std::string& t : Lines(form.DialogText())) line += (line.empty() ? "" : " ") + t;
    std::function<void(const TWinControl&)> bars = [&](const TWinControl& p) {
        for (int i = 0; i < p.ControlCount(); ++i) {
            const TControl* c = p.Controls(i);
            if (!c->Showing()) continue;
            if (auto* pb = dynamic_cast<const TProgressBar*>(c))
                line += (line.empty() ? "" : " ") + Bar(*pb);
            else if (auto* w = dynamic_cast<const TWinControl*>(c))
                bars(*w);
        }
    };
    bars(form);
    if (StatusCancel(form)) line += " (Esc: Cancel)";
    line = OneLine(line);
    const int limit = FTerminal.Columns() - 1;
    std::size_t cut = 0;
    int cols = 0;
    while (cut < line.size() && cols < limit) {
        ++cut;
        while (cut < line.size() && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) ++cut;
        ++cols;
    }
    line.resize(cut);
    return line;
}

void TTerminalDialogs::DrawStatus(bool force) {
    if (!FSessions.empty() || FTerminal.Gone()) return;
    const std::string line = StatusLine();
    if (!force && line == FStatusShown) return;
    FStatusShown = line;
    FTerminal.Write("\r" + line + ClearLineEnd);
}

void TTerminalDialogs::ClearStatus() {
    if (FStatusShown.empty()) return;
    FStatusShown.clear();
    FTerminal.Write(std::string("\r") + ClearLineEnd);
}

void TTerminalDialogs::PrintTextWindow(TForm& form, TControl& button) {
    const int columns = FTerminal.Columns();
    std::vector<std::string> out;
    const std::string caption = StripAccelChars(form.Caption());
    out.push_back(caption);
    out.push_back(std::string(static_cast<std::size_t>(Width(caption)), '='));
    TRendered r = RenderControls(form, columns);
    for (std::string& l : r.Lines) {
        // The lines as they are, without the indent of the controls' column.
        if (l.compare(0, 4, "    ") == 0) l.erase(0, 4);
        out.push_back(l);
    }
    std::string text;
    for (const std::string& l : out) text += l + Eol;
    ClearStatus();
    FTerminal.Write(text);
    TDialogUser user(form);
    user.Click(button);
}

void TTerminalDialogs::Notify(const std::string& title, const std::string& text) {
    const std::string line = OneLine(title + ": " + text);
    if (FTerminal.Gone()) return;
    if (TSession* s = Top()) {
        FNotes.push_back(line);
        if (FNotes.size() > NotesKept) FNotes.erase(FNotes.begin());
        if (s->Style == sForm) {
            if (s->Mode != mValue) Draw(*s);
        } else {
            FTerminal.Write(std::string(Eol) + line + Eol);
            Draw(*s);
        }
        return;
    }
    if (!FStatusShown.empty()) {
        FTerminal.Write(std::string("\r") + ClearLineEnd + line + Eol);
        DrawStatus(true);
        return;
    }
    FTerminal.Write(line + Eol);
}

void TTerminalDialogs::NotifyToast(const std::string& content) {
    std::vector<std::string> texts;
    std::size_t at = 0;
    while ((at = content.find("<text", at)) != std::string::npos) {
        const std::size_t open = content.find('>', at);
        if (open == std::string::npos) break;
        const char after = content[at + 5];
        if (after != '>' && after != ' ' && after != '\t') {
            at = open;
            continue;
        }
        const std::size_t close = content.find("</text>", open);
        if (close == std::string::npos) break;
        texts.push_back(XmlText(std::string_view(content).substr(open + 1, close - open - 1)));
        at = close;
    }
    if (texts.empty()) return;
    std::string body;
    for (std::size_t i = 1; i < texts.size(); ++i) body += (i > 1 ? " " : "") + texts[i];
    Notify(texts[0], body);
}

TTerminalDialogs& ProcessTerminalDialogs() {
    static TTerminalDialogs* dialogs = [] {
        auto* d = new TTerminalDialogs(0, 1);  // lives as long as the process
        win::SetToastListener(
            [d](const std::string&, const std::string& content) { d->NotifyToast(content); });
        return d;
    }();
    // In a library on its program's loop, only as long as the library: a host may unload
    // it and load it again, and each load would leave its dialogs behind.
    struct TLibraryLifetime {
        ~TLibraryLifetime() {
            if (win::HostUiLoop() == nullptr) return;
            win::SetToastListener(nullptr);
            delete dialogs;
            dialogs = nullptr;
        }
    };
    static TLibraryLifetime lifetime;
    return *dialogs;
}

}  // namespace vcl
