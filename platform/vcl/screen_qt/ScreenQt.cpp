// The screen backend on Qt 6 Widgets: the only code of the system that links a GUI
// toolkit. It shows what the forms layer tells it (ScreenBackend.h) and reports what the
// person does; it holds no form logic of its own.

#include <poll.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QCursor>
#include <QDateEdit>
#include <QEventLoop>
#include <QFontMetricsF>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSocketNotifier>
#include <QStyle>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QToolTip>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/ScreenBackend.h"

namespace {

// The backend's whole state. Widgets, Kinds and States are keyed by the ids the forms layer hands
// out, and Create and Destroy keep them in step for the id they are given.
struct TState {
    QApplication* App = nullptr;
    SvEventFn Fn = nullptr;
    void* Context = nullptr;
    // QPointer turns null when Qt deletes a child along with its parent, so a stale id finds no
    // widget instead of a dangling pointer.
    std::map<SvId, QPointer<QWidget>> Widgets;
    std::map<SvId, int> Kinds;
    // The last value given for each state. Window flags, modality and size limits are worked out
    // from several of these together, so they have to be remembered.
    std::map<SvId, std::map<int, int>> States;
    std::string Error;
    // Set by Emit and cleared by Wait, which stops waiting once something was reported.
    bool Reported = false;
    // QApplication keeps references to the argument count and array for its whole life, so they
    // live here and not on the stack of Open.
    int Argc = 1;
    char Arg0[16] = "sorvane";
    char* Argv[2] = {Arg0, nullptr};
};

TState& S() {
    static TState state;
    return state;
}

// The widget property that carries the id, so that IdOf can get from a Qt object back to the forms
// layer's number.
const char* const IdProperty = "sorvaneId";

// Device pixels per logical pixel of the primary screen. The conversions here use this one ratio,
// whichever screen a window is on; without an application or a screen it is 1.
double Ratio() {
    if (!S().App) return 1.0;
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->devicePixelRatio() : 1.0;
}

// From the forms layer's device pixels to Qt's logical ones, to the nearest: at ratio 1.5, 101
// becomes 67.
int ToLogical(int v) {
    return static_cast<int>(std::lround(v / Ratio()));
}

// Rounds up so that measured text is not cut off. The small subtraction keeps floating-point noise
// from adding a pixel: at 1.25, 16 gives 20 even if the product comes out a hair above it.
int ToDevice(double v) {
    return static_cast<int>(std::ceil(v * Ratio() - 1e-6));
}

QString Text(const char* text, size_t length) {
    return text ? QString::fromUtf8(text, static_cast<qsizetype>(length)) : QString();
}

// Red is in the highest byte and alpha in the lowest: 0xFF000080 is red with alpha 128.
QColor Color(uint32_t rgba) {
    return QColor((rgba >> 24) & 0xFF, (rgba >> 16) & 0xFF, (rgba >> 8) & 0xFF, rgba & 0xFF);
}

// The families the forms are designed with, as the system has them.
QFont Font(const SvFont* f) {
    QFont font;
    if (!f) return font;
    // Compared in lower case, so the spelling of the family in a form does not matter.
    const QString family = QString::fromUtf8(f->family ? f->family : "").toLower();
    if (family == "consolas" || family == "courier new" || family == "lucida console" ||
        family == "courier") {
        // Known fixed-width families become a generic one, and the style hint steers Qt to a
        // similar font when that name has no match.
        font.setFamily("Monospace");
        font.setStyleHint(QFont::TypeWriter);
    } else if (family.isEmpty() || family == "tahoma" || family == "segoe ui" ||
               family == "ms sans serif" || family == "ms shell dlg" ||
               family == "ms shell dlg 2" || family == "arial" || family == "verdana") {
        font.setFamily("Sans Serif");
        font.setStyleHint(QFont::SansSerif);
    } else {
        font.setFamily(QString::fromUtf8(f->family));
    }
    // The height is in device pixels: Qt scales by the ratio itself.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
    // A height of 18 device pixels at ratio 1.5 is 12 logical pixels, which at 96 dpi makes 9
    // points. Heights of 0 or less count as 1, since Qt refuses a point size that is not positive.
    const double logical = (f->height > 0 ? f->height : 1) / Ratio();
    font.setPointSizeF(logical * 72.0 / (dpi > 0 ? dpi : 96.0));
    font.setBold(f->style & SV_BOLD);
    font.setItalic(f->style & SV_ITALIC);
    font.setUnderline(f->style & SV_UNDERLINE);
    font.setStrikeOut(f->style & SV_STRIKEOUT);
    return font;
}

// Reports one event to the forms layer. The text points into a local buffer, so the receiver has
// to copy it before it returns. Without a callback nothing is reported.
void Emit(int kind, SvId id, int index = 0, int value = 0, const QString& text = QString()) {
    TState& s = S();
    if (!s.Fn) return;
    const QByteArray utf8 = text.toUtf8();
    SvEvent e{};
    e.kind = kind;
    e.id = id;
    e.index = index;
    e.value = value;
    e.text = utf8.constData();
    e.length = static_cast<size_t>(utf8.size());
    s.Reported = true;
    s.Fn(s.Context, &e);
}

// Walks up the parents because focus may sit on an inner widget that Qt made itself, such as the
// line edit of an editable combo box. 0 means that no widget of the forms layer is above it.
SvId IdOf(const QObject* w) {
    for (; w; w = w->parent()) {
        const QVariant v = w->property(IdProperty);
        if (v.isValid()) return v.toUInt();
    }
    return 0;
}

// Null for an unknown id as well as for a widget that has gone with its parent, so callers test
// one thing.
QWidget* W(SvId id) {
    const auto it = S().Widgets.find(id);
    return it == S().Widgets.end() ? nullptr : it->second.data();
}

int Kind(SvId id) {
    const auto it = S().Kinds.find(id);
    return it == S().Kinds.end() ? 0 : it->second;
}

// A state that was never set gives otherwise, which lets ApplyWindowSize treat a new window as
// resizable.
int StateOf(SvId id, int state, int otherwise = 0) {
    const auto& states = S().States[id];
    const auto it = states.find(state);
    return it == states.end() ? otherwise : it->second;
}

// A top-level window: its close box and its dialog keys are the forms layer's.
class TWindow : public QWidget {
  public:
    // Closing must not delete the window: its lifetime belongs to Destroy and Close.
    explicit TWindow(SvId id) : FId(id) { setAttribute(Qt::WA_DeleteOnClose, false); }

