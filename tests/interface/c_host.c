/* A host written in plain C that includes only the public header: it loads
 * the filter with dlopen, fetches the entry table, allocates a block,
 * installs routines, wraps a file object of its own and uses the character
 * services. Usage: c_host LIBRARY. Exits 0 when every check holds. */
#include <fcsfilter.h>

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

/* Drives the filter through a table of untyped routines and a few symbols found by name, over a
   file object kept in memory. The filter reaches back through the file's slots and the break
   routine, which leave counts for `main` to check. The block must exist before the file is
   wrapped, and the wrapper must be released before the block is freed. A failed check is counted
   and the run goes on; the total decides the exit code. */
static int failures = 0;
#define CHECK(cond)                                                            \
  do {                                                                         \
    if (!(cond)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                              \
    }                                                                          \
  } while (0)

/* The host's file object: the seven slots, then its own state. */
typedef struct {
  /* Must stay the first member: the filter passes back a `VwBlockFile *`, and the slots cast it to
     `MemFile *`. */
  VwBlockFile ops;
  const uint8_t *bytes;
  uint32_t size;
  uint32_t pos;
  int reads;
} MemFile;

static int32_t mem_close(VwBlockFile *self) {
  (void)self;
  return 0;
}
static int32_t mem_read(VwBlockFile *self, void *dest, uint16_t count, uint32_t *got) {
  MemFile *m = (MemFile *)self;
  /* Testing the position first keeps the unsigned subtraction from wrapping after a seek past the
     end. At position 2990 of 3000, a request for 2048 gives 10 bytes; at the end it gives 0 and
     still succeeds. */
  uint32_t n = m->pos >= m->size ? 0 : m->size - m->pos;
  if (n > count) n = count;
  memcpy(dest, m->bytes + m->pos, n);
  m->pos += n;
  *got = n;
  ++m->reads;
  return 0;
}
static int32_t mem_seek(VwBlockFile *self, uint16_t whence, int32_t offset) {
  MemFile *m = (MemFile *)self;
  /* The sum is taken in 64 bits so that a negative target shows as such. It is refused with the
     position unchanged, while a target past the end is accepted. */
  int64_t target = (whence == 2 ? (int64_t)m->size : 0) + offset;
  if (target < 0) return 1;
  m->pos = (uint32_t)target;
  return 0;
}
static int32_t mem_tell(VwBlockFile *self, uint32_t *pos) {
  *pos = ((MemFile *)self)->pos;
  return 0;
}
static int32_t mem_open(VwBlockFile *self, VwBlockFile **made, uint16_t kind, const void *spec,
                        int32_t one) {
  (void)self;
  (void)made;
  (void)kind;
  (void)spec;
  (void)one;
  return 1;
}

static int breaks = 0;
static uint32_t seenUser1 = 0;
/* A break has two arguments of its own, so the host's first value arrives third. Answering
   `SOStop` at `BreakEnd` is what lets `VwStreamRead` return. */
static intptr_t on_break(intptr_t code, intptr_t zero, intptr_t user1, intptr_t user2, intptr_t a5,
                         intptr_t a6) {
  (void)zero;
  (void)user2;
  (void)a5;
  (void)a6;
  ++breaks;
  seenUser1 = (uint32_t)user1;
  return code == BreakEnd ? SOStop : 0;
}

/* The table holds every entry as a plain `VwRoutine`; each must be cast back to its real signature
   before the call. */
typedef void (*GetRtnsFn)(VwRoutine *, uint16_t);
typedef FcsProc *(*AllocFn)(void);
typedef void (*FreeFn)(FcsProc *);
typedef void (*SetUserFn)(uint32_t, uint32_t, FcsProc *);
typedef void (*SetSoRtnFn)(int16_t, SoRoutine, FcsProc *);
typedef void (*LocalUpFn)(VwBlockFile *, VwCharFile **, FcsProc *);
typedef void (*LocalDownFn)(VwCharFile *, VwBlockFile **, intptr_t);
typedef int32_t (*StreamFn)(VwCharFile *, FcsProc *);
typedef int32_t (*GetInfoFn)(void *, uint16_t, int32_t);
typedef int32_t (*CharSeekFn)(VwCharFile *, uint32_t, int16_t);
typedef uint32_t (*CharTellFn)(VwCharFile *);
typedef int32_t (*FilbufFn)(VwCharFile *);

