// The header pass: the values the reader takes from the 512-byte header,
// as they stand. Whether the body bears them out is for the later passes
// to say; a header whose magic is gone is a sheet's when its body proves
// itself (label_pass.cpp decides).
#include <cstring>

#include "model.h"

namespace fcscheck::detail {

void header_pass(Model& m) {
  const Bytes& b = m.b;
  m.magicOk = b.has(L::kMagicOffset, 4) &&
              std::memcmp(b.data + L::kMagicOffset, L::kMagic, sizeof L::kMagic) == 0;
  m.countsInFile = b.has(L::kBlockCountAt, L::kVersionAt + 1 - L::kBlockCountAt);
  if (m.countsInFile) {
    m.hBlocks = b.i16(L::kBlockCountAt);
    m.hCols = b.i16(L::kColCountAt);
    m.hRows = b.i16(L::kRowCountAt);
    m.hTexts = static_cast<int16_t>(static_cast<uint16_t>(b.i16(L::kTextCountAt)) + 1u);
    m.version = b.data[L::kVersionAt];
  }
  m.extentsInFile = b.has(L::kExtentColAt, 4);
  if (m.extentsInFile) {
    m.extentCol = b.i16(L::kExtentColAt);
    m.extentRow = b.i16(L::kExtentRowAt);
  }
  m.recordSize = m.version > L::kLongRecordVersion ? L::kLongRecord : L::kShortRecord;
  m.lastCol = std::max<int32_t>(m.hCols, m.extentCol);
  m.lastRow = std::max<int32_t>(m.hRows, m.extentRow);
  m.blocksPerColumn = (m.lastRow - 1) / L::kRecordsPerBlock + 1;
}

}  // namespace fcscheck::detail
