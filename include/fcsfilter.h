/*
 * fcsfilter.h - the host interface of the "First Choice (Spreadsheet)" import
 * filter (file-type id 1414).
 *
 * A host loads libfcsfilter.so, calls VwGetRtns once to fill its entry table
 * and then drives one stream per open file through that table:
 *
 *   VwAllocProc -> VwSetUser -> VwLocalUp -> VwSetSoRtn (per routine)
 *   -> VwStreamOpen -> VwStreamSection -> VwStreamRead (repeatedly)
 *   -> VwStreamClose -> VwLocalDown -> VwFreeProc
 *
 * The filter reads the file only through the host's VwBlockFile and hands
 * everything it reads to the host's output routines (SO_* ids below).
 * Records passed to output routines are valid only during the call.
 * Integers in records are in the machine's byte order; a cell value travels
 * as the 8 bytes of the file's little-endian IEEE double.
 *
 * Usable from C11 and C++. x86-64 Linux (LP64).
 */
#ifndef FCSFILTER_H
#define FCSFILTER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(FCSFILTER_BUILDING)
#define VW_EXPORT __attribute__((visibility("default")))
#else
#define VW_EXPORT
#endif

/* ---- Identity ------------------------------------------------------------ */

#define FCS_FILE_TYPE_ID 1414
#define FCS_FORMAT_NAME "First Choice (Spreadsheet)"

/* ---- Host file object and character wrapper ------------------------------ */

typedef struct VwBlockFile VwBlockFile;

/* The host's file object begins with these seven slots; the host may keep
 * more behind them. Every operation answers 0 for success. */
struct VwBlockFile {
  int32_t (*close)(VwBlockFile *self);
  int32_t (*read)(VwBlockFile *self, void *dest, uint16_t count, uint32_t *got);
  void *slot2;
  int32_t (*seek)(VwBlockFile *self, uint16_t whence, int32_t offset);
  int32_t (*tell)(VwBlockFile *self, uint32_t *pos);
  void *slot5;
  int32_t (*open)(VwBlockFile *self, VwBlockFile **made, uint16_t specKind,
                  const void *spec, int32_t one);
};

/* Spec kinds of the open operation. */
enum {
  VW_SPEC_NAME = 1,    /* spec: NUL-terminated file name, as given */
  VW_SPEC_SIBLING = 9  /* spec: VwSiblingSpec */
};

/* Spec kind 9: a base name to open beside the file `file`. */
typedef struct VwSiblingSpec {
  VwBlockFile *file;
  char baseName[256];
} VwSiblingSpec;

/* Character-buffered wrapper around a host file object. */
typedef struct VwCharFile {
  int16_t charLeft;    /* bytes of the fill not yet handed out */
  uint32_t charFill;   /* bytes the last refill delivered */
  uint32_t charPos;    /* file offset of charBuf[0] */
  uint8_t charBuf[2048];
  uint8_t *charNext;   /* next byte to hand out */
  VwBlockFile *blockFile;
} VwCharFile;

/* ---- Per-stream block and saved position ---------------------------------- */

typedef struct FcsProc FcsProc; /* opaque to hosts */

/* The resumable reading position: the first 24 bytes of FcsProc. */
typedef struct FcsSave {
  int16_t curRow;
  int16_t curCol;
  int16_t textIndex;
  uint32_t textPos;
  int16_t textRow;
  int16_t textCol;
  int16_t rowLabelIndex;
  uint32_t rowLabelPos;
} FcsSave;

/* ---- Entry table ----------------------------------------------------------- */

typedef void (*VwRoutine)(void); /* one slot of the host's table; the host casts it */