  protected:
    void closeEvent(QCloseEvent* event) override {
        // Refused, so the window stays until the forms layer answers the event by hiding or
        // destroying it.
        event->ignore();
        Emit(SV_EV_CLOSE, FId);
    }
    void keyPressEvent(QKeyEvent* event) override {
        // Escape becomes 27 and both Enter keys become 13. A key gets here only when the focused
        // child did not accept it, so Enter in a memo still makes a new line.
        const int key = event->key() == Qt::Key_Escape                                    ? 27
                        : event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ? 13
                                                                                          : 0;
        if (!key) {
            QWidget::keyPressEvent(event);
            return;
        }
        event->accept();
        // The key is reported for the widget that has the focus in this window, or for the window
        // itself when none has.
        QWidget* focus = focusWidget();
        Emit(SV_EV_KEY, focus ? IdOf(focus) : FId, 0, key);
    }

  private:
    SvId FId;
};

// Presses on a check list's rows and Space on it go to the forms layer, which ticks.
class TCheckListFilter : public QObject {
  public:
    // The list is the filter's Qt parent, so the filter is deleted with it.
    TCheckListFilter(QListWidget* list, SvId id) : QObject(list), FList(list), FId(id) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Mouse presses arrive at the viewport while keys arrive at the list itself, which is why
        // Create installs the filter on both.
        if (event->type() == QEvent::MouseButtonPress && watched == FList->viewport()) {
            auto* me = static_cast<QMouseEvent*>(event);
            if (me->button() != Qt::LeftButton) return false;
            const QPoint pos = me->position().toPoint();
            QListWidgetItem* item = FList->itemAt(pos);
            // A press below the last row is swallowed, so it does not touch the selection.
            if (!item) return true;
            const int row = FList->row(item);
            const QRect r = FList->visualItemRect(item);
            const QStyle* style = FList->style();
            // The width of the strip that counts as the box. With an indicator of 14 and a margin
            // of 2 it is 14 + 4 + 2 = 20, so a press 12 pixels into the row ticks and one at 30
            // does not. In right-to-left layouts the strip is at the right edge.
            const int box = style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, FList) +
                            2 * style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, FList) +
                            2;
            const bool onBox = FList->layoutDirection() == Qt::RightToLeft
                                   ? pos.x() > r.right() - box
                                   : pos.x() - r.left() < box;
            Emit(SV_EV_ROWPRESS, FId, row, onBox ? 1 : 0);
            // Returning true keeps the list from handling the press, so the row changes only when
            // the forms layer says so.
            return true;
        }
        if (event->type() == QEvent::KeyPress && watched == FList &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space) {
            Emit(SV_EV_KEY, FId, 0, 32);
            return true;
        }
        return false;
    }

  private:
    QListWidget* FList;
    SvId FId;
};

// Rebuilds the flags from the remembered states instead of changing single bits, so the order in
// which the states were set does not matter.
void ApplyWindowFlags(SvId id) {
    QWidget* w = W(id);
    if (!w) return;
    Qt::WindowFlags flags = Qt::Window;
    if (StateOf(id, SV_FRAMELESS)) {
        flags |= Qt::FramelessWindowHint;
    } else {
        // The customize hint switches off the default title bar buttons; what the window gets is
        // what is added here.
        flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
        if (StateOf(id, SV_CLOSEBOX)) flags |= Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint;
        if (StateOf(id, SV_RESIZABLE)) flags |= Qt::WindowMinMaxButtonsHint;
        if (StateOf(id, SV_TOOLWINDOW)) flags |= Qt::Tool;
    }
    if (StateOf(id, SV_STAYONTOP)) flags |= Qt::WindowStaysOnTopHint;
    // Setting window flags makes Qt hide the window, so an unchanged set is left alone to avoid
    // flicker.
    if (w->windowFlags() == flags) return;
    // Has to be read before the flags are set, because that call hides a visible window and it
    // must be shown again.
    const bool shown = w->isVisible();
    w->setWindowFlags(flags);
    if (shown) w->show();
}

// A window that is not resizable is pinned to its present size, so this has to run again after
// each change of its bounds.
void ApplyWindowSize(SvId id, QWidget* w) {
    if (StateOf(id, SV_RESIZABLE, 1))
        w->setMinimumSize(0, 0), w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    else
        w->setFixedSize(w->size());
}

// Values other than 1, 2 and 3 give the question icon.
QPixmap StockPixmap(int stock, const QSize& size) {
    QStyle::StandardPixmap sp = QStyle::SP_MessageBoxQuestion;
    switch (stock) {
        case 1:
            sp = QStyle::SP_MessageBoxWarning;
            break;
        case 2:
            sp = QStyle::SP_MessageBoxCritical;
            break;
        case 3:
            sp = QStyle::SP_MessageBoxInformation;
            break;
        default:
            break;
    }
    return QApplication::style()->standardIcon(sp).pixmap(size);
}

// ---- the interface

const char* LastError() {
    return S().Error.c_str();
}

