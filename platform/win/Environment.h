#pragma once
// Environment variables as the platform's calls see them.

#include <string>
#include <string_view>

namespace win {

// Replaces every "%NAME%" by the value of the environment variable NAME. A name that
// is not set, an empty name ("%%") and a "%" without its closing partner stay as
// written, so the text never loses characters it did not mean as references.
std::string ExpandEnvironmentStrings(std::string_view text);

}  // namespace win
