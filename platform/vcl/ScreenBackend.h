#pragma once
/* The screen backend's interface: what the forms layer asks of the library that shows
 * its forms as real windows. Plain C types only, so the library may be built with any
 * toolkit and loaded at run time; the forms layer keeps every form's logic and tells the
 * backend what to show, the backend reports what the person does.
 *
 * Units: every length is in the screen's device pixels, the units the forms are laid
 * out in; the backend converts to its toolkit's own. Colours are 0xRRGGBBAA. Texts are
 * UTF-8 with their length. Ids are the caller's (0 is no widget); a child's bounds are
 * relative to its parent's client area, a window's are on the screen.
 *
 * The library exports one function, sorvane_screen_backend, that gives the table for
 * the version asked for, or a null pointer when it cannot serve that version. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SORVANE_SCREEN_VERSION 1u
#define SORVANE_SCREEN_ENTRY "sorvane_screen_backend"

typedef uint32_t SvId;

/* Widget kinds. */
enum {
    SV_WINDOW = 1,
    SV_LABEL,
    SV_BUTTON,
    SV_EDIT,
    SV_MEMO,
    SV_RICHTEXT,
    SV_CHECKBOX,
    SV_RADIO,
    SV_GROUP,
    SV_PANEL,
    SV_LIST,
    SV_CHECKLIST,
    SV_COMBO,
    SV_DATE,
    SV_PROGRESS,
    SV_IMAGE
};

/* States, set with SetState (value 0 or 1 unless said otherwise). */
enum {
    SV_VISIBLE = 1,
    SV_ENABLED,
    SV_CHECKED,   /* check box, radio */
    SV_READONLY,  /* edit, memo, rich text */
    SV_PASSWORD,  /* edit: the text masked */
    SV_DEFAULT,   /* button: drawn as the default button */
    SV_ITEMINDEX, /* list, combo: the chosen row, -1 none */
    SV_TOPINDEX,  /* list: the first row in view */
    SV_MINIMUM,   /* progress */
    SV_MAXIMUM,   /* progress */
    SV_POSITION,  /* progress */
    SV_ALIGNMENT, /* label: 0 left, 1 right, 2 centre */
    SV_WORDWRAP,  /* label, memo, check box, radio */
    SV_EDITABLE,  /* combo: a field to type into */
    SV_DATEVALUE, /* date: days since 1899-12-30 */
    SV_STOCKICON, /* image: 1 warning, 2 error, 3 information, 4 question */
    SV_STRETCH,   /* image: 0 own size at the top left, 1 stretched, 2 centred */
    SV_FRAME,     /* panel: 0 none, 1 raised, 2 lowered */
    /* windows */
    SV_MODAL, /* blocks every other window of the process */
    SV_CLOSEBOX,
    SV_RESIZABLE,
    SV_STAYONTOP,
    SV_FRAMELESS,
    SV_TOOLWINDOW,
    SV_ACTIVE /* 1: raise and activate the window */
};

/* Colour roles for SetColor. */
enum { SV_COLOR_BACKGROUND = 1, SV_COLOR_TEXT };

enum { SV_BOLD = 1, SV_ITALIC = 2, SV_UNDERLINE = 4, SV_STRIKEOUT = 8 };

typedef struct SvRect {
    int32_t x, y, width, height;
} SvRect;

/* A font as the forms name it: the backend maps families it lacks to its own
 * (Tahoma, Segoe UI: the system's sans; Consolas, Courier New: its monospace). height
 * is the character height without internal leading, in device pixels. */
typedef struct SvFont {
    const char* family;
    int32_t height;
    uint32_t color;
    uint32_t style;
} SvFont;

/* Pixels with straight alpha, R G B A, rows top-down, no padding. */
typedef struct SvImage {
    int32_t width, height;
    uint8_t* rgba;
} SvImage;

/* One run of rich text; paragraph > 0 starts a new paragraph with that alignment + 1
 * (1 left, 2 right, 3 centre). */
typedef struct SvRun {
    const char* text;
    size_t length;
    SvFont font;
    int32_t paragraph;
} SvRun;

typedef struct SvMonitor {
    SvRect bounds;
    SvRect workArea;
    int32_t primary;
} SvMonitor;

/* A descriptor to wait for, as poll takes it (events and revents are poll's bits). */
typedef struct SvPollFd {
    int32_t fd;
    int16_t events;
    int16_t revents;
} SvPollFd;

