#include "platform/win/UiLoopTable.h"

#include <dlfcn.h>

#include <cstddef>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <type_traits>

#include "platform/win/MessageLoop.h"
#include "platform/win/Timers.h"

namespace win {

namespace {

static_assert(std::is_standard_layout_v<SorvaneUiLoopTable> &&
                  offsetof(SorvaneUiLoopTable, head) == 0,
              "the table begins with its head");

// What the program keeps for its libraries: the program's own timers, posts and watches
// made for them, so that nothing of the program's loop ever holds a library's code; a
// library takes its items back by id. Never freed: a library may give its items back
// while the program's statics are already going at exit.
struct THostItems {
    struct TPost {
        SorvaneUiCallback Callback;
        void* Data;
    };
    struct TWatch {
        TMessageLoop* Loop;  // nullptr once that loop went
        int Id;
    };
    std::uint64_t NextId = 1;
    std::map<std::uint64_t, std::unique_ptr<TTimer>> Timers;
    std::map<std::uint64_t, TPost> Posts;
    std::map<std::uint64_t, TWatch> Watches;
    TMessageLoop* WaitLoop = nullptr;  // the loop a library's wait function is set on
    std::string LastError;
};

THostItems* gItems = nullptr;

THostItems& Items() {
    if (!gItems) gItems = new THostItems;
    return *gItems;
}

// Runs an entry for a library: no exception leaves it; its text is kept for last_error.
template <class R, class F>
R Guarded(R failed, F&& f) noexcept {
    try {
        return f();
    } catch (const std::exception& e) {
        try {
            Items().LastError = e.what();
        } catch (...) {
        }
    } catch (...) {
        try {
            Items().LastError = "Unknown exception.";
        } catch (...) {
        }
    }
    return failed;
}

std::uint64_t SetTimer(void*, std::uint32_t intervalMs, SorvaneUiCallback callback,
                       void* data) noexcept {
    return Guarded<std::uint64_t>(0, [&] {
        THostItems& items = Items();
        auto timer = std::make_unique<TTimer>(MessageLoop());
        timer->OnTimer = [callback, data](TTimer&) { callback(data); };
        timer->SetInterval(intervalMs);
        const std::uint64_t id = items.NextId++;
        items.Timers.emplace(id, std::move(timer));
        return id;
    });
}

void KillTimer(void*, std::uint64_t id) noexcept {
    // The timer may be the one whose tick runs now; its loop allows that.
    Guarded(0, [&] { return static_cast<int>(Items().Timers.erase(id)); });
}

std::uint64_t Post(void*, SorvaneUiCallback callback, void* data) noexcept {
    return Guarded<std::uint64_t>(0, [&] {
        THostItems& items = Items();
        const std::uint64_t id = items.NextId++;
        items.Posts.emplace(id, THostItems::TPost{callback, data});
        try {
            // Only the id goes into the loop: a cancelled item runs nothing.
            MessageLoop().Post([id] {
                THostItems& all = Items();
                const auto it = all.Posts.find(id);
                if (it == all.Posts.end()) return;
                const THostItems::TPost post = it->second;
                all.Posts.erase(it);
                post.Callback(post.Data);
            });
        } catch (...) {
            items.Posts.erase(id);
            throw;
        }
        return id;
    });
}

void CancelPost(void*, std::uint64_t id) noexcept {
    Guarded(0, [&] { return static_cast<int>(Items().Posts.erase(id)); });
}

std::uint64_t WatchFd(void*, int fd, short events, SorvaneUiFdCallback callback,
                      void* data) noexcept {
    return Guarded<std::uint64_t>(0, [&] {
        THostItems& items = Items();
        TMessageLoop& loop = MessageLoop();
        const int watch =
            loop.WatchFd(fd, events, [callback, data](short revents) { callback(data, revents); });
        const std::uint64_t id = items.NextId++;
        items.Watches.emplace(id, THostItems::TWatch{&loop, watch});
        return id;
    });
}

void UnwatchFd(void*, std::uint64_t id) noexcept {
    Guarded(0, [&] {
        THostItems& items = Items();
        const auto it = items.Watches.find(id);
        if (it == items.Watches.end()) return 0;
        const THostItems::TWatch watch = it->second;
        items.Watches.erase(it);
        if (watch.Loop) watch.Loop->UnwatchFd(watch.Id);
        return 0;
    });
}

int RunNested(void*, SorvaneUiUntil until, void* data) noexcept {
    return Guarded(SORVANE_UI_FAILED, [&] {
        const bool held =
            MessageLoop().RunNested([until, data] { return until && until(data) != 0; });
        return held ? SORVANE_UI_HELD : SORVANE_UI_TERMINATED;
    });
}

int ProcessMessages(void*) noexcept {
    return Guarded(SORVANE_UI_FAILED, [] {
        MessageLoop().ProcessMessages();
        return SORVANE_UI_HELD;
    });
}

void Terminate(void*) noexcept {
    Guarded(0, [] {
        MessageLoop().Terminate();
        return 0;
    });
}

int Terminated(void*) noexcept {
    return Guarded(1, [] { return MessageLoop().Terminated() ? 1 : 0; });
}

int Depth(void*) noexcept {
    return Guarded(0, [] { return MessageLoop().Depth(); });
}

std::int64_t NowMs(void*) noexcept {
    return Guarded<std::int64_t>(0, [] { return MessageLoop().NowMs(); });
}

void SetWait(void*, SorvaneUiWait wait, void* data) noexcept {
    Guarded(0, [&] {
        THostItems& items = Items();
        if (!wait) {
            if (items.WaitLoop) items.WaitLoop->SetWait({});
            items.WaitLoop = nullptr;
            return 0;
        }
        TMessageLoop& loop = MessageLoop();
        if (items.WaitLoop && items.WaitLoop != &loop) items.WaitLoop->SetWait({});
        loop.SetWait([wait, data](pollfd* fds, unsigned long count, int timeoutMs) {
            return wait(data, fds, count, timeoutMs);
        });
        items.WaitLoop = &loop;
        return 0;
    });
}

const char* LastError(void*) noexcept {
    return gItems ? gItems->LastError.c_str() : "";
}

const SorvaneUiLoopTable& OwnTable() {
    static const SorvaneUiLoopTable table = {
        {sizeof(SorvaneUiLoopTable), &rtl::OwnClockTable()},
        nullptr,
        SetTimer,
        KillTimer,
        Post,
        CancelPost,
        WatchFd,
        UnwatchFd,
        RunNested,
        ProcessMessages,
        Terminate,
        Terminated,
        Depth,
        NowMs,
        SetWait,
        LastError,
    };
    return table;
}

}  // namespace

const SorvaneUiLoopTable* HostUiLoop() {
    static const SorvaneUiLoopTable* const host = []() -> const SorvaneUiLoopTable* {
        const SorvaneUiLoopTable* found = nullptr;
        if (void* program = ::dlopen(nullptr, RTLD_LAZY)) {  // the program itself: loads nothing
            if (const auto accessor = reinterpret_cast<SorvaneUiLoopAccessor>(
                    ::dlsym(program, SORVANE_UI_LOOP_SYMBOL))) {
                const SorvaneUiLoopHead* head = accessor();
                if (head && head != &OwnTable().head && head->size >= sizeof(SorvaneUiLoopTable))
                    found = reinterpret_cast<const SorvaneUiLoopTable*>(head);
            }
            ::dlclose(program);
        }
        return found;
    }();
    return host;
}

void ForgetHostItems(TMessageLoop& loop) {
    if (!gItems) return;
    for (auto& [id, watch] : gItems->Watches)
        if (watch.Loop == &loop) watch.Loop = nullptr;
    if (gItems->WaitLoop == &loop) gItems->WaitLoop = nullptr;
}

}  // namespace win

// The program's loop, for the libraries it loads; a program shares it by exporting this
// symbol (sorvane_publish_ui_loop). Libraries keep it hidden.
extern "C" __attribute__((visibility("default"))) const SorvaneUiLoopHead* sorvane_ui_loop() {
    return &win::OwnTable().head;
}
