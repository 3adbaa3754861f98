// Calling the host's output routines. Every routine has the one type
// SoRoutine; the filter passes the routine's own arguments, then user1 and
// user2 (zero-extended), then 0 for every remaining parameter.
#pragma once

#include <cstdint>

#include "filter/fcs_proc.h"

namespace fcs {

template <typename... Args>
inline intptr_t so_call(const FcsProc *p, int id, Args... own) {
  static_assert(sizeof...(Args) <= 4, "an output routine takes at most four own arguments");
  intptr_t a[6] = {static_cast<intptr_t>(own)..., static_cast<intptr_t>(p->user1),
                   static_cast<intptr_t>(p->user2)};
  return p->soRoutines[id - 1](a[0], a[1], a[2], a[3], a[4], a[5]);
}

inline intptr_t so_arg(const void *ptr) { return reinterpret_cast<intptr_t>(ptr); }

// The answer to a break means stop when it equals SOStop as a 16-bit value.
inline bool so_stop(intptr_t answer) { return static_cast<int16_t>(answer) == SOStop; }

// The answer to a page load means failure when it is 0xFFFFFFFF as 32 bits.
inline bool so_load_failed(intptr_t answer) {
  return static_cast<uint32_t>(answer) == SO_LOAD_FAILED;
}

}  // namespace fcs
