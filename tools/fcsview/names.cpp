/*
 * Words file names for messages, and tells by exact spelling alone whether an output name means
 * standard output.
 */
#include "names.h"

namespace fcsview {

std::string display_name(const std::string& input) {
  return input == "-" ? "(standard input)" : input;
}

bool names_standard_output(const std::string& output) {
  return output == "-" || output == "/dev/stdout" || output == "/dev/fd/1" ||
         output == "/proc/self/fd/1";
}

std::string shown_name(const std::string& input) { return shown(display_name(input)); }

}  // namespace fcsview
