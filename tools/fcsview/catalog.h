// What fcsview prints besides sheets: the identification of files, the
// output formats and the character sets it knows.
#pragma once

#include "convert.h"

#include <string>

namespace fcsview {

// One line for --identify, in the manner of file(1):
//   "budget.SS: First Choice (Spreadsheet), version 7, columns 0-5, rows 0-10, 3584 bytes"
// and for a sheet the filter refuses as it stands, ", damaged: WHY" after it.
std::string identity_line(const std::string& name, const Identity& id);
// The same as one JSON object (no newline): file, accepted, then format,
// version, lastColumn, lastRow, size, damaged and (when it is) damage; or
// the reason it is not accepted.
std::string identity_record(const std::string& name, const Identity& id);

// --list-formats: each format with its extension and what it is.
std::string format_list();
// --list-charsets: the single-byte sets of these files' texts (--charset)
// and the output encodings (--encoding) that iconv here knows.
std::string charset_list();

}  // namespace fcsview
