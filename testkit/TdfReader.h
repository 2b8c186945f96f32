#pragma once
// The independent container reader (testkit/tdf_reader.py): Python's own ZIP, JSON and
// cryptography libraries open a container without any of the system's code, check every
// hash, the key id, the root signature and the segments, and compare the content with the
// original file.

#include <string>
#include <vector>

#include "testkit/ZipBuilder.h"

namespace testkit {

// Runs the reader on the container. opener is {"none"}, {"pass", password} or
// {"key", PEM key file, kid}. Exit code 0 and the output "ok\n" when it opened.
ProgramResult RunTdfReader(const std::string& container, const std::string& original,
                           const std::vector<std::string>& opener);

}  // namespace testkit