// Creates the application object on the first call; a later call only swaps the callback and its
// context. Returns 0 with the reason in Error when there can be no screen.
int Open(SvEventFn fn, void* context) {
    TState& s = S();
    if (s.App) {
        s.Fn = fn;
        s.Context = context;
        return 1;
    }
    // Qt allows one application object per process, and one made by the host is not taken over.
    if (QCoreApplication::instance()) {
        s.Error = "another Qt application object exists in this process";
        return 0;
    }
    // The forms lay out in device pixels; fractional ratios are kept as they are.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    // The rounding policy above takes effect only when it is set before the application object is
    // made.
    s.App = new QApplication(s.Argc, s.Argv);
    // Hiding the last window, as between two dialogs, must not make Qt quit.
    s.App->setQuitOnLastWindowClosed(false);
    QApplication::setStyle("Fusion");
    // Checked only now because the screens are known once the application exists; the object is
    // removed again so that a later Open can retry.
    if (!QGuiApplication::primaryScreen()) {
        s.Error = "the window system offers no screen";
        delete s.App;
        s.App = nullptr;
        return 0;
    }
    s.Fn = fn;
    s.Context = context;
    // When the focus leaves the application now is null, IdOf gives 0 and nothing is reported.
    QObject::connect(s.App, &QApplication::focusChanged, [](QWidget*, QWidget* now) {
        if (const SvId id = IdOf(now)) Emit(SV_EV_FOCUS, id);
    });
    return 1;
}

// Takes everything down in the order Qt needs: widgets first, the application object last, since
// widgets cannot outlive it.
void Close() {
    TState& s = S();
    // Deleting a window deletes its children, and their entries turn null, so the loop passes over
    // them without deleting twice.
    for (auto& [id, w] : s.Widgets)
        if (w && w->isWindow()) delete w.data();
    s.Widgets.clear();
    s.Kinds.clear();
    s.States.clear();
    s.Fn = nullptr;
    s.Context = nullptr;
    delete s.App;
    s.App = nullptr;
}

double DevicePixelRatio() {
    return Ratio();
}

int32_t MonitorCount() {
    return static_cast<int32_t>(QGuiApplication::screens().size());
}

// Scales a logical rectangle to device pixels, each number rounded by itself: at 1.5, 1280 x 720
// becomes 1920 x 1080.
SvRect DeviceRect(const QRect& r) {
    const double k = Ratio();
    return SvRect{static_cast<int32_t>(std::lround(r.x() * k)),
                  static_cast<int32_t>(std::lround(r.y() * k)),
                  static_cast<int32_t>(std::lround(r.width() * k)),
                  static_cast<int32_t>(std::lround(r.height() * k))};
}

// For an index out of range the result is 0 and out stays untouched.
int Monitor(int32_t index, SvMonitor* out) {
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (!out || index < 0 || index >= screens.size()) return 0;
    const QScreen* screen = screens[index];
    out->bounds = DeviceRect(screen->geometry());
    out->workArea = DeviceRect(screen->availableGeometry());
    out->primary = screen == QGuiApplication::primaryScreen() ? 1 : 0;
    return 1;
}

void CursorPos(int32_t* x, int32_t* y) {
    const QPoint p = QCursor::pos();
    if (x) *x = static_cast<int32_t>(std::lround(p.x() * Ratio()));
    if (y) *y = static_cast<int32_t>(std::lround(p.y() * Ratio()));
}

int32_t TextWidth(const SvFont* font, const char* text, size_t length) {
    if (!length) return 0;
    return ToDevice(QFontMetricsF(Font(font)).horizontalAdvance(Text(text, length)));
}

int32_t LineHeight(const SvFont* font) {
    return ToDevice(QFontMetricsF(Font(font)).height());
}

// The height of the text when wrapped at width device pixels. The measuring rectangle is made
// practically endless downwards so that the text is never cut.
int32_t WrappedHeight(const SvFont* font, const char* text, size_t length, int32_t width) {
    const QFontMetricsF fm(Font(font));
    QString t = Text(text, length);
    // Carriage returns are folded into plain line feeds first, so that a CR LF pair counts as one
    // line break.
    t.replace("\r\n", "\n").replace('\r', '\n');
    // Empty text still takes up one line.
    if (t.isEmpty()) return ToDevice(fm.height());
    const QRectF r = fm.boundingRect(QRectF(0, 0, width / Ratio(), 1e7), Qt::TextWordWrap, t);
    return ToDevice(std::max(r.height(), fm.height()));
}

int32_t CheckBoxWidth() {
    return ToDevice(QApplication::style()->pixelMetric(QStyle::PM_IndicatorWidth));
}