/* dlsym gives an object pointer; POSIX allows taking a function from it. */
static void *need(void *lib, const char *name) {
  void *p = dlsym(lib, name);
  if (p == NULL) {
    fprintf(stderr, "missing %s\n", name);
    ++failures;
  }
  return p;
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: c_host LIBRARY\n");
    return 2;
  }
  void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (lib == NULL) {
    fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  GetRtnsFn getRtns;
  *(void **)&getRtns = need(lib, "VwGetRtns");
  if (getRtns == NULL) return 1;

  VwRoutine table[VW_ENTRY_COUNT];
  /* Zeroed first, so a slot that is not null afterwards was written by `VwGetRtns`. */
  memset(table, 0, sizeof table);
  getRtns(table, VW_ENTRY_COUNT);
  CHECK(table[15] == NULL && table[16] == NULL);
  CHECK(table[VW_SLOT_DO_SPECIAL] != NULL);

  uint16_t pageSize = 0;
  CHECK(((GetInfoFn)table[VW_SLOT_GET_INFO])(&pageSize, VW_INFO_PAGE_SIZE, 0) == 1);
  CHECK(pageSize == FCS_TABLE_PAGE_BYTES);

  uint8_t bytes[3000];
  /* The cast keeps the low 8 bits: byte 100 is 700 mod 256 = 188, byte 2500 is 92. */
  for (int i = 0; i < 3000; ++i) bytes[i] = (uint8_t)(i * 7);
  MemFile file = {
      {mem_close, mem_read, NULL, mem_seek, mem_tell, NULL, mem_open}, bytes, sizeof bytes, 0, 0};

  FcsProc *block = ((AllocFn)table[VW_SLOT_ALLOC_PROC])();
  CHECK(block != NULL);
  ((SetUserFn)table[VW_SLOT_SET_USER])(0xCAFEu, 2u, block);
  /* Wrapping comes before `on_break` is installed because `VwLocalUp` resets every routine. The
     user values set above survive it. */
  VwCharFile *wrapped = NULL;
  ((LocalUpFn)table[VW_SLOT_LOCAL_UP])(&file.ops, &wrapped, block);
  CHECK(wrapped != NULL && wrapped->blockFile == &file.ops);
  ((SetSoRtnFn)table[VW_SLOT_SET_SO_RTN])(SO_BREAK, on_break, block);

  /* A stream never opened: the section does nothing, the read ends. */
  CHECK(((StreamFn)table[VW_SLOT_STREAM_SECTION])(wrapped, block) == 0);
  CHECK(((StreamFn)table[VW_SLOT_STREAM_READ])(wrapped, block) == 0);
  /* One break in all: the section sends none, and the read stops at the first answer. */
  CHECK(breaks == 1 && seenUser1 == 0xCAFEu);

  /* The character services, found by name. */
  FilbufFn filbuf;
  CharSeekFn charSeek;
  CharTellFn charTell;
  *(void **)&filbuf = need(lib, "vxfilbuf");
  *(void **)&charSeek = need(lib, "VwCharSeek");
  *(void **)&charTell = need(lib, "VwCharTell");
  /* A missing symbol was already counted by `need`; skipping here avoids a call through null. */
  if (filbuf && charSeek && charTell) {
    CHECK(charTell(wrapped) == 0);
    CHECK(filbuf(wrapped) == bytes[0]);
    /* The first fill took 2048 bytes and handed out one. */
    CHECK(wrapped->charLeft == 2047);
    CHECK(charSeek(wrapped, 100, 0) == 0 && charTell(wrapped) == 100);
    CHECK(*wrapped->charNext == bytes[100]);
    CHECK(charSeek(wrapped, 2500, 0) == 0);
    CHECK(filbuf(wrapped) == bytes[2500]);
    /* Offset 100 lay within the buffered bytes and cost no read; only the first fill and the one
       at 2500 reached the file. */
    CHECK(file.reads == 2);
  }

  VwBlockFile *back = NULL;
  ((LocalDownFn)table[VW_SLOT_LOCAL_DOWN])(wrapped, &back, 0);
  CHECK(back == &file.ops);
  ((FreeFn)table[VW_SLOT_FREE_PROC])(block);
  /* Comes last, since every pointer taken from the table or by name leads into the library. */
  dlclose(lib);

  if (failures == 0) printf("c_host: every check passed\n");
  return failures == 0 ? 0 : 1;
}
