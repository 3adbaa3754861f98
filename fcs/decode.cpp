// Cell decoding: a located value record becomes one data-cell record; a
// text or label entry becomes a text handed over in pieces of at most 128
// characters. Texts are assembled in the block and handed out as pointers
// into it: nothing is allocated per cell.
#include <cstdint>
#include <cstring>

#include "fcs/body_cell.h"
#include "fcs/layout.h"
#include "fcs/reader.h"
#include "filter/so_call.h"

namespace fcs {
namespace {

using namespace io;

// Appends characters to the cell's text, dropping 0x00 and 0xFF (which is
// also how a byte missing at end of data arrives).
struct TextBuilder {
  char *text;
  int length = 0;

  void take(int byte) {
    uint8_t b = static_cast<uint8_t>(byte);
    if (b != 0x00 && b != 0xFF) text[length++] = static_cast<char>(b);
  }
  // `count` fetches, taken as xbgetc would hand them out: what the fill
  // holds straight from it, and a fetch of its own (a refill, or end of
  // data) wherever the fill runs out.
  void take_n(XbReader &r, int count) {
    while (count > 0) {
      if (r.bufLeft <= 0) {
        take(xbgetc(r));
        --count;
        continue;
      }
      const int n = count <= r.bufLeft ? count : static_cast<int>(r.bufLeft);
      take_filled(r.bufNext, n);
      r.bufNext += n;
      r.bufLeft -= n;
      count -= n;
    }
  }

  // `n` bytes of the fill, eight at a time where none of the eight is
  // dropped.
  void take_filled(const uint8_t *b, int n) {
    int i = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t eight;
      std::memcpy(&eight, b + i, 8);
      if (has_zero_byte(eight) || has_zero_byte(~eight)) {
        for (int k = 0; k < 8; ++k) take(b[i + k]);
      } else {
        std::memcpy(text + length, &eight, 8);
        length += 8;
      }
    }
    for (; i < n; ++i) take(b[i]);
  }

  // Whether one of the eight bytes of x is 0x00.
  static bool has_zero_byte(uint64_t x) {
    return ((x - 0x0101010101010101u) & ~x & 0x8080808080808080u) != 0;
  }
};

// A text entry: a length byte and at most 240 of its characters.
int decode_text(FcsProc *p) {
  XbReader &r = p->reader;
  int n = xbgetc(r);
  if (n > layout::kMaxTextLength) n = layout::kMaxTextLength;
  TextBuilder text{p->text};
  text.take_n(r, n);
  return text.length;
}

// A label entry: total byte, part count, then parts of a length byte and at
// most 20 characters each, joined by one space. The bytes of a part beyond
// its 20th are not passed over: the next part's length follows the 20th.
int decode_label(FcsProc *p) {
  XbReader &r = p->reader;
  int total = xbgetc(r);
  int parts = xbgetc(r);
  if (parts < 1 || parts > layout::kMaxLabelParts || parts + 1 >= total) return 0;
  TextBuilder text{p->text};
  for (int i = 0; i < parts; ++i) {
    int m = xbgetc(r);
    if (m > layout::kMaxLabelPartLength) m = layout::kMaxLabelPartLength;
    text.take_n(r, m);
    if (m > 0) text.text[text.length++] = ' ';
  }
  if (text.length > 0) --text.length;  // the space behind the last non-empty part
  return text.length;
}

void hand_over_text(FcsProc *p, const VwTextCellRecord &rec, int length) {
  p->text[length] = '\0';
  const int piece = layout::kTextPiece;
  if (length <= piece) {
    so_call(p, SO_TEXT_CELL, so_arg(&rec), length, so_arg(p->text), 0);
    return;
  }
  so_call(p, SO_TEXT_CELL, so_arg(&rec), piece, so_arg(p->text), 1);
  for (int i = piece; i < length; i += piece) {
    int rest = length - i;
    if (rest > piece) {
      so_call(p, SO_MORE_TEXT, piece, so_arg(p->text + i), 1);
    } else {
      so_call(p, SO_MORE_TEXT, rest, so_arg(p->text + i), 0);
    }
  }
}

}  // namespace

int32_t format_num(VwDataCellRecord *rec, const FcsProc *p) {
  format_number(*rec, p->cellFormat);
  return 0;
}

// The byte-by-byte reading of a value record (see hand_over_value), for a
// record that runs past the fill: the same fetches one at a time.
void decode_value_slow(FcsProc *p, VwDataCellRecord &rec) {
  XbReader &r = p->reader;
  p->cellFormat = static_cast<uint8_t>(xbgetc(r) & layout::kFormatBits);
  p->cellFormat = static_cast<uint8_t>(p->cellFormat | ((xbgetc(r) & 0x0F) << 4));
  if (p->recordSize == layout::kLongRecord) {
    int dateTime = xbgetc(r);
    if (dateTime & (layout::kDateBit | layout::kTimeBit)) {
      p->cellFormat = static_cast<uint8_t>(dateTime | kReplacedFormat);
    }
    xbskip(r);
  }
  xbskip_n(r, 2);
  (void)get_8_byte_double(rec.value, r);
}

int32_t process_cell(FcsProc *p) {
  p->text[0] = '\0';
  if (p->cellKind == CellValue) {
    hand_over_value(p);
    return 0;
  }
  VwTextCellRecord label;
  std::memset(&label, 0, sizeof label);
  label.size = sizeof label;
  switch (p->cellKind) {
    case CellText:
      hand_over_text(p, label, decode_text(p));
      break;
    case CellLabel:
      label.labelMark = p->save.curRow == 0 ? 2 : 0;
      hand_over_text(p, label, decode_label(p));
      break;
    default:
      break;
  }
  return 0;
}

}  // namespace fcs
