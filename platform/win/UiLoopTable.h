#pragma once
// The program's UI loop as plain C functions. Every module has its own copy of the
// message loop, so a library loaded by a program would otherwise run its timers, posted
// work, watched descriptors and modal loops on a loop nobody runs. The program publishes
// this table through one C function it exports (`sorvane_ui_loop`, see
// sorvane_publish_ui_loop in cmake/SorvaneTargets.cmake); a library that finds it runs
// all of that on the program's loop, as one thread queue serves every window of a thread.
//
// Each entry acts on the program's loop current at call time (a test's virtual loop
// while one is installed). No entry lets an exception out; callbacks must not either.
// Ids are never 0 and never reused; 0 from a function returning an id means it failed
// (last_error says why).

#include <stddef.h>
#include <stdint.h>

#include "platform/rtl/ClockTable.h"

struct pollfd;

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*SorvaneUiCallback)(void* data);
typedef void (*SorvaneUiFdCallback)(void* data, short revents);
// Nonzero: the nested loop's condition holds.
typedef int (*SorvaneUiUntil)(void* data);
// poll's contract (see win::TMessageLoop::SetWait).
typedef int (*SorvaneUiWait)(void* data, struct pollfd* fds, unsigned long count, int timeoutMs);

// Results of run_nested and process_messages.
#define SORVANE_UI_TERMINATED 0
#define SORVANE_UI_HELD 1
#define SORVANE_UI_FAILED (-1)

// Versioned by size (head.size): entries are only ever added at the end.
struct SorvaneUiLoopTable {
    // Size and the program's clock (platform/rtl/ClockTable.h).
    struct SorvaneUiLoopHead head;
    void* context;

    // A periodic timer: callback every intervalMs (above 0) until killed; the count-down
    // starts now, and again at each tick before the callback runs. A callback may kill
    // its own timer.
    uint64_t (*set_timer)(void* context, uint32_t intervalMs, SorvaneUiCallback callback,
                          void* data);
    void (*kill_timer)(void* context, uint64_t id);
    // Work for the loop, run once unless cancelled before.
    uint64_t (*post)(void* context, SorvaneUiCallback callback, void* data);
    void (*cancel_post)(void* context, uint64_t id);
    // Watches fd for poll events; the callback receives the returned events.
    uint64_t (*watch_fd)(void* context, int fd, short events, SorvaneUiFdCallback callback,
                         void* data);
    void (*unwatch_fd)(void* context, uint64_t id);
    // A nested loop until `until` holds (HELD) or the loop terminated (TERMINATED);
    // FAILED when the loop raised (a handler of the program, or a wait that would never end).
    int (*run_nested)(void* context, SorvaneUiUntil until, void* data);
    // Serves what is ready now: HELD, or FAILED as run_nested.
    int (*process_messages)(void* context);
    void (*terminate)(void* context);
    int (*terminated)(void* context);
    int (*depth)(void* context);
    // Milliseconds of the loop's monotonic clock.
    int64_t (*now_ms)(void* context);
    // What waits for the descriptors (the screen backend of a library); NULL: the loop's own.
    void (*set_wait)(void* context, SorvaneUiWait wait, void* data);
    // The text of the latest failure of an entry.
    const char* (*last_error)(void* context);
};

// The program's table (with its clock in head.clock). Exported only by programs that
// publish their loop; libraries keep theirs hidden.
const struct SorvaneUiLoopHead* sorvane_ui_loop(void);

#ifdef __cplusplus
}

namespace win {

class TMessageLoop;

// The loop table of the program that loaded this module; nullptr in the program itself
// (the table it finds is its own), under a program that publishes none, or when the
// program's table is older than this module's.
const SorvaneUiLoopTable* HostUiLoop();
// What the program holds on `loop` for its libraries' watches and waits is dropped when
// the loop goes.
void ForgetHostItems(TMessageLoop& loop);

}  // namespace win
#endif
