#include "names.h"

namespace fcsview {

std::string display_name(const std::string& input) {
  return input == "-" ? "(standard input)" : input;
}

std::string shown_name(const std::string& input) { return shown(display_name(input)); }

}  // namespace fcsview
