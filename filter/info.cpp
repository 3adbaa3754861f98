// What the host learns about the filter: the information items and the
// identity record of the one file type it reads.
#include <fcsfilter.h>

#include <cstring>

#include "filter/fcs_proc.h"

extern "C" {

// Answers the host's questions about the filter itself, without needing a stream's block.
// VwGetInfo picks the answer by item number and copies it into the host's buffer. The type id
// comes from the same identity record that supplies the format name in VwStreamOpen.
const uint8_t VwFcsOverlayId[1][44] = {{
    FCS_FILE_TYPE_ID & 0xFF,
    FCS_FILE_TYPE_ID >> 8,  // id 1414, little-endian
    0x79,
    'F',
    'i',
    'r',
    's',
    't',
    ' ',
    'C',
    'h',
    'o',
    'i',
    'c',
    'e',
    ' ',
    '(',
    'S',
    'p',
    'r',
    'e',
    'a',
    'd',
    's',
    'h',
    'e',
    'e',
    't',
    ')',
}};

const uint16_t FcsInit[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

}  // extern "C"

namespace {

constexpr char kDateStamp[] = "Oct 12 1995";
constexpr char kTimeStamp[] = "16:52:33";

// Copying bytes lets dest have any alignment.
void put_u16(void *dest, uint16_t value) { std::memcpy(dest, &value, sizeof value); }

}  // namespace

// Returns 1 once dest is filled, or 0 with dest untouched for an unknown item. The caller must
// provide room: four bytes for VW_INFO_HOST_12, twelve for the date, nine for the time, two
// otherwise.
extern "C" int32_t VwGetInfo(void *dest, uint16_t item, int32_t) {
  switch (item) {
    case VW_INFO_SAVE_SIZE:
    case VW_INFO_SAVE_SIZE_2:
      put_u16(dest, sizeof(FcsSave));
      return 1;
    case VW_INFO_WORK_SIZE:
      // The static_assert on kWorkingDataSize guarantees that this cast loses nothing.
      put_u16(dest, static_cast<uint16_t>(fcs::kWorkingDataSize));
      return 1;
    case VW_INFO_HOST_4:
      put_u16(dest, 400);
      return 1;
    case VW_INFO_HOST_5:
      put_u16(dest, 440);
      return 1;
    case VW_INFO_TYPE_COUNT:
      put_u16(dest, 1);
      return 1;
    case VW_INFO_TYPE_IDS: {
      uint16_t id;
      // On a little-endian machine the bytes 0x86, 0x05 load as 1414.
      std::memcpy(&id, VwFcsOverlayId[0], sizeof id);
      put_u16(dest, id);
      return 1;
    }
    case VW_INFO_DATE:
      std::memcpy(dest, kDateStamp, sizeof kDateStamp);
      return 1;
    case VW_INFO_TIME:
      std::memcpy(dest, kTimeStamp, sizeof kTimeStamp);
      return 1;
    case VW_INFO_PAGE_SIZE:
      put_u16(dest, FCS_TABLE_PAGE_BYTES);
      return 1;
    case VW_INFO_HOST_11:
      put_u16(dest, 0);
      return 1;
    case VW_INFO_HOST_12: {
      uint32_t value = 0x12345678;
      std::memcpy(dest, &value, sizeof value);
      return 1;
    }
    default:
      return 0;
  }
}