// Makes the widget for an id and wires its signals to Emit. Id 0 is refused because it stands for
// no widget, as a parent here and as the result of IdOf. An id is free again once its widget is
// gone.
int Create(SvId id, SvId parent, int32_t kind, const char* name) {
    TState& s = S();
    if (!s.App || !id || W(id)) {
        s.Error = "no widget can be made with that id";
        return 0;
    }
    QWidget* p = parent ? W(parent) : nullptr;
    if (parent && !p) {
        s.Error = "the parent widget does not exist";
        return 0;
    }
    QWidget* w = nullptr;
    switch (kind) {
        case SV_WINDOW:
            // A window gets no Qt parent, even when a parent id was given.
            w = new TWindow(id);
            break;
        case SV_LABEL: {
            auto* l = new QLabel(p);
            // Qt would otherwise guess the format, and a caption with angle brackets could be
            // shown as markup.
            l->setTextFormat(Qt::PlainText);
            l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            w = l;
            break;
        }
        case SV_BUTTON: {
            auto* b = new QPushButton(p);
            // The default button is told through SV_DEFAULT, so Qt must not choose one by itself.
            b->setAutoDefault(false);
            QObject::connect(b, &QPushButton::clicked, [id] { Emit(SV_EV_CLICK, id); });
            w = b;
            break;
        }
        case SV_EDIT: {
            auto* e = new QLineEdit(p);
            // textEdited fires for typing but not for setText, so text set by the forms layer is
            // not reported back.
            QObject::connect(e, &QLineEdit::textEdited,
                             [id](const QString& t) { Emit(SV_EV_TEXT, id, 0, 0, t); });
            w = e;
            break;
        }
        case SV_MEMO: {
            auto* m = new QPlainTextEdit(p);
            // Unlike textEdited this signal also fires for changes made by code; SetText therefore
            // blocks signals while it writes.
            QObject::connect(m, &QPlainTextEdit::textChanged,
                             [m, id] { Emit(SV_EV_TEXT, id, 0, 0, m->toPlainText()); });
            w = m;
            break;
        }
        case SV_RICHTEXT: {
            auto* r = new QTextEdit(p);
            // Only plain text is reported, so pasted formatting is dropped on the way in rather
            // than shown and then lost.
            r->setAcceptRichText(false);
            QObject::connect(r, &QTextEdit::textChanged, [r, id] {
                // A read-only field shows text from SetRichText and has no edits to report.
                if (!r->isReadOnly()) Emit(SV_EV_TEXT, id, 0, 0, r->toPlainText());
            });
            w = r;
            break;
        }
        case SV_CHECKBOX: {
            auto* c = new QCheckBox(p);
            // clicked follows the person's action and not setChecked, so SetState causes no event.
            QObject::connect(c, &QCheckBox::clicked, [id] { Emit(SV_EV_CLICK, id); });
            w = c;
            break;
        }
        case SV_RADIO: {
            auto* r = new QRadioButton(p);
            QObject::connect(r, &QRadioButton::clicked, [id] { Emit(SV_EV_CLICK, id); });
            w = r;
            break;
        }
        case SV_GROUP:
            w = new QGroupBox(p);
            break;
        case SV_PANEL: {
            auto* f = new QFrame(p);
            w = f;
            break;
        }
        case SV_LIST: {
            auto* l = new QListWidget(p);
            QObject::connect(l, &QListWidget::currentRowChanged, [id](int row) {
                // The row becomes -1 when nothing is current any more, which is no selection to
                // report.
                if (row >= 0) Emit(SV_EV_SELECT, id, row);
            });
            w = l;
            break;
        }
        case SV_CHECKLIST: {
            auto* l = new QListWidget(p);
            // No selection signal is connected here: presses on rows and Space go through the
            // filter, and the forms layer answers them.
            auto* filter = new TCheckListFilter(l, id);
            l->viewport()->installEventFilter(filter);
            l->installEventFilter(filter);
            w = l;
            break;
        }
        case SV_COMBO: {
            auto* c = new QComboBox(p);
            // Enter in an editable combo box would otherwise add the typed text to the items
            // without the forms layer knowing.
            c->setInsertPolicy(QComboBox::NoInsert);
            // activated fires for the person's choice only, also when the same item is chosen
            // again.
            QObject::connect(c, &QComboBox::activated,
                             [id](int index) { Emit(SV_EV_SELECT, id, index); });
            w = c;
            break;
        }
        case SV_DATE: {
            auto* d = new QDateEdit(p);
            d->setCalendarPopup(true);
            d->setDisplayFormat("yyyy-MM-dd");
            QObject::connect(d, &QDateEdit::dateChanged, [id](QDate date) {
                // Dates travel as days since 1899-12-30: 1900-01-01 is 2 and 2023-03-15 is 45000.
                // SetState converts back with the same base day.
                Emit(SV_EV_DATE, id, 0, static_cast<int>(QDate(1899, 12, 30).daysTo(date)));
            });
            w = d;
            break;
        }
        case SV_PROGRESS: {
            auto* b = new QProgressBar(p);
            b->setTextVisible(false);
            w = b;
            break;
        }
        case SV_IMAGE: {
            auto* l = new QLabel(p);
            l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            QObject::connect(l, &QLabel::linkActivated, [] {});
            w = l;
            break;
        }
        default:
            s.Error = "unknown widget kind";
            return 0;
    }
    // Target finds widgets by this name for synthetic input.
    w->setObjectName(QString::fromUtf8(name ? name : ""));
    w->setProperty(IdProperty, static_cast<uint>(id));
    if (p) w->hide();  // shown once the forms layer says so
    s.Widgets[id] = w;
    s.Kinds[id] = kind;
    return 1;
}

void Destroy(SvId id) {
    TState& s = S();
    // Looked up before the entries are erased; for an unknown id it is null, and deleting null
    // does nothing.
    QWidget* w = W(id);
    s.Widgets.erase(id);
    s.Kinds.erase(id);
    s.States.erase(id);
    delete w;  // its children go with it; their ids find nothing from now on
}

void SetBounds(SvId id, const SvRect* b) {
    QWidget* w = W(id);
    if (!w || !b) return;
    // Negative sizes are raised to 0.
    const QRect r(ToLogical(b->x), ToLogical(b->y), std::max(0, ToLogical(b->width)),
                  std::max(0, ToLogical(b->height)));
    if (Kind(id) == SV_WINDOW) {
        // A window pinned by ApplyWindowSize would refuse the new size, so its limits are lifted
        // first and put back afterwards.
        w->setMinimumSize(0, 0);
        w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        w->setGeometry(r);
        ApplyWindowSize(id, w);
    } else {
        w->setGeometry(r);
    }
}

