#pragma once
// A program run as a child process for tests of the real executables: no shell, its own
// working folder, variables set or removed, and standard input given explicitly (the
// tool behaves differently on a terminal), with output and errors collected apart.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testkit {

struct TChildRun {
    std::vector<std::string> Argv;  // Argv[0] is the program's full path
    std::string WorkingFolder;      // '' keeps the runner's
    // Variables to set (a value) or remove (nullopt); the rest are inherited.
    std::map<std::string, std::optional<std::string>> Environment;
    std::string StdinPath = "/dev/null";
    // A descriptor the child gets as standard input, output and error instead (a
    // pseudo-terminal's slave side); -1 for none.
    int TerminalFd = -1;
};

struct TChildResult {
    int ExitCode = -1;  // -1 when the program could not be started or was killed
    std::string Output;
    std::string Errors;
};

// Runs to its end, killing the child after timeoutMs.
TChildResult RunChild(const TChildRun& run, std::int64_t timeoutMs = 60000);

// A child left running; the destructor kills it when it has not ended.
class TRunningChild {
  public:
    explicit TRunningChild(const TChildRun& run);
    ~TRunningChild();
    TRunningChild(const TRunningChild&) = delete;
    TRunningChild& operator=(const TRunningChild&) = delete;

    pid_t Pid() const { return FPid; }
    bool Started() const { return FPid > 0; }
    // Waits at most timeoutMs for the end; the exit code, else nullopt.
    std::optional<int> Wait(std::int64_t timeoutMs);
    // What the child wrote to its output and errors so far (not with TerminalFd).
    std::string Output();
    std::string Errors();

  private:
    void Drain(int waitMs);
    pid_t FPid = -1;
    int FOut = -1;
    int FErr = -1;
    std::string FOutput;
    std::string FErrors;
    std::optional<int> FExit;
};

}  // namespace testkit
