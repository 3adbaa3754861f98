// Starting the sheet's one section: the section kind, the index build on
// the first start, then the date base and every column with its width and
// generic name.
#include <fcsfilter.h>

#include <cstring>

#include "fcs/layout.h"
#include "fcs/reader.h"
#include "filter/so_call.h"

namespace {

using namespace fcs;

constexpr intptr_t kSheetSection = 1;

// "C" and the column number in decimal, without leading zeros.
void column_name(char name[40], int32_t column) {
  char digits[8];
  int n = 0;
  uint32_t v = static_cast<uint32_t>(column);
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  name[0] = 'C';
  for (int i = 0; i < n; ++i) name[1 + i] = digits[n - 1 - i];
}

}  // namespace

extern "C" int32_t VwStreamSection(VwCharFile *file, FcsProc *p) {
  if (!has_host_file(file)) return -1;
  if (p->streamState != StreamState::Open) return 0;

  so_call(p, SO_SECTION_KIND, kSheetSection);
  p->reader.file = file;
  if (p->pendingInitPos != 0) {
    (void)io::xbseek(p->reader, static_cast<int32_t>(p->pendingInitPos), io::kSeekSet);
    p->indexState = FinishInit(p) == 0 ? IndexState::Built : IndexState::Failed;
    p->pendingInitPos = 0;
  }
  so_call(p, SO_DATE_BASE, FCS_DATE_BASE_JULIAN, 1);
  so_call(p, SO_COLUMNS_BEGIN);
  // Column 0, the row labels, is announced even when lastCol is below 0.
  for (int32_t column = 0; column == 0 || column <= p->lastCol; ++column) {
    VwColumnInfoRecord info;
    std::memset(&info, 0, sizeof info);
    info.size = sizeof info;
    info.width = column < kColumnWidths ? p->colWidth[column] : p->defaultWidth;
    column_name(info.name, column);
    so_call(p, SO_COLUMN_INFO, so_arg(&info));
  }
  so_call(p, SO_COLUMNS_END);
  return 0;
}
