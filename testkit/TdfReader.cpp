#include "testkit/TdfReader.h"

namespace testkit {

ProgramResult RunTdfReader(const std::string& container, const std::string& original,
                           const std::vector<std::string>& opener) {
    std::vector<std::string> argv{"/usr/bin/python3", SORVANE_SOURCE_DIR "/testkit/tdf_reader.py",
                                  container, original};
    argv.insert(argv.end(), opener.begin(), opener.end());
    return RunProgram(argv);
}

}  // namespace testkit