void SetText(SvId id, const char* text, size_t length) {
    QWidget* w = W(id);
    if (!w) return;
    QString t = Text(text, length);
    // Without this the text set here would come back to the forms layer as if the person had typed
    // it.
    const QSignalBlocker block(w);
    switch (Kind(id)) {
        case SV_WINDOW:
            w->setWindowTitle(t);
            break;
        case SV_LABEL:
            static_cast<QLabel*>(w)->setText(t.replace("\r\n", "\n"));
            break;
        case SV_BUTTON:
            static_cast<QPushButton*>(w)->setText(t);
            break;
        case SV_CHECKBOX:
        case SV_RADIO:
            static_cast<QAbstractButton*>(w)->setText(t);
            break;
        case SV_GROUP:
            static_cast<QGroupBox*>(w)->setTitle(t);
            break;
        case SV_EDIT: {
            auto* e = static_cast<QLineEdit*>(w);
            // Setting equal text would still move the cursor and drop the undo history, so it is
            // skipped. That matters when the forms layer sends back what was just typed.
            if (e->text() != t) e->setText(t);
            break;
        }
        case SV_MEMO: {
            auto* m = static_cast<QPlainTextEdit*>(w);
            // Qt returns line feeds only, so without this a text with CR LF would always look
            // changed in the comparison below.
            t.replace("\r\n", "\n");
            if (m->toPlainText() != t) m->setPlainText(t);
            break;
        }
        case SV_COMBO: {
            auto* c = static_cast<QComboBox*>(w);
            // Without an edit field the shown text follows the chosen item, so there is nothing to
            // set.
            if (c->isEditable() && c->currentText() != t) c->setEditText(t);
            break;
        }
        default:
            break;
    }
}

void SetHint(SvId id, const char* text, size_t length) {
    if (QWidget* w = W(id)) w->setToolTip(Text(text, length));
}

