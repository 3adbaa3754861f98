// How messages, --identify lines and errors name files: on one line, with
// standard input and output named in words.
#pragma once

#include <fcssheet/source.h>

#include <string>
#include <string_view>

namespace fcsview {

// How messages name an input: its path, or "(standard input)".
std::string display_name(const std::string& input);
// A name as messages and --identify lines show it (the sheet layer's).
using fcssheet::shown;
// Whether an output name is standard output: "-", or one of the names the
// system gives it (/dev/stdout, /dev/fd/1, /proc/self/fd/1). A file that
// standard output points at is then written as it stands, not replaced.
bool names_standard_output(const std::string& output);
// display_name(), shown.
std::string shown_name(const std::string& input);

}  // namespace fcsview
