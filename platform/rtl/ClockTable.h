#pragma once
// The program's clock as plain C functions. Every module (the program, each library it
// loads) has its own copy of this layer; a library reads "now" through the program's
// clock, found in the loop table the program publishes (platform/win/UiLoopTable.h), so
// one clock, the program's (a test's virtual one included), serves the whole process.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Versioned by size: entries are only ever added at the end.
struct SorvaneClockTable {
    size_t size;
    void* context;
    // UTC now as a TDateTime (days since 1899-12-30).
    double (*now_utc)(void* context);
    int64_t (*monotonic_ms)(void* context);
    void (*sleep)(void* context, int64_t ms);
};

// How every table returned by the program's `sorvane_ui_loop` begins.
struct SorvaneUiLoopHead {
    size_t size;
    const struct SorvaneClockTable* clock;
};

// The program's accessor, found by name in the program.
typedef const struct SorvaneUiLoopHead* (*SorvaneUiLoopAccessor)(void);
#define SORVANE_UI_LOOP_SYMBOL "sorvane_ui_loop"

#ifdef __cplusplus
}

namespace rtl {

// This module's clock as a table: each entry calls Clock() of this module when called.
const SorvaneClockTable& OwnClockTable();

}  // namespace rtl
#endif
