#pragma once
// A terminal that forms are shown on: its input and output descriptors, raw mode while
// a form reads keys, its width, and word of its resizing.
//
// Raw mode takes keys one by one without echo; keys raise no signals (Ctrl+C arrives as
// a key); reading never waits. The terminal's settings from before come back when the
// last user leaves raw mode, and on every other way out of the process while it is
// raw: a normal exit, an exception nobody catches, and SIGINT, SIGTERM or SIGHUP whose
// default action ends the process (a handler the program installed for them still runs
// afterwards, and the program restores the terminal as it unwinds).

#include <sys/types.h>

#include <string_view>

namespace vcl {

class TTerminal {
  public:
    // The terminal is not owned: the descriptors stay open.
    TTerminal(int inFd, int outFd);
    ~TTerminal();
    TTerminal(const TTerminal&) = delete;
    TTerminal& operator=(const TTerminal&) = delete;

    int InFd() const { return FIn; }
    int OutFd() const { return FOut; }
    // Both descriptors are terminals.
    bool IsTerminal() const;

    // Counted: the settings come back at the last LeaveRaw.
    void EnterRaw();
    void LeaveRaw();
    bool Raw() const { return FRawCount > 0; }

    // Writes all of it; false once the terminal is gone.
    bool Write(std::string_view text);
    // What can be read now without waiting, at most size bytes: 0 when nothing is
    // there, -1 when the terminal is gone.
    ssize_t ReadAvailable(char* buffer, std::size_t size);
    // The width in columns (80 when it cannot be told, at least 20).
    int Columns() const;
    bool Gone() const { return FGone; }

    // Becomes readable after the window size changed (while the process has a terminal
    // in raw mode); DrainResize reads it empty.
    static int ResizeFd();
    static void DrainResize();

  private:
    int FIn;
    int FOut;
    int FRawCount = 0;
    int FSlot = -1;
    bool FGone = false;
};

}  // namespace vcl
