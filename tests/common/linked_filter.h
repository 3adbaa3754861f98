// The filter this program is linked against (the shared library, or the
// filter's objects in the fuzzers), as the host's Filter.
#pragma once

#include <fcshost/host.h>

namespace fcstest {

inline const std::shared_ptr<fcshost::Filter>& linked_filter() {
  static const std::shared_ptr<fcshost::Filter> filter =
      fcshost::Filter::from_entry_point(&VwGetRtns);
  return filter;
}

}  // namespace fcstest