enum {
  VW_SLOT_STREAM_OPEN = 0,
  VW_SLOT_STREAM_SECTION = 1,
  VW_SLOT_STREAM_READ = 2,
  VW_SLOT_STREAM_TELL = 3,
  VW_SLOT_STREAM_SEEK = 4,
  VW_SLOT_GET_INFO = 5,
  VW_SLOT_GET_DATA = 6,
  VW_SLOT_SET_DATA = 7,
  VW_SLOT_LOCAL_UP = 8,
  VW_SLOT_LOCAL_DOWN = 9,
  VW_SLOT_ALLOC_PROC = 10,
  VW_SLOT_FREE_PROC = 11,
  VW_SLOT_SET_USER = 12,
  VW_SLOT_SET_SO_RTN = 13,
  VW_SLOT_STREAM_CLOSE = 14,
  /* slots 15 and 16 are always null */
  VW_SLOT_STREAM_READ_RECORD = 17,
  VW_SLOT_DO_SPECIAL = 18, /* written only when the table has 19 entries */
  VW_ENTRY_COUNT = 19
};

/* ---- Host output routines -------------------------------------------------- */

/* Every output routine has this one type. The filter passes the routine's
 * own arguments in order, then user1 and user2 (zero-extended), then 0 for
 * every remaining parameter. */
typedef intptr_t (*SoRoutine)(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                              intptr_t);

enum {
  SO_BREAK = 13,            /* (code, 0); answer 1 (as int16) = stop */
  SO_DATA_CELL = 14,        /* (const VwDataCellRecord *) */
  SO_TEXT_CELL = 15,        /* (const VwTextCellRecord *, length, const char *chars, more) */
  SO_MORE_TEXT = 16,        /* (length, const char *chars, more) */
  SO_COLUMNS_BEGIN = 20,    /* () */
  SO_COLUMN_INFO = 22,      /* (const VwColumnInfoRecord *) */
  SO_COLUMNS_END = 24,      /* () */
  SO_SECTION_KIND = 26,     /* (1) */
  SO_DATE_BASE = 28,        /* (2415020, 1) */
  SO_QUERY = 32,            /* (1, uint32_t *range) */
  SO_SAVE_TABLE_PAGE = 34,  /* (const uint32_t *page64) */
  SO_LOAD_TABLE_PAGE = 35,  /* (page number 0..65535, uint32_t *page64); 0xFFFFFFFF = failure */
  SO_ROUTINE_COUNT = 65     /* ids 1 to 65 */
};

/* Break codes and the stop answer. */
enum { BreakEnd = 2, BreakCell = 4 };
enum { SOStop = 1 };

#define SO_LOAD_FAILED 0xFFFFFFFFu

/* Date base announced with SO_DATE_BASE: Julian day of 31 December 1899. */
#define FCS_DATE_BASE_JULIAN 2415020

/* Query item of SO_QUERY and its range record: first column in the low
 * 16 bits, last in the high 16 bits, both signed. */
enum { FCS_QUERY_RANGE = 1 };
typedef uint32_t VwRangeRecord;
#define VW_RANGE(first, last) \
  ((uint32_t)(uint16_t)(int16_t)(first) | ((uint32_t)(uint16_t)(int16_t)(last) << 16))
#define VW_RANGE_FIRST(r) ((int16_t)(uint16_t)((r) & 0xFFFFu))
#define VW_RANGE_LAST(r) ((int16_t)(uint16_t)((uint32_t)(r) >> 16))

/* One page of the block-position table: 64 file offsets, 256 bytes. */
#define FCS_TABLE_PAGE_ENTRIES 64
#define FCS_TABLE_PAGE_BYTES 256

/* ---- Records --------------------------------------------------------------- */

/* The host's file information record; the filter writes offsets 2 to 30. */
typedef struct FileInfo {
  uint8_t hostBytes[2];    /* not written */
  uint16_t one;            /* set to 1 */
  char formatName[27];     /* "First Choice (Spreadsheet)" and NUL */
} FileInfo;

/* Kinds of the data-cell record. */
enum {
  VW_CELL_NUMBER = 4,      /* finite value with display fields */
  VW_CELL_EMPTY = 9,       /* nothing to show */
  VW_CELL_NOT_FINITE = 10  /* infinity or NaN; display fields 0 */
};

