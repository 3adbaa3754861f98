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
 * Results: 0 is success; -1 a failed host operation; -2 (VwStreamOpen only)
 * a file of another format. The open services answer (pointer)-1 instead of
 * null; allocations answer null. Missing or damaged content is never an
 * error: the host receives empty cells. Nothing is logged.
 *
 * Threads: the filter starts none, takes no locks and keeps no mutable state
 * outside the blocks. A stream's block, with its wrapper, belongs to one
 * thread at a time: calls for one block must not overlap. Separate blocks
 * are independent and may be driven on separate threads at once. Output
 * routines and the host's file operations are called on the thread that
 * called into the filter, from inside that call.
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
 * more behind them. Every operation answers 0 for success. Each is called
 * with the object itself first, only from inside a call into the filter.
 *
 *   close  Called only by VwBlockClose (sibling files); the answer is ignored.
 *          The filter never closes the file object of a stream.
 *   read   Places up to count bytes at dest and stores at *got how many, 0 to
 *          count; fewer than count is no error, 0 with success is the end of
 *          the file. A count above what was asked is not believed: the
 *          filter's refills take at most what they asked for.
 *   seek   whence 0 counts offset from the start of the file, 2 from its end
 *          (VwCharSeek). The stream's reader passes 0 only.
 *   tell   Stores the offset of the byte the next read delivers.
 *   open   Used only by VwBlockOpen: stores a new file object at *made;
 *          specKind is VW_SPEC_NAME or VW_SPEC_SIBLING, one is always 1.
 *   slot2, slot5  Never called. */
struct VwBlockFile {
  int32_t (*close)(VwBlockFile *self);
  int32_t (*read)(VwBlockFile *self, void *dest, uint16_t count, uint32_t *got);
  void *slot2;
  int32_t (*seek)(VwBlockFile *self, uint16_t whence, int32_t offset);
  int32_t (*tell)(VwBlockFile *self, uint32_t *pos);
  void *slot5;
  int32_t (*open)(VwBlockFile *self, VwBlockFile **made, uint16_t specKind, const void *spec,
                  int32_t one);
};

/* Spec kinds of the open operation. */
enum {
  VW_SPEC_NAME = 1,   /* spec: NUL-terminated file name, as given */
  VW_SPEC_SIBLING = 9 /* spec: VwSiblingSpec */
};

/* Spec kind 9: a base name to open beside the file `file`. */
typedef struct VwSiblingSpec {
  VwBlockFile *file;
  char baseName[256];
} VwSiblingSpec;

/* Character-buffered wrapper around a host file object. The stream entries
 * take the wrapper that VwLocalUp stored; the character services (VwCharSeek,
 * VwCharTell, vxfilbuf) work on any wrapper. A byte fetch of the caller's
 * own, while charLeft is above 0, lowers charLeft and hands out *charNext++;
 * otherwise it calls vxfilbuf. The logical position is charPos + charFill -
 * charLeft. */
typedef struct VwCharFile {
  int16_t charLeft;  /* bytes of the fill not yet handed out */
  uint32_t charFill; /* bytes the last refill delivered */
  uint32_t charPos;  /* file offset of charBuf[0] */
  uint8_t charBuf[2048];
  uint8_t *charNext;      /* next byte to hand out */
  VwBlockFile *blockFile; /* null once VwLocalDown has released the wrapper */
} VwCharFile;

/* ---- Per-stream block and saved position ---------------------------------- */

typedef struct FcsProc FcsProc; /* opaque to hosts */

/* The resumable reading position: the first 24 bytes of FcsProc. It holds
 * row and column numbers, record numbers and file offsets, no pointer, so a
 * copy stays good for any stream of the same file. */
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
 * every remaining parameter.
 *
 * The filter reads two answers only: that of SO_BREAK (SOStop, compared as
 * 16 bits, ends VwStreamRead) and that of SO_LOAD_TABLE_PAGE (SO_LOAD_FAILED,
 * compared as 32 bits, is a failure); every other answer is ignored. A slot
 * the host never installed holds a do-nothing routine that answers its first
 * argument: for SO_BREAK that is never SOStop, so SO_BREAK must be installed
 * for VwStreamRead to return; SO_SAVE_TABLE_PAGE and SO_LOAD_TABLE_PAGE must
 * be installed for cells to be found. A routine must return normally: no
 * exception or longjmp may cross the filter, which is built without them. */
typedef intptr_t (*SoRoutine)(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t);