// Applies one numbered state to a widget. States that do not fit the widget's class are remembered
// but change nothing, because each cast is tested before use.
void SetState(SvId id, int32_t state, int32_t value) {
    QWidget* w = W(id);
    if (!w) return;
    // Stored before the switch, since ApplyWindowFlags and ApplyWindowSize read the new value from
    // here.
    S().States[id][state] = value;
    const int kind = Kind(id);
    // Changes ordered by the forms layer must not return to it as events, for example through
    // currentRowChanged or dateChanged.
    const QSignalBlocker block(w);
    switch (state) {
        case SV_VISIBLE:
            // Modality and flags have to be in place before the window is shown; Qt applies a
            // changed modality only at the next show.
            if (kind == SV_WINDOW && value) {
                w->setWindowModality(StateOf(id, SV_MODAL) ? Qt::ApplicationModal : Qt::NonModal);
                ApplyWindowFlags(id);
                w->show();
            } else {
                w->setVisible(value != 0);
            }
            break;
        case SV_ENABLED:
            w->setEnabled(value != 0);
            break;
        case SV_CHECKED:
            if (auto* b = qobject_cast<QAbstractButton*>(w)) {
                // Radio buttons are exclusive among their siblings by default, so this branch is
                // the way to leave a whole group unchecked.
                if (!value && b->autoExclusive()) {
                    // An exclusive button unchecks only when told to stop being exclusive.
                    b->setAutoExclusive(false);
                    b->setChecked(false);
                    b->setAutoExclusive(true);
                } else {
                    b->setChecked(value != 0);
                }
            }
            break;
        case SV_READONLY:
            if (auto* e = qobject_cast<QLineEdit*>(w)) e->setReadOnly(value);
            if (auto* m = qobject_cast<QPlainTextEdit*>(w)) m->setReadOnly(value);
            if (auto* r = qobject_cast<QTextEdit*>(w)) r->setReadOnly(value);
            break;
        case SV_PASSWORD:
            if (auto* e = qobject_cast<QLineEdit*>(w))
                e->setEchoMode(value ? QLineEdit::Password : QLineEdit::Normal);
            break;
        case SV_DEFAULT:
            if (auto* b = qobject_cast<QPushButton*>(w)) b->setDefault(value);
            break;
        case SV_ITEMINDEX:
            // -1 clears the choice in lists and combo boxes alike.
            if (auto* l = qobject_cast<QListWidget*>(w)) l->setCurrentRow(value);
            if (auto* c = qobject_cast<QComboBox*>(w)) c->setCurrentIndex(value);
            break;
        case SV_TOPINDEX:
            // An index outside the list has no item to scroll to and is ignored.
            if (auto* l = qobject_cast<QListWidget*>(w); l && value >= 0 && value < l->count())
                l->scrollToItem(l->item(value), QAbstractItemView::PositionAtTop);
            break;
        case SV_MINIMUM:
            if (auto* b = qobject_cast<QProgressBar*>(w)) b->setMinimum(value);
            break;
        case SV_MAXIMUM:
            if (auto* b = qobject_cast<QProgressBar*>(w)) b->setMaximum(value);
            break;
        case SV_POSITION:
            if (auto* b = qobject_cast<QProgressBar*>(w)) b->setValue(value);
            break;
        case SV_ALIGNMENT:
            // 1 is right and 2 is centred here, unlike the paragraph values of SetRichText, where
            // 2 is right and 3 centred.
            if (auto* l = qobject_cast<QLabel*>(w))
                l->setAlignment(Qt::AlignTop | (value == 1   ? Qt::AlignRight
                                                : value == 2 ? Qt::AlignHCenter
                                                             : Qt::AlignLeft));
            break;
        case SV_WORDWRAP:
            if (auto* l = qobject_cast<QLabel*>(w)) l->setWordWrap(value);
            if (auto* m = qobject_cast<QPlainTextEdit*>(w))
                m->setLineWrapMode(value ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
            break;
        case SV_EDITABLE:
            // Acts on a real change only. Each switch to editable makes a new line edit that needs
            // its own connection, and a repeated call would otherwise connect the same one twice
            // and report each edit twice.
            if (auto* c = qobject_cast<QComboBox*>(w); c && c->isEditable() != (value != 0)) {
                c->setEditable(value);
                if (value)
                    QObject::connect(c->lineEdit(), &QLineEdit::textEdited,
                                     [id](const QString& t) { Emit(SV_EV_TEXT, id, 0, 0, t); });
            }
            break;
        case SV_DATEVALUE:
            if (auto* d = qobject_cast<QDateEdit*>(w))
                d->setDate(QDate(1899, 12, 30).addDays(value));
            break;
        case SV_STOCKICON:
            // The icon is drawn for the label's size at this moment, so the bounds should be set
            // before the icon.
            if (auto* l = qobject_cast<QLabel*>(w); l && value)
                l->setPixmap(StockPixmap(value, l->size()));
            break;
        case SV_STRETCH:
            if (auto* l = qobject_cast<QLabel*>(w)) {
                // 1 stretches the picture to the label, 2 centres it at its own size, and other
                // values leave it at the top left.
                l->setScaledContents(value == 1);
                l->setAlignment(value == 2 ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignTop);
            }
            break;
        case SV_FRAME:
            if (auto* f = qobject_cast<QFrame*>(w); f && kind == SV_PANEL)
                f->setFrameStyle(value == 0 ? QFrame::NoFrame
                                            : QFrame::Panel |
                                                  (value == 1 ? QFrame::Raised : QFrame::Sunken));
            break;
        case SV_MODAL:
            // A visible window keeps its modality for now; SV_VISIBLE reads the stored value when
            // it is shown next.
            if (kind == SV_WINDOW && !w->isVisible())
                w->setWindowModality(value ? Qt::ApplicationModal : Qt::NonModal);
            break;
        case SV_CLOSEBOX:
        case SV_STAYONTOP:
        case SV_FRAMELESS:
        case SV_TOOLWINDOW:
            if (kind == SV_WINDOW) ApplyWindowFlags(id);
            break;
        case SV_RESIZABLE:
            if (kind == SV_WINDOW) {
                // The flags come first because they may show the window again, and the size to pin
                // is the one it has after that.
                ApplyWindowFlags(id);
                ApplyWindowSize(id, w);
            }
            break;
        case SV_ACTIVE:
            if (value) {
                if (QGuiApplication::platformName() != "offscreen") w->raise();
                w->activateWindow();
            }
            break;
        default:
            break;
    }
}

void SetFont(SvId id, const SvFont* font) {
    QWidget* w = W(id);
    if (!w || !font) return;
    w->setFont(Font(font));
    // The font's colour while enabled; disabled text stays the style's grey.
    QPalette p = w->palette();
    const QColor c = Color(font->color);
    // The disabled group is left out on purpose, so only these two groups take the colour.
    for (const QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(g, QPalette::WindowText, c);
        p.setColor(g, QPalette::ButtonText, c);
        // Input fields keep the style's own text colour, which fits the background the style gives
        // them; SetColor does not change that background either.
        if (Kind(id) != SV_EDIT && Kind(id) != SV_MEMO && Kind(id) != SV_COMBO)
            p.setColor(g, QPalette::Text, c);
    }
    w->setPalette(p);
}

void SetColor(SvId id, int32_t role, uint32_t color) {
    QWidget* w = W(id);
    if (!w) return;
    const int kind = Kind(id);
    // A background applies to windows and panels only; for other kinds the call has no effect.
    if (role == SV_COLOR_BACKGROUND && (kind == SV_WINDOW || kind == SV_PANEL)) {
        QPalette p = w->palette();
        p.setColor(QPalette::Window, Color(color));
        w->setPalette(p);
        // Child widgets do not paint their background by default, so the palette colour alone
        // would not be seen on a panel.
        w->setAutoFillBackground(true);
    } else if (role == SV_COLOR_TEXT) {
        QPalette p = w->palette();
        p.setColor(QPalette::WindowText, Color(color));
        w->setPalette(p);
    }
}

void SetItems(SvId id, const char* const* texts, const size_t* lengths, const int32_t* checked,
              int32_t count) {
    QWidget* w = W(id);
    if (!w) return;
    // Clearing and filling move the current row, which would be reported as the person's
    // selection.
    const QSignalBlocker block(w);
    if (auto* l = qobject_cast<QListWidget*>(w)) {
        l->clear();
        for (int32_t i = 0; i < count; ++i) {
            auto* item = new QListWidgetItem(Text(texts[i], lengths[i]), l);
            if (Kind(id) == SV_CHECKLIST) {
                // Ticked by the forms layer only (see the filter).
                item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
                // A null checked array leaves each row unticked.
                item->setCheckState(checked && checked[i] ? Qt::Checked : Qt::Unchecked);
            }
        }
    } else if (auto* c = qobject_cast<QComboBox*>(w)) {
        // What was typed into an editable combo box is kept across the refill, since clearing the
        // items and the index also empties the edit field.
        const QString text = c->currentText();
        c->clear();
        for (int32_t i = 0; i < count; ++i) c->addItem(Text(texts[i], lengths[i]));
        // Qt selects the first item added to an empty combo box; this undoes it, and the forms
        // layer sets the index through SV_ITEMINDEX.
        c->setCurrentIndex(-1);
        if (c->isEditable()) c->setEditText(text);
    }
}

// Replaces the content with formatted runs. A run with a paragraph above 0 starts a paragraph and
// one with 0 continues the current one: runs with 1, 0 and 2 give a left-aligned paragraph of two
// runs, then a right-aligned one.
void SetRichText(SvId id, const SvRun* runs, int32_t count) {
    auto* r = qobject_cast<QTextEdit*>(W(id));
    if (!r) return;
    const QSignalBlocker block(r);
    r->clear();
    QTextCursor cursor(r->document());
    bool first = true;
    for (int32_t i = 0; i < count; ++i) {
        const SvRun& run = runs[i];
        if (run.paragraph > 0) {
            QTextBlockFormat bf;
            bf.setAlignment(run.paragraph == 2   ? Qt::AlignRight
                            : run.paragraph == 3 ? Qt::AlignHCenter
                                                 : Qt::AlignLeft);
            // A cleared document already has one empty block. The first paragraph formats that
            // block, because inserting another would leave a blank line on top.
            if (first)
                cursor.setBlockFormat(bf);
            else
                cursor.insertBlock(bf);
            first = false;
        }
        QTextCharFormat cf;
        cf.setFont(Font(&run.font));
        cf.setForeground(Color(run.font.color));
        cursor.insertText(Text(run.text, run.length), cf);
    }
}

void SetImage(SvId id, const SvImage* image) {
    auto* l = qobject_cast<QLabel*>(W(id));
    if (!l) return;
    if (!image || !image->rgba || image->width <= 0 || image->height <= 0) {
        // An empty image does not wipe out a stock icon that was set through SetState.
        if (!StateOf(id, SV_STOCKICON)) l->clear();
        return;
    }
    // This QImage only wraps the caller's memory, and rows must be packed at width * 4 bytes. The
    // copy below frees the pixmap from that buffer.
    QImage img(image->rgba, image->width, image->height, image->width * 4, QImage::Format_RGBA8888);
    QPixmap pixmap = QPixmap::fromImage(img.copy());
    // Marks the pixels as device pixels, so one image pixel covers one screen pixel instead of
    // being enlarged by the ratio.
    pixmap.setDevicePixelRatio(Ratio());
    l->setPixmap(pixmap);
}

void SetFocus(SvId id) {
    if (QWidget* w = W(id)) w->setFocus(Qt::OtherFocusReason);
}

void SetClipboardText(const char* text, size_t length) {
    if (S().App) QGuiApplication::clipboard()->setText(Text(text, length));
}

// Returns the length in UTF-8 bytes, or -1 when there is no text. The buffer is filled only when
// everything fits: 10 bytes with a capacity of 4 return 10 and copy nothing, so the caller can
// come back with more room. No terminating zero is written.
int64_t ClipboardText(char* buffer, size_t capacity) {
    if (!S().App) return -1;
    const QClipboard* c = QGuiApplication::clipboard();
    const QString t = c->text();
    if (t.isNull()) return -1;
    const QByteArray utf8 = t.toUtf8();
    if (buffer && static_cast<size_t>(utf8.size()) <= capacity)
        std::memcpy(buffer, utf8.constData(), utf8.size());
    return utf8.size();
}

// Renders the widget into memory that the caller hands back through FreeImage. The size is that of
// the grabbed picture, which is in device pixels.
int Grab(SvId id, SvImage* out) {
    QWidget* w = W(id);
    if (!w || !out) return 0;
    const QImage img = w->grab().toImage().convertToFormat(QImage::Format_RGBA8888);
    out->width = img.width();
    out->height = img.height();
    // The extra byte keeps the request above zero for an empty picture, because malloc(0) may
    // return null and would look like a failure.
    out->rgba =
        static_cast<uint8_t*>(std::malloc(static_cast<size_t>(img.width()) * img.height() * 4 + 1));
    if (!out->rgba) return 0;
    for (int y = 0; y < img.height(); ++y)
        std::memcpy(out->rgba + static_cast<size_t>(y) * img.width() * 4, img.constScanLine(y),
                    static_cast<size_t>(img.width()) * 4);
    return 1;
}

// Must release what Grab allocated with malloc. Clearing the pointer makes a second call harmless.
void FreeImage(SvImage* image) {
    if (!image) return;
    std::free(image->rgba);
    image->rgba = nullptr;
}

// Asks for the descriptors' state without waiting. When poll fails, revents are cleared and the
// answer is 0, as if nothing were ready.
int PollNow(SvPollFd* fds, int32_t count) {
    if (count <= 0) return 0;
    std::vector<pollfd> p(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) p[i] = pollfd{fds[i].fd, fds[i].events, 0};
    const int n = ::poll(p.data(), p.size(), 0);
    for (int32_t i = 0; i < count; ++i) fds[i].revents = n > 0 ? p[i].revents : 0;
    return n > 0 ? n : 0;
}

// Runs Qt's event loop until an event was reported, a descriptor is ready or the time is up, and
// returns how many descriptors are ready. 0 therefore means an event or a timeout. A negative
// timeout waits without limit, and 0 handles what is pending and returns.
int Wait(SvPollFd* fds, int32_t count, int32_t timeoutMs) {
    TState& s = S();
    if (!s.App) return PollNow(fds, count);
    // Cleared first, so that only events from this wait end it.
    s.Reported = false;
    if (timeoutMs == 0) {
        s.App->processEvents(QEventLoop::AllEvents);
        return PollNow(fds, count);
    }
    bool ready = false;
    bool timedOut = false;
    // Declared after the two flags, so on each way out the notifiers and the timer are destroyed
    // before the flags their handlers write to.
    std::vector<std::unique_ptr<QSocketNotifier>> notifiers;
    for (int32_t i = 0; i < count; ++i) {
        auto add = [&](QSocketNotifier::Type type) {
            auto n = std::make_unique<QSocketNotifier>(fds[i].fd, type);
            QObject::connect(n.get(), &QSocketNotifier::activated, [&ready] { ready = true; });
            notifiers.push_back(std::move(n));
        };
        // Urgent data is watched with a read notifier as well; the exact conditions come from the
        // final poll.
        if (fds[i].events & (POLLIN | POLLPRI)) add(QSocketNotifier::Read);
        if (fds[i].events & POLLOUT) add(QSocketNotifier::Write);
    }
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [&timedOut] { timedOut = true; });
    if (timeoutMs > 0) timer.start(timeoutMs);
    // A descriptor that is ready already ends the wait at once.
    if (PollNow(fds, count) > 0) return PollNow(fds, count);
    while (!ready && !timedOut && !s.Reported) s.App->processEvents(QEventLoop::WaitForMoreEvents);
    // The notifiers only end the wait. They are removed before the poll that fills revents, so
    // none stays active after the return.
    notifiers.clear();
    return PollNow(fds, count);
}

