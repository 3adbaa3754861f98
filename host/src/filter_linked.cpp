// The filter this program is linked against, for tests. Kept out of fcshost
// so that hosts which dlopen the filter never link it.
#include <fcshost/host.h>

namespace fcshost {

std::shared_ptr<Filter> Filter::linked() {
  static const std::shared_ptr<Filter> filter = from_entry(&VwGetRtns, nullptr, {});
  return filter;
}

}  // namespace fcshost