/* Display classes of a number. */
enum {
  VW_CLASS_1 = 1,
  VW_CLASS_2 = 2,
  VW_CLASS_4 = 4,
  VW_CLASS_DATE = 6,       /* days since the date base: 1 = 1 January 1900 */
  VW_CLASS_TIME = 7        /* fraction of a day */
};

/* Display flag of classes 1, 2 and 4 when format bit 0x04 is set. */
#define VW_FLAG_FORMAT_BIT4 8u

typedef struct VwDataCellRecord {  /* 32 bytes */
  uint16_t size;           /* 32 */
  uint16_t kind;           /* VW_CELL_* */
  uint16_t displayClass;
  uint16_t reserved6;
  uint32_t displayFlags;
  uint16_t formatParam;
  uint16_t valueMark;      /* 1 with a value */
  uint16_t reserved16;
  uint16_t reserved18;
  uint8_t value[8];        /* little-endian IEEE 754 double, as the file stores it */
  uint8_t reserved28[4];
} VwDataCellRecord;

typedef struct VwTextCellRecord {  /* 6 bytes */
  uint16_t size;           /* 6 */
  uint16_t labelMark;      /* 2 for a column label (row 0), else 0 */
  uint16_t reserved4;
} VwTextCellRecord;

typedef struct VwColumnInfoRecord {  /* 48 bytes */
  uint16_t size;           /* 48 */
  uint16_t reserved2;
  uint32_t width;          /* 6 to 20 */
  char name[40];           /* "C" and the column number, NUL-filled */
} VwColumnInfoRecord;

/* ---- Entries of the table -------------------------------------------------- */

VW_EXPORT void VwGetRtns(VwRoutine *table, uint16_t count);
VW_EXPORT int32_t VwStreamOpen(VwCharFile *file, uint16_t typeId, int32_t unused,
                               void *fileInfo, FcsProc *block);
VW_EXPORT int32_t VwStreamSection(VwCharFile *file, FcsProc *block);
VW_EXPORT int32_t VwStreamRead(VwCharFile *file, FcsProc *block);
VW_EXPORT int32_t VwStreamTell(intptr_t, intptr_t);
VW_EXPORT int32_t VwStreamSeek(intptr_t, intptr_t);
VW_EXPORT int32_t VwGetInfo(void *dest, uint16_t item, int32_t unused);
VW_EXPORT void VwGetData(void *dest24, FcsProc *block);
VW_EXPORT void VwSetData(const void *src24, FcsProc *block);
VW_EXPORT void VwLocalUp(VwBlockFile *hostFile, VwCharFile **where, FcsProc *block);
VW_EXPORT void VwLocalDown(VwCharFile *file, VwBlockFile **where, intptr_t unused);
VW_EXPORT FcsProc *VwAllocProc(void);
VW_EXPORT void VwFreeProc(FcsProc *block);
VW_EXPORT void VwSetUser(uint32_t user1, uint32_t user2, FcsProc *block);
VW_EXPORT void VwSetSoRtn(int16_t id, SoRoutine routine, FcsProc *block);
VW_EXPORT void VwStreamClose(intptr_t, intptr_t);
VW_EXPORT void VwStreamReadRecord(intptr_t, intptr_t, intptr_t);
VW_EXPORT intptr_t VwDoSpecial(intptr_t first, ...);

/* Exported beside the table. */
VW_EXPORT void VwGetSectionData(intptr_t, intptr_t);
VW_EXPORT void VwSetSectionData(intptr_t, intptr_t);
VW_EXPORT void *SUAlloc(uint32_t size, intptr_t unused);

