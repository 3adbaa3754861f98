// Reading a finished workbook back. The workbook library writes each part
// to a temporary file first and does not check those writes: a part cut
// short there is packed as it is, into an archive that is itself sound.
#pragma once

#include <cstdint>
#include <string>

namespace fcsview {

// Reads the workbook at `path` back whole: the archive opens and every part
// inflates to the size and the CRC its entry gives; every XML part is
// well-formed to its end; and the worksheet holds `cells` cells. Returns
// what is wrong, or an empty string when nothing is.
std::string check_workbook(const std::string& path, uint64_t cells);

}  // namespace fcsview