// ---- synthetic input

QWidget* Target(SvId window, const char* name) {
    // The window is chosen in steps: the one asked for, the active modal one, the active one, and
    // last a visible one from the map. The steps after the first also serve an id that finds
    // nothing.
    QWidget* top = window ? W(window) : nullptr;
    if (!top) top = QApplication::activeModalWidget();
    if (!top) top = QApplication::activeWindow();
    if (!top) {
        // The newest shown window.
        for (auto it = S().Widgets.rbegin(); it != S().Widgets.rend(); ++it)
            if (it->second && it->second->isWindow() && it->second->isVisible()) {
                // The map is ordered by id and walked from its end, so this is the visible window
                // with the highest id.
                top = it->second;
                break;
            }
    }
    if (!top) return nullptr;
    if (!name || !*name) {
        // Without a name the input goes to the window's focus widget, as real typing would.
        QWidget* f = top->focusWidget();
        return f ? f : top;
    }
    // A name is tried on the window, then on its descendants, then on button captions without
    // their ampersands, so "&Yes" is found as "Yes".
    const QString n = QString::fromUtf8(name);
    if (top->objectName() == n) return top;
    if (QWidget* named = top->findChild<QWidget*>(n)) return named;
    // A button without a name of its own (a radio item) by its caption.
    for (QAbstractButton* b : top->findChildren<QAbstractButton*>())
        if (QString(b->text()).remove('&') == n) return b;
    return nullptr;
}