/* Information items of VwGetInfo. */
enum {
  VW_INFO_SAVE_SIZE = 1,      /* u16: 24 */
  VW_INFO_WORK_SIZE = 2,      /* u16: bytes of the block before its routine table */
  VW_INFO_SAVE_SIZE_2 = 3,    /* u16: 24 */
  VW_INFO_HOST_4 = 4,         /* u16: 400 */
  VW_INFO_HOST_5 = 5,         /* u16: 440 */
  VW_INFO_TYPE_COUNT = 6,     /* u16: 1 */
  VW_INFO_TYPE_IDS = 7,       /* u16 per type: 1414 */
  VW_INFO_DATE = 8,           /* 12 bytes: "Oct 12 1995" */
  VW_INFO_TIME = 9,           /* 9 bytes: "16:52:33" */
  VW_INFO_PAGE_SIZE = 10,     /* u16: 256 */
  VW_INFO_HOST_11 = 11,       /* u16: 0 */
  VW_INFO_HOST_12 = 12        /* u32: 0x12345678 */
};

/* ---- File access services -------------------------------------------------- */

VW_EXPORT int32_t VwBlockRead(VwBlockFile *f, void *dest, uint16_t count, uint16_t *got);
VW_EXPORT int32_t VwBlockSeek(VwBlockFile *f, int32_t offset, uint16_t whence);
VW_EXPORT int32_t VwBlockTell(VwBlockFile *f); /* position, or -1 */
VW_EXPORT int32_t VwBlockClose(VwBlockFile *f);
VW_EXPORT VwCharFile *VwBlockToChar(VwBlockFile *f);
VW_EXPORT VwBlockFile *VwCharToBlock(VwCharFile *c);
VW_EXPORT int32_t VwCharSeek(VwCharFile *c, uint32_t offset, int16_t whence);
VW_EXPORT uint32_t VwCharTell(VwCharFile *c);
VW_EXPORT int32_t vxfilbuf(VwCharFile *c);
/* The open services answer (pointer)-1, all bits set, on failure. */
#define VW_OPEN_FAILED(p) ((intptr_t)(p) == -1)
VW_EXPORT VwBlockFile *VwBlockOpen(VwBlockFile *f, const char *name, uint16_t mode);
VW_EXPORT VwCharFile *VwCharBlockOpen(VwCharFile *c, const char *name, uint16_t mode);
VW_EXPORT int32_t VwCharBlockClose(VwCharFile *c);

/* ---- Exported data --------------------------------------------------------- */

/* One 44-byte identity record per file type: id (u16), 0x79, name (41). */
VW_EXPORT extern const uint8_t VwFcsOverlayId[1][44];
/* Month lengths; nothing in the filter reads them. */
VW_EXPORT extern const uint16_t FcsInit[12];

/* ---- Layout checks ---------------------------------------------------------- */

#if defined(__cplusplus)
#define FCS_STATIC_ASSERT static_assert
#else
#define FCS_STATIC_ASSERT _Static_assert
#endif
FCS_STATIC_ASSERT(sizeof(FcsSave) == 24, "FcsSave is 24 bytes");
FCS_STATIC_ASSERT(offsetof(FcsSave, textPos) == 8, "FcsSave layout");
FCS_STATIC_ASSERT(offsetof(FcsSave, rowLabelPos) == 20, "FcsSave layout");
FCS_STATIC_ASSERT(sizeof(VwDataCellRecord) == 32, "data-cell record is 32 bytes");
FCS_STATIC_ASSERT(offsetof(VwDataCellRecord, value) == 20, "data-cell value at 20");
FCS_STATIC_ASSERT(sizeof(VwTextCellRecord) == 6, "text-cell record is 6 bytes");
FCS_STATIC_ASSERT(sizeof(VwColumnInfoRecord) == 48, "column record is 48 bytes");
FCS_STATIC_ASSERT(offsetof(FileInfo, formatName) == 4, "FileInfo layout");
FCS_STATIC_ASSERT(sizeof(VwSiblingSpec) == sizeof(void *) + 256, "spec kind 9 layout");
FCS_STATIC_ASSERT(offsetof(VwCharFile, charBuf) == 12, "VwCharFile layout");

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* FCSFILTER_H */
