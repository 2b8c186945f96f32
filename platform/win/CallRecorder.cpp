/*
 * Echoes a call as one stderr line when debugging is on, then moves its name and arguments into
 * the newest recorder's list.
 */
#include "platform/win/CallRecorder.h"

#include <cstdio>

namespace win {

void RecordCall(std::string name, std::vector<std::string> args) {
    if (DebugEchoEnabled()) {
        std::string line = name;
        for (const std::string& a : args) line += " " + a;
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    TCallRecorder::WithNewest([&](TCallRecorder& r) {
        r.FCalls.push_back({std::move(name), std::move(args)});
    });
}

}  // namespace win
