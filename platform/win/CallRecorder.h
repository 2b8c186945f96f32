#pragma once
// Platform calls that have no meaning on Linux (telling the shell that an item
// changed, enabling a token privilege, letting another process take the foreground)
// are recorded: tests read them back, and SORVANE_DEBUG echoes them.

#include <string>
#include <vector>

#include "platform/win/DebugOutput.h"

namespace win {

struct TRecordedCall {
    std::string Name;  // the call, as "SHChangeNotify"
    std::vector<std::string> Args;
    bool operator==(const TRecordedCall&) const = default;
};

void RecordCall(std::string name, std::vector<std::string> args);

// Collects the recorded calls while it lives.
class TCallRecorder : public TRecorderChain<TCallRecorder> {
  public:
    std::vector<TRecordedCall> Calls() const {
        std::lock_guard<std::mutex> lock(Mutex());
        return FCalls;
    }

  private:
    friend void RecordCall(std::string name, std::vector<std::string> args);
    std::vector<TRecordedCall> FCalls;
};

}  // namespace win
