// Output routines for the tests of the interface: each call is recorded
// with all six arguments; SOBreak answers from a script, SOQuery with a
// range, SOSaveTablePage and SOLoadTablePage keep pages in a list.
#pragma once

#include <fcsfilter.h>

#include <array>
#include <cstring>
#include <deque>
#include <vector>

namespace fcstest {

// Arguments are kept as raw values. A pointer among them is stored as an address only, so what it
// points at may have changed by the time a test looks.
struct Call {
  int id;
  std::array<intptr_t, 6> args;
};

struct Routines {
  std::vector<Call> calls;
  std::deque<intptr_t> breakAnswers;  // used up in turn; then 1 (stop)
  VwRangeRecord range = VW_RANGE(0, 0);
  // A page's place in the list is the number by which it is loaded again.
  std::vector<std::array<uint32_t, 64>> pages;

  // The filter calls plain function pointers that carry no context, so all of them record into
  // this one object. Its contents last from test to test until reset() is called.
  static Routines& current() {
    static Routines r;
    return r;
  }
  static void reset() { current() = Routines{}; }

  // Every id the filter calls, with this file's routines.
  static void install_all(FcsProc* block);
  // An id added here also needs a case in routine_for, or install_all would install a null pointer
  // for it.
  static const std::vector<int>& ids() {
    static const std::vector<int> list = {SO_BREAK,       SO_DATA_CELL,       SO_TEXT_CELL,
                                          SO_MORE_TEXT,   SO_COLUMNS_BEGIN,   SO_COLUMN_INFO,
                                          SO_COLUMNS_END, SO_SECTION_KIND,    SO_DATE_BASE,
                                          SO_QUERY,       SO_SAVE_TABLE_PAGE, SO_LOAD_TABLE_PAGE};
    return list;
  }
  std::vector<int> ids_called() const {
    std::vector<int> out;
    for (const Call& c : calls) out.push_back(c.id);
    return out;
  }
};

// A routine is not told its id, so each id gets its own instance with the id built in.
template <int Id>
intptr_t record(intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e, intptr_t f) {
  Routines& r = Routines::current();
  // Recorded before any answer is worked out, so a failed page load shows up in calls too.
  r.calls.push_back({Id, {a, b, c, d, e, f}});
  if constexpr (Id == SO_BREAK) {
    if (r.breakAnswers.empty()) return SOStop;
    intptr_t answer = r.breakAnswers.front();
    r.breakAnswers.pop_front();
    return answer;
  } else if constexpr (Id == SO_QUERY) {
    std::memcpy(reinterpret_cast<void*>(b), &r.range, sizeof r.range);
  } else if constexpr (Id == SO_SAVE_TABLE_PAGE) {
    // The page is copied, 64 entries of 4 bytes, so later changes to the filter's buffer do not
    // reach the saved one.
    std::array<uint32_t, 64> page;
    std::memcpy(page.data(), reinterpret_cast<const void*>(a), sizeof page);
    r.pages.push_back(page);
  } else if constexpr (Id == SO_LOAD_TABLE_PAGE) {
    // A negative number turns into a huge size_t and fails here like any other page that was never
    // saved.
    if (static_cast<size_t>(a) >= r.pages.size()) return static_cast<intptr_t>(SO_LOAD_FAILED);
    std::memcpy(reinterpret_cast<void*>(b), r.pages[static_cast<size_t>(a)].data(), 256);
  }
  return 0;
}

inline SoRoutine routine_for(int id) {
  switch (id) {
    case SO_BREAK:
      return &record<SO_BREAK>;
    case SO_DATA_CELL:
      return &record<SO_DATA_CELL>;
    case SO_TEXT_CELL:
      return &record<SO_TEXT_CELL>;
    case SO_MORE_TEXT:
      return &record<SO_MORE_TEXT>;
    case SO_COLUMNS_BEGIN:
      return &record<SO_COLUMNS_BEGIN>;
    case SO_COLUMN_INFO:
      return &record<SO_COLUMN_INFO>;
    case SO_COLUMNS_END:
      return &record<SO_COLUMNS_END>;
    case SO_SECTION_KIND:
      return &record<SO_SECTION_KIND>;
    case SO_DATE_BASE:
      return &record<SO_DATE_BASE>;
    case SO_QUERY:
      return &record<SO_QUERY>;
    case SO_SAVE_TABLE_PAGE:
      return &record<SO_SAVE_TABLE_PAGE>;
    case SO_LOAD_TABLE_PAGE:
      return &record<SO_LOAD_TABLE_PAGE>;
  }
  return nullptr;
}

inline void Routines::install_all(FcsProc* block) {
  // Only the output routines are replaced; the rest of the block stays as the caller set it up.
  for (int id : ids()) VwSetSoRtn(static_cast<int16_t>(id), routine_for(id), block);
}

}  // namespace fcstest
