// The per-stream block: everything the filter knows about one open stream.
//
// It begins with FcsSave, the 24-byte reading position that the host may
// copy out (VwGetData) and put back (VwSetData). The rest is either fixed
// once the stream is open and indexed, or working state that the reader and
// the cell lookup rebuild from FcsSave and the file as they need it. The
// host side (output routines, the two host values and the wrapper around
// the host's file) comes last.
//
// VwAllocProc hands the block out zero-filled, so a block that was never
// opened reads as not open.
#pragma once

#include <fcsfilter.h>

#include <cstddef>
#include <cstdint>

#include "io/xb_reader.h"

namespace fcs {

constexpr int kColumnWidths = 769;  // columns 0 to 768
constexpr int kTablePageEntries = FCS_TABLE_PAGE_ENTRIES;

// Where the stream stands in its life; zero is "never opened".
enum class StreamState : uint8_t {
  NotOpen = 0,  // never opened, or the last open rejected the file: inert
  Open = 1,     // accepted; the index is built on the first section start
};

// Outcome of the index build.
enum class IndexState : uint8_t {
  None = 0,    // not built yet
  Built = 1,   // complete walk
  Failed = 2,  // the walk stopped at a framing byte or column number
};

}  // namespace fcs

struct FcsProc {
  FcsSave save;  // curRow, curCol, text cursor, row-label cursor

  uint32_t tablePage[fcs::kTablePageEntries];  // the page of the position table in hand

  fcs::io::XbReader reader;

  // The cell in progress and the index state.
  uint32_t cellPos;         // offset of the data of the cell located last; 0 for none
  uint32_t pendingInitPos;  // nonzero: offset where the next section start builds the index
  uint32_t loadedPage;      // number of the page tablePage holds
  int16_t cellKind;         // result of the lookup for the current cell
  uint8_t cellFormat;       // format byte of the value being decoded

  // The sheet's geometry, from the header and the index.
  uint8_t version;
  int16_t lastRow;
  int16_t lastCol;
  int16_t blocksPerColumn;
  uint8_t colWidth[fcs::kColumnWidths];
  uint8_t defaultWidth;
  uint8_t recordSize;  // 12 or 14
  int16_t blockCount;
  int16_t textCount;
  int16_t colCount;
  int16_t rowCount;
  int16_t extentCol;
  int16_t extentRow;

  // Where the parts of the body begin.
  uint32_t colRecPos;
  uint32_t colTextPos;
  uint32_t rowRecPos;
  uint32_t rowTextPos;
  uint32_t textRecPos;
  uint32_t textPoolPos;

  // Column-label cursor (not saved) and text directory record 0.
  int16_t colLabelIndex;
  uint32_t colLabelPos;
  int16_t firstTextRow;
  int16_t firstTextCol;
  int16_t colLabelLength0;  // label length of column record 0, which the corner passes

  fcs::StreamState streamState;
  fcs::IndexState indexState;

  char text[256];  // the text of the cell being decoded, NUL-terminated

  // The host side.
  SoRoutine soRoutines[SO_ROUTINE_COUNT];  // ids 1 to 65
  uint32_t user1;
  uint32_t user2;

  // The wrapper that VwLocalUp puts around the host's file and hands out.
  // It lives as long as the block, so a wrapper already released by
  // VwLocalDown (blockFile null) is still memory that a second VwLocalDown
  // may read.
  VwCharFile localFile;
};

namespace fcs {

// Bytes of the block before its routine table (information item 2).
constexpr size_t kWorkingDataSize = offsetof(FcsProc, soRoutines);

static_assert(offsetof(FcsProc, save) == 0, "FcsSave opens the block");
static_assert(kWorkingDataSize < 65536, "item 2 is a 16-bit size");

// A wrapper the stream entries can read through: one that holds a host file
// (not null, not released by VwLocalDown).
inline bool has_host_file(const VwCharFile *file) {
  return file != nullptr && file->blockFile != nullptr;
}

}  // namespace fcs