// sendEvent delivers directly instead of queueing, so the handlers have run by the time this
// returns.
void SendMouse(QWidget* target, const QPoint& pos) {
    const QPointF local(pos);
    const QPointF global(target->mapToGlobal(pos));
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    if (!target) return;
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(target, &release);
}

int SendClick(SvId window, const char* name, int32_t row, int32_t x, int32_t y) {
    QPointer<QWidget> w = Target(window, name);
    if (!w) return 0;
    if (auto* list = qobject_cast<QListWidget*>(w.data()); list && row >= 0) {
        if (row >= list->count()) return 0;
        // Scrolled into view before the rectangle is taken, because that rectangle is relative to
        // the visible part of the list.
        list->scrollToItem(list->item(row));
        const QRect r = list->visualItemRect(list->item(row));
        // A negative x means the middle of the row; otherwise x counts device pixels from the
        // row's left edge, and y is not used.
        const QPoint p = x < 0 ? r.center() : QPoint(r.left() + ToLogical(x), r.center().y());
        // The viewport is the widget that receives a list's mouse events, and TCheckListFilter
        // listens there.
        SendMouse(list->viewport(), p);
        return 1;
    }
    // A check box or radio item takes clicks on its box and text only: near its box.
    const bool boxed = qobject_cast<QCheckBox*>(w.data()) || qobject_cast<QRadioButton*>(w.data());
    // For a box 20 high and 200 wide this is (10, 10), while the centre at (100, 10) could lie
    // right of a short caption and miss.
    const QPoint centre = boxed ? QPoint(w->height() / 2, w->height() / 2) : w->rect().center();
    const QPoint p = x < 0 ? centre : QPoint(ToLogical(x), ToLogical(y));
    SendMouse(w, p);
    return 1;
}

// Sends the text one character at a time, each as a press and a release, to the named widget or
// the one with the focus.
int SendKeys(SvId window, const char* name, const char* text, size_t length) {
    QPointer<QWidget> w = Target(window, name);
    if (!w) return 0;
    if (name && *name) w->setFocus(Qt::OtherFocusReason);
    for (const QChar c : Text(text, length)) {
        // A handler may destroy the widget in the middle of the text; the QPointer shows it, and
        // the rest is given up with 0.
        if (!w) return 0;
        // Qt's key codes for letters are the capitals, while the event's text carries the real
        // character: "a" is sent as key A with the text "a".
        const int key = c.isLetter() ? c.toUpper().unicode() : c.unicode();
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
        if (w) QApplication::sendEvent(w, &release);
    }
    return 1;
}

int SendKey(SvId window, const char* name, int32_t key) {
    QPointer<QWidget> w = Target(window, name);
    if (!w) return 0;
    // The inverse of the codes that TWindow and TCheckListFilter report, plus 9 for Tab. Other
    // values are passed on as Qt key codes.
    const int k = key == 13   ? Qt::Key_Return
                  : key == 27 ? Qt::Key_Escape
                  : key == 32 ? Qt::Key_Space
                  : key == 9  ? Qt::Key_Tab
                              : key;
    const QString text = key == 13   ? QString("\r")
                         : key == 27 ? QString(QChar(27))
                         : key == 32 ? QString(" ")
                                     : QString();
    QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier, text);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, k, Qt::NoModifier, text);
    // The press may have closed and destroyed the widget, so it is checked again before the
    // release.
    if (w) QApplication::sendEvent(w, &release);
    return 1;
}

// Filled by position, so the order here must match the fields of SvBackend exactly; two entries
// with the same signature could be swapped without a compile error.
const SvBackend Table = {
    SORVANE_SCREEN_VERSION,
    LastError,
    Open,
    Close,
    DevicePixelRatio,
    MonitorCount,
    Monitor,
    CursorPos,
    TextWidth,
    LineHeight,
    WrappedHeight,
    CheckBoxWidth,
    Create,
    Destroy,
    SetBounds,
    SetText,
    SetHint,
    SetState,
    SetFont,
    SetColor,
    SetItems,
    SetRichText,
    SetImage,
    SetFocus,
    SetClipboardText,
    ClipboardText,
    Grab,
    FreeImage,
    Wait,
    SendClick,
    SendKeys,
    SendKey,
};

}  // namespace

// The one entry point the loader looks up, hence the C name and the exported visibility. With
// another version the caller gets null instead of a table whose layout it would misread.
extern "C" __attribute__((visibility("default"))) const SvBackend* sorvane_screen_backend(
    uint32_t version) {
    return version == SORVANE_SCREEN_VERSION ? &Table : nullptr;
}