/* What the person did. */
enum {
    SV_EV_CLICK = 1, /* button, check box, radio, image, label */
    SV_EV_TEXT,      /* edit, memo, rich text, editable combo: the text typed (text) */
    SV_EV_SELECT,    /* combo, list: row chosen (index) */
    SV_EV_ROWPRESS,  /* check list: left press on row index, value 1 on its box */
    SV_EV_DATE,      /* date: the date picked (value, days since 1899-12-30) */
    SV_EV_KEY,       /* a dialog key (value: 13 Enter, 27 Esc, 32 Space) on the focus */
    SV_EV_FOCUS,     /* the widget took the keyboard focus */
    SV_EV_CLOSE      /* the window's close box */
};

typedef struct SvEvent {
    int32_t kind;
    SvId id;
    int32_t index;
    int32_t value;
    const char* text;
    size_t length;
} SvEvent;

/* Called on the thread that waits, from inside Wait, once per event. */
typedef void (*SvEventFn)(void* context, const SvEvent* event);

typedef struct SvBackend {
    uint32_t version;
    /* The reason the last call failed ("" when none). */
    const char* (*LastError)(void);
    /* Connects to the window system; events go to fn. 0 when it cannot. */
    int (*Open)(SvEventFn fn, void* context);
    /* Closes every window and disconnects. */
    void (*Close)(void);

    /* ---- screen facts */
    double (*DevicePixelRatio)(void);
    int32_t (*MonitorCount)(void);
    int (*Monitor)(int32_t index, SvMonitor* out);
    void (*CursorPos)(int32_t* x, int32_t* y);

    /* ---- text in a font, in device pixels */
    int32_t (*TextWidth)(const SvFont* font, const char* text, size_t length);
    int32_t (*LineHeight)(const SvFont* font);
    int32_t (*WrappedHeight)(const SvFont* font, const char* text, size_t length, int32_t width);
    int32_t (*CheckBoxWidth)(void);

    /* ---- windows and widgets; parent 0 makes a window (kind SV_WINDOW). name is
     * what finds the widget (component names). */
    int (*Create)(SvId id, SvId parent, int32_t kind, const char* name);
    void (*Destroy)(SvId id);
    void (*SetBounds)(SvId id, const SvRect* bounds);
    void (*SetText)(SvId id, const char* text, size_t length);
    void (*SetHint)(SvId id, const char* text, size_t length);
    void (*SetState)(SvId id, int32_t state, int32_t value);
    void (*SetFont)(SvId id, const SvFont* font);
    void (*SetColor)(SvId id, int32_t role, uint32_t color);
    /* list, check list, combo: the rows; checked may be null. */
    void (*SetItems)(SvId id, const char* const* texts, const size_t* lengths,
                     const int32_t* checked, int32_t count);
    void (*SetRichText)(SvId id, const SvRun* runs, int32_t count);
    void (*SetImage)(SvId id, const SvImage* image);
    void (*SetFocus)(SvId id);

    /* ---- clipboard */
    void (*SetClipboardText)(const char* text, size_t length);
    /* The clipboard's text into buffer (up to capacity bytes); its full length, or -1
     * when it holds no text. */
    int64_t (*ClipboardText)(char* buffer, size_t capacity);

    /* ---- the widget as drawn now, at device pixels; free with FreeImage. */
    int (*Grab)(SvId id, SvImage* out);
    void (*FreeImage)(SvImage* image);

    /* ---- the wait: serves the window system's events and returns once events were
     * reported, a descriptor is ready (revents filled) or timeoutMs passed (-1: no
     * limit, 0: serve what is there without waiting). The number of ready
     * descriptors. */
    int (*Wait)(SvPollFd* fds, int32_t count, int32_t timeoutMs);

    /* ---- synthetic input, as a person's on the widget named so in the window with that
     * id (0: the active window): a left click at (x, y) in device pixels of the widget
     * (-1, -1: its centre), for a list row index's place; keys typed (text) or pressed
     * (key: 13 Enter, 27 Esc, 32 Space, 9 Tab). 0 when there is no such widget. */
    int (*SendClick)(SvId window, const char* name, int32_t row, int32_t x, int32_t y);
    int (*SendKeys)(SvId window, const char* name, const char* text, size_t length);
    int (*SendKey)(SvId window, const char* name, int32_t key);
} SvBackend;

typedef const SvBackend* (*SvBackendEntry)(uint32_t version);

#ifdef __cplusplus
}
#endif
