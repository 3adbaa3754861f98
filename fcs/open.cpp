// Opening a stream: the format check and the header's counts.
#include <fcsfilter.h>

#include <cstring>

#include "fcs/layout.h"
#include "fcs/reader.h"
#include "filter/fcs_proc.h"

namespace {

using namespace fcs;
using namespace fcs::io;

// Decides whether a file is in this spreadsheet format and fills the stream's block from its
// header. The header is read forward through magic and counts, then by seeks to extents and body.
// Building the index is left to the first VwStreamSection, through pendingInitPos.
constexpr int32_t kOtherType = -2;

}  // namespace

extern "C" int32_t VwStreamOpen(VwCharFile *file, uint16_t, int32_t, void *fileInfo, FcsProc *p) {
  // Filled in before any check, so the host gets the name even for a rejected file.
  if (fileInfo != nullptr) {
    auto *info = static_cast<uint8_t *>(fileInfo);
    const uint16_t one = 1;
    std::memcpy(info + offsetof(FileInfo, one), &one, sizeof one);
    std::memcpy(info + offsetof(FileInfo, formatName), &VwFcsOverlayId[0][3],
                sizeof FCS_FORMAT_NAME);
  }

  // Until the file is accepted the stream is inert.
  p->streamState = StreamState::NotOpen;
  if (!has_host_file(file)) return kOtherType;
  XbReader &r = p->reader;
  xb_start(r, file);
  p->save.curRow = 0;
  p->save.curCol = 0;

  xbskip_n(r, layout::kMagicOffset);
  for (uint8_t expected : layout::kMagic) {
    if (xbgetc(r) != expected) return kOtherType;
  }
  xbskip_n(r, layout::kCountsOffset - layout::kMagicOffset - sizeof layout::kMagic);

  p->blockCount = get_int(r);
  p->colCount = get_int(r);
  p->rowCount = get_int(r);
  p->lastCol = p->colCount;
  p->lastRow = p->rowCount;
  // The sum is unsigned, so it cannot overflow: a stored -1 gives 0, and 32767 wraps to -32768.
  p->textCount = static_cast<int16_t>(static_cast<uint16_t>(get_int(r)) + 1u);
  p->version = static_cast<uint8_t>(get_int(r));
  p->recordSize =
      p->version > layout::kLongRecordVersion ? layout::kLongRecord : layout::kShortRecord;

  (void)xbseek(r, layout::kExtentOffset, kSeekSet);
  p->extentCol = get_int(r);
  p->extentRow = get_int(r);
  // The extent can only widen the sheet: with colCount 10, an extentCol of 12 gives lastCol 12,
  // one of 8 leaves 10.
  if (p->extentCol > p->lastCol) p->lastCol = p->extentCol;
  if (p->extentRow > p->lastRow) p->lastRow = p->extentRow;
  p->defaultWidth = layout::clamp_width(xbgetc(r));

  (void)xbseek(r, layout::kBodyOffset, kSeekSet);
  if (!framing_ok(r, layout::kColumnRecords)) return kOtherType;

  p->colRecPos = layout::kColRecOffset;
  // The reader now stands behind the two framing bytes, where FinishInit takes up its walk.
  p->pendingInitPos = xbtell(r);
  p->indexState = IndexState::None;
  p->streamState = StreamState::Open;
  return 0;
}