enum {
  SO_BREAK = 13,           /* (code, 0); answer 1 (as int16) = stop */
  SO_DATA_CELL = 14,       /* (const VwDataCellRecord *) */
  SO_TEXT_CELL = 15,       /* (const VwTextCellRecord *, length, const char *chars, more) */
  SO_MORE_TEXT = 16,       /* (length, const char *chars, more) */
  SO_COLUMNS_BEGIN = 20,   /* () */
  SO_COLUMN_INFO = 22,     /* (const VwColumnInfoRecord *) */
  SO_COLUMNS_END = 24,     /* () */
  SO_SECTION_KIND = 26,    /* (1) */
  SO_DATE_BASE = 28,       /* (2415020, 1) */
  SO_QUERY = 32,           /* (1, uint32_t *range) */
  SO_SAVE_TABLE_PAGE = 34, /* (const uint32_t *page64) */
  SO_LOAD_TABLE_PAGE = 35, /* (page number 0..65535, uint32_t *page64); 0xFFFFFFFF = failure */
  SO_ROUTINE_COUNT = 65    /* ids 1 to 65 */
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
#define VW_RANGE_FIRST(r) ((int16_t)(uint16_t)((r)&0xFFFFu))
#define VW_RANGE_LAST(r) ((int16_t)(uint16_t)((uint32_t)(r) >> 16))

/* One page of the block-position table: 64 file offsets, 256 bytes. The
 * host keeps a copy of every page that SO_SAVE_TABLE_PAGE hands over,
 * numbered 0, 1, 2, ... in the order of one index build, and copies page n
 * back when SO_LOAD_TABLE_PAGE asks for it. */
#define FCS_TABLE_PAGE_ENTRIES 64
#define FCS_TABLE_PAGE_BYTES 256

/* ---- Records --------------------------------------------------------------- */

/* The host's file information record; the filter writes offsets 2 to 30. */
typedef struct FileInfo {
  uint8_t hostBytes[2]; /* not written */
  uint16_t one;         /* set to 1 */
  char formatName[27];  /* "First Choice (Spreadsheet)" and NUL */
} FileInfo;

/* Kinds of the data-cell record. */
enum {
  VW_CELL_NUMBER = 4,     /* finite value with display fields */
  VW_CELL_EMPTY = 9,      /* nothing to show */
  VW_CELL_NOT_FINITE = 10 /* infinity or NaN; display fields 0 */
};

/* Display classes of a number. */
enum {
  VW_CLASS_1 = 1,
  VW_CLASS_2 = 2,
  VW_CLASS_4 = 4,
  VW_CLASS_DATE = 6, /* days since the date base: 1 = 1 January 1900 */
  VW_CLASS_TIME = 7  /* fraction of a day */
};

/* Display flag of classes 1, 2 and 4 when format bit 0x04 is set. */
#define VW_FLAG_FORMAT_BIT4 8u

/* Every record the filter builds begins with its own size; bytes it does
 * not use are zero. */
typedef struct VwDataCellRecord { /* 32 bytes */
  uint16_t size;                  /* 32 */
  uint16_t kind;                  /* VW_CELL_* */
  uint16_t displayClass;
  uint16_t reserved6;
  uint32_t displayFlags;
  uint16_t formatParam;
  uint16_t valueMark; /* 1 with a value */
  uint16_t reserved16;
  uint16_t reserved18;
  uint8_t value[8]; /* little-endian IEEE 754 double, as the file stores it */
  uint8_t reserved28[4];
} VwDataCellRecord;

/* A text travels as the file's bytes, without character-set conversion, in
 * pieces of at most 128: SO_TEXT_CELL with the first piece, SO_MORE_TEXT for
 * each further one; `more` is 1 while another piece follows. */
typedef struct VwTextCellRecord { /* 6 bytes */
  uint16_t size;                  /* 6 */
  uint16_t labelMark;             /* 2 for a column label (row 0), else 0 */
  uint16_t reserved4;
} VwTextCellRecord;

typedef struct VwColumnInfoRecord { /* 48 bytes */
  uint16_t size;                    /* 48 */
  uint16_t reserved2;
  uint32_t width; /* 6 to 20 */
  char name[40];  /* "C" and the column number, NUL-filled */
} VwColumnInfoRecord;

/* ---- Entries of the table -------------------------------------------------- */

/*
 * VwGetRtns: fill the host's entry table. Writes slots 0 to 17 whatever
 * count says (the table needs room for at least 18), with null in slots 15
 * and 16; writes VwDoSpecial into slot 18 only when count is 19 or more.
 * Needs nothing before it, keeps no state, and may be called any number of
 * times. Every entry is also exported under its own name.
 */
VW_EXPORT void VwGetRtns(VwRoutine *table, uint16_t count);

/*
 * VwStreamOpen: check that the file is a First Choice spreadsheet and set
 * the stream up. Returns 0 when the file is accepted and -2 when it is not
 * (another format, a file shorter than its header and first section mark,
 * one the host cannot read, or a wrapper that holds no file: null, or
 * released by VwLocalDown); there is no other result.
 *
 * Before: VwAllocProc, and VwLocalUp, which gave `file`. Calls no output
 * routine, so VwSetUser and VwSetSoRtn may still follow.
 *
 * Writes, when fileInfo is not null and whatever the result: 1 at offset 2
 * and the format name with its NUL at offset 4 (27 bytes); offsets 0 and 1
 * are not touched. typeId and `unused` are not looked at. Sets the reading
 * position to row 0, column 0. After -2 the stream is inert: VwStreamSection
 * does nothing and VwStreamRead only reports the end. Opening a block again
 * starts over, and its next VwStreamSection builds the index anew.
 */
VW_EXPORT int32_t VwStreamOpen(VwCharFile *file, uint16_t typeId, int32_t unused, void *fileInfo,
                               FcsProc *block);

/*
 * VwStreamSection: start the sheet's one section. Returns 0, or -1 without
 * calling the host when the wrapper holds no file (null, or released by
 * VwLocalDown).
 *
 * Before: VwStreamOpen answered 0, VwSetUser, and the routines installed
 * after the last VwLocalUp. The first call after an open reads the whole
 * body once to build the index, handing the position table to
 * SO_SAVE_TABLE_PAGE page by page; a body damaged beyond that walk leaves
 * the index incomplete, and the reads then hand over empty cells only.
 *
 * Calls, in order: SO_SECTION_KIND (1); on the first call the index build's
 * SO_SAVE_TABLE_PAGE calls; SO_DATE_BASE (2415020, 1); SO_COLUMNS_BEGIN; one
 * SO_COLUMN_INFO per column from 0 to the last (column 0, the row labels,
 * always); SO_COLUMNS_END. On a stream never opened, or whose open answered
 * -2, it returns 0 without calling the host or touching the file.
 */
VW_EXPORT int32_t VwStreamSection(VwCharFile *file, FcsProc *block);

/*
 * VwStreamRead: hand over cells in row-major order from the reading
 * position until the host's SO_BREAK answers SOStop. Returns 0, and only
 * when SO_BREAK answers SOStop (1 as a 16-bit value): a host whose break
 * routine never says stop, or that left SO_BREAK uninstalled, never gets
 * control back. A wrapper that holds no file (null, or released by
 * VwLocalDown) gets -1 at once, without a call to the host.
 *
 * Before: the first VwStreamSection after VwStreamOpen (without it every
 * cell is empty). The file is the wrapper of the last VwLocalUp; the host
 * may release and re-make it between reads.
 *
 * Calls SO_QUERY (1, range) once; the range record comes filled with 0 to
 * the last column, so a host that leaves it unwritten receives every
 * column. When last < first: one SO_BREAK (BreakEnd, 0), whose answer is
 * ignored, and the position does not move. Otherwise for each cell of a
 * column in the range: SO_LOAD_TABLE_PAGE when the lookup needs another
 * page (a failure gives an empty cell), then SO_DATA_CELL, or SO_TEXT_CELL
 * with SO_MORE_TEXT for a long text, then SO_BREAK (BreakCell, 0). Row 0
 * holds the column labels, column 0 the row labels. The position moves on
 * before the break, so after a stop it names the cell after the last one
 * handed over. Past the last row every turn sends SO_BREAK (BreakEnd, 0)
 * until the answer is SOStop. A stream never opened, or whose open answered
 * -2, sends BreakEnd until stop and nothing else.
 */
VW_EXPORT int32_t VwStreamRead(VwCharFile *file, FcsProc *block);

/* VwStreamTell, VwStreamSeek: do nothing and return 0, whatever they get. */
VW_EXPORT int32_t VwStreamTell(intptr_t, intptr_t);
VW_EXPORT int32_t VwStreamSeek(intptr_t, intptr_t);

/*
 * VwGetInfo: answer information item `item` (VW_INFO_* below). For items 1
 * to 12 it writes the answer at dest, in the machine's byte order, and
 * returns 1; for any other item it writes nothing and returns 0. dest must
 * have room for what the item writes (2 bytes; 12 for item 8, 9 for item 9,
 * 4 for item 12); it is not checked. Needs no block; may be called any time.
 */
VW_EXPORT int32_t VwGetInfo(void *dest, uint16_t item, int32_t unused);

/*
 * VwGetData: copy the block's 24-byte FcsSave to dest24, as it stands.
 * Meaningful after the first VwStreamSection, which sets the cursors; a
 * block never opened gives 24 zero bytes.
 */
VW_EXPORT void VwGetData(void *dest24, FcsProc *block);

/*
 * VwSetData: copy 24 bytes from src24 into the block's FcsSave; nothing
 * else in the block changes, and nothing is checked. The bytes must be ones
 * that VwGetData gave, after the index was built, for this stream or
 * another stream of the same file. The next VwStreamRead goes on from the
 * position put back.
 */
VW_EXPORT void VwSetData(const void *src24, FcsProc *block);

/*
 * VwLocalUp: wrap the host's file object for the stream and store the
 * wrapper at *where, then reset all 65 routine slots of the block to the
 * do-nothing routine. Routines installed before VwLocalUp are lost: install
 * them (VwSetSoRtn) after it, every time.
 *
 * The wrapper lives inside the block and is never null: it needs no memory
 * of its own, stays valid until VwFreeProc, and must not be handed to
 * VwCharToBlock or VwCharBlockClose. A block has one wrapper, so calling
 * VwLocalUp again without VwLocalDown binds it to the new file. The host's
 * file object is neither read nor moved.
 */
VW_EXPORT void VwLocalUp(VwBlockFile *hostFile, VwCharFile **where, FcsProc *block);

/*
 * VwLocalDown: release the wrapper that VwLocalUp stored and store the host
 * file object it held at *where. The file object is not closed and not
 * touched. A wrapper already released, or a null one, stores null at *where
 * and does nothing else, so a second VwLocalDown is harmless. Call it before
 * VwFreeProc of the wrapper's block, and call no stream entry with the
 * released wrapper; VwLocalUp makes it usable again. `unused` is not looked
 * at.
 */
VW_EXPORT void VwLocalDown(VwCharFile *file, VwBlockFile **where, intptr_t unused);

/*
 * VwAllocProc: allocate a stream's block, or return null when memory is
 * short. The block comes zero-filled, with the do-nothing routine in every
 * routine slot, so no slot is ever null and a block never opened is inert.
 * Reading allocates nothing more: everything a stream needs lives in its
 * block, except the position-table pages, which the host keeps.
 */
VW_EXPORT FcsProc *VwAllocProc(void);

/*
 * VwFreeProc: release a block and the wrapper inside it. A null block is
 * accepted and nothing happens. The block and its wrapper must not be used
 * afterwards.
 */
VW_EXPORT void VwFreeProc(FcsProc *block);

/*
 * VwSetUser: store the two host values, replacing earlier ones. They are
 * appended, user1 then user2, to every output routine call of the stream
 * and never interpreted. Call it before the first call that reaches an
 * output routine (VwStreamSection); a block starts with both 0.
 */
VW_EXPORT void VwSetUser(uint32_t user1, uint32_t user2, FcsProc *block);

/*
 * VwSetSoRtn: install `routine` as the block's output routine `id` (1 to
 * 65), replacing what was there. A null routine puts the do-nothing routine
 * back; an id outside 1 to 65 is ignored without report. Call it after
 * VwLocalUp, which resets every slot.
 */
VW_EXPORT void VwSetSoRtn(int16_t id, SoRoutine routine, FcsProc *block);

/* VwStreamClose, VwStreamReadRecord: do nothing. The stream needs no
 * closing; VwLocalDown and VwFreeProc end it. */
VW_EXPORT void VwStreamClose(intptr_t, intptr_t);
VW_EXPORT void VwStreamReadRecord(intptr_t, intptr_t, intptr_t);
/* VwDoSpecial: does nothing and returns its first argument. */
VW_EXPORT intptr_t VwDoSpecial(intptr_t first, ...);

/* Exported beside the table. VwGetSectionData, VwSetSectionData: do
 * nothing. SUAlloc: `size` zero-filled bytes from the heap (release them
 * with free), or null; nothing in the filter calls it. */
VW_EXPORT void VwGetSectionData(intptr_t, intptr_t);
VW_EXPORT void VwSetSectionData(intptr_t, intptr_t);
VW_EXPORT void *SUAlloc(uint32_t size, intptr_t unused);

/* Information items of VwGetInfo. */
enum {
  VW_INFO_SAVE_SIZE = 1,   /* u16: 24 */
  VW_INFO_WORK_SIZE = 2,   /* u16: bytes of the block before its routine table */
  VW_INFO_SAVE_SIZE_2 = 3, /* u16: 24 */
  VW_INFO_HOST_4 = 4,      /* u16: 400 */
  VW_INFO_HOST_5 = 5,      /* u16: 440 */
  VW_INFO_TYPE_COUNT = 6,  /* u16: 1 */
  VW_INFO_TYPE_IDS = 7,    /* u16 per type: 1414 */
  VW_INFO_DATE = 8,        /* 12 bytes: "Oct 12 1995" */
  VW_INFO_TIME = 9,        /* 9 bytes: "16:52:33" */
  VW_INFO_PAGE_SIZE = 10,  /* u16: 256 */
  VW_INFO_HOST_11 = 11,    /* u16: 0 */
  VW_INFO_HOST_12 = 12     /* u32: 0x12345678 */
};

/* ---- File access services -------------------------------------------------- */

/* These work on any file object or wrapper and keep no state of their own. */

/* VwBlockRead: the host's read of count bytes into dest. Stores the low 16
 * bits of the count the host reported at *got, also after a failure (0 when
 * the host stored none). Returns 0, or -1 when the read failed. */
VW_EXPORT int32_t VwBlockRead(VwBlockFile *f, void *dest, uint16_t count, uint16_t *got);
/* VwBlockSeek: the host's seek, offset before whence here and after it for
 * the host. Returns 0, or -1 when the seek failed. */
VW_EXPORT int32_t VwBlockSeek(VwBlockFile *f, int32_t offset, uint16_t whence);
/* VwBlockTell: the host's position, or -1 when tell failed (a position of
 * 0xFFFFFFFF cannot be told from a failure). */
VW_EXPORT int32_t VwBlockTell(VwBlockFile *f); /* position, or -1 */
/* VwBlockClose: the host's close. Always returns 0. */
VW_EXPORT int32_t VwBlockClose(VwBlockFile *f);
/* VwBlockToChar: a new, empty wrapper around f from the heap (position 0),
 * or null when memory is short; f is not touched. Release it with
 * VwCharToBlock. */
VW_EXPORT VwCharFile *VwBlockToChar(VwBlockFile *f);
/* VwCharToBlock: free a wrapper made by VwBlockToChar or VwCharBlockOpen and
 * return the file object it held, not closed and not touched. Not for the
 * wrapper of VwLocalUp, which VwLocalDown releases. */
VW_EXPORT VwBlockFile *VwCharToBlock(VwCharFile *c);
/* VwCharSeek: move the wrapper's position to offset; whence 1 counts from
 * the logical position, 2 from the end of the file (the host seeks and
 * tells), any other value from the start. A target inside the fill then
 * costs no further host call; elsewhere the buffer is emptied and the host
 * seeked. Returns 0, or -1 when a host seek or tell failed. */
VW_EXPORT int32_t VwCharSeek(VwCharFile *c, uint32_t offset, int16_t whence);
/* VwCharTell: the logical position, charPos + charFill - charLeft. No host
 * call. */
VW_EXPORT uint32_t VwCharTell(VwCharFile *c);
/* vxfilbuf: refill the wrapper right behind its last fill (seeking the host
 * first when it stands elsewhere or cannot tell) with up to 2048 bytes.
 * Returns the first byte, 0 to 255, leaving charLeft = charFill - 1 and
 * charNext at the second byte; or -1 when the read failed or gave nothing,
 * with charFill 0 so that the next call tries the same place again. */
VW_EXPORT int32_t vxfilbuf(VwCharFile *c);
/* The open services answer (pointer)-1, all bits set, on failure. */
#define VW_OPEN_FAILED(p) ((intptr_t)(p) == -1)
/* VwBlockOpen: open a sibling through f: first the name as given (spec kind
 * 1), then its base name, the part after the last '\\', '/' or ':' (spec
 * kind 9). Returns the new file object, which the caller owns and closes
 * with VwBlockClose, or (pointer)-1: for an empty name (the host is not
 * asked), a base name of 256 characters or more, or when both opens fail.
 * mode is not used. */
VW_EXPORT VwBlockFile *VwBlockOpen(VwBlockFile *f, const char *name, uint16_t mode);
/* VwCharBlockOpen: VwBlockOpen on the wrapper's file object, wrapped in a new
 * wrapper; close it with VwCharBlockClose. Returns (pointer)-1 when the open
 * fails, or when no wrapper can be allocated (the sibling is closed then). */
VW_EXPORT VwCharFile *VwCharBlockOpen(VwCharFile *c, const char *name, uint16_t mode);
/* VwCharBlockClose: free the wrapper and close its file object. Always
 * returns 0. */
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
