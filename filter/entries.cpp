// The entry table and the entries that manage a stream's life: the block,
// the host values, the output routine table, the file wrapper and the saved
// position. The stream entries themselves are reached through their public
// prototypes.
#include <fcsfilter.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "filter/fcs_proc.h"

namespace {

// Stands in every output routine the host has not installed: does nothing
// and hands back its first argument.
intptr_t SODummy(intptr_t first, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) { return first; }

template <typename F>
VwRoutine as_routine(F *entry) {
  return reinterpret_cast<VwRoutine>(entry);
}

}  // namespace

extern "C" {

void VwGetRtns(VwRoutine *table, uint16_t count) {
  table[VW_SLOT_STREAM_OPEN] = as_routine(VwStreamOpen);
  table[VW_SLOT_STREAM_SECTION] = as_routine(VwStreamSection);
  table[VW_SLOT_STREAM_READ] = as_routine(VwStreamRead);
  table[VW_SLOT_STREAM_TELL] = as_routine(VwStreamTell);
  table[VW_SLOT_STREAM_SEEK] = as_routine(VwStreamSeek);
  table[VW_SLOT_GET_INFO] = as_routine(VwGetInfo);
  table[VW_SLOT_GET_DATA] = as_routine(VwGetData);
  table[VW_SLOT_SET_DATA] = as_routine(VwSetData);
  table[VW_SLOT_LOCAL_UP] = as_routine(VwLocalUp);
  table[VW_SLOT_LOCAL_DOWN] = as_routine(VwLocalDown);
  table[VW_SLOT_ALLOC_PROC] = as_routine(VwAllocProc);
  table[VW_SLOT_FREE_PROC] = as_routine(VwFreeProc);
  table[VW_SLOT_SET_USER] = as_routine(VwSetUser);
  table[VW_SLOT_SET_SO_RTN] = as_routine(VwSetSoRtn);
  table[VW_SLOT_STREAM_CLOSE] = as_routine(VwStreamClose);
  table[15] = nullptr;
  table[16] = nullptr;
  table[VW_SLOT_STREAM_READ_RECORD] = as_routine(VwStreamReadRecord);
  if (count >= VW_ENTRY_COUNT) table[VW_SLOT_DO_SPECIAL] = as_routine(VwDoSpecial);
}

// The block comes zero-filled, so a block that was never opened is inert,
// and with SODummy in every routine slot, so no slot is ever null.
FcsProc *VwAllocProc(void) {
  auto *block = static_cast<FcsProc *>(std::calloc(1, sizeof(FcsProc)));
  if (block != nullptr) {
    for (SoRoutine &r : block->soRoutines) r = SODummy;
  }
  return block;
}

void VwFreeProc(FcsProc *block) { std::free(block); }

void VwSetUser(uint32_t user1, uint32_t user2, FcsProc *block) {
  block->user1 = user1;
  block->user2 = user2;
}

void VwSetSoRtn(int16_t id, SoRoutine routine, FcsProc *block) {
  if (routine == nullptr) routine = SODummy;
  if (id < 1 || id > SO_ROUTINE_COUNT) return;
  block->soRoutines[id - 1] = routine;
}

// The block's own wrapper, empty, around the host's file. A block has one
// wrapper: a second VwLocalUp without VwLocalDown binds it to the new file.
void VwLocalUp(VwBlockFile *hostFile, VwCharFile **where, FcsProc *block) {
  VwCharFile &c = block->localFile;
  c.charLeft = 0;
  c.charFill = 0;
  c.charPos = 0;
  c.charNext = c.charBuf;
  c.blockFile = hostFile;
  *where = &c;
  for (SoRoutine &r : block->soRoutines) r = SODummy;
}

// Releasing the wrapper clears its file; a wrapper already released (or
// none) gives back null and nothing else happens.
void VwLocalDown(VwCharFile *file, VwBlockFile **where, intptr_t) {
  if (file == nullptr || file->blockFile == nullptr) {
    *where = nullptr;
    return;
  }
  *where = file->blockFile;
  file->blockFile = nullptr;
  file->charLeft = 0;
  file->charFill = 0;
}

void VwGetData(void *dest24, FcsProc *block) { std::memcpy(dest24, &block->save, sizeof(FcsSave)); }

void VwSetData(const void *src24, FcsProc *block) {
  std::memcpy(&block->save, src24, sizeof(FcsSave));
}

int32_t VwStreamTell(intptr_t, intptr_t) { return 0; }
int32_t VwStreamSeek(intptr_t, intptr_t) { return 0; }
void VwStreamClose(intptr_t, intptr_t) {}
void VwStreamReadRecord(intptr_t, intptr_t, intptr_t) {}
intptr_t VwDoSpecial(intptr_t first, ...) { return first; }
void VwGetSectionData(intptr_t, intptr_t) {}
void VwSetSectionData(intptr_t, intptr_t) {}

void *SUAlloc(uint32_t size, intptr_t) { return std::calloc(1, size); }

}  // extern "C"
