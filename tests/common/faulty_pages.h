// A page store whose loads fail as a test plans: the stream it is given to
// answers the filter's SOLoadTablePage with failure, as it would for a page
// it lost.
#pragma once

#include <fcshost/host.h>

#include <memory>

namespace fcstest {

class FaultyPages : public fcshost::PageStore {
 public:
  // The Nth load answers failure (0 never); with `fromThenOn`, every load
  // from the Nth on. Loads are counted from this call and from each clear().
  explicit FaultyPages(uint32_t failAt = 0, bool fromThenOn = false) {
    fail_load_at(failAt, fromThenOn);
  }
  void fail_load_at(uint32_t n, bool fromThenOn = false) {
    failAt_ = n;
    fromThenOn_ = fromThenOn;
    loads_ = 0;
  }
  size_t loads() const { return loads_; }  // loads asked for since the last clear

  void clear() override {
    PageStore::clear();
    loads_ = 0;
  }
  bool load(uint32_t number, uint32_t* page64) override {
    const size_t call = ++loads_;
    if (failAt_ != 0 && (fromThenOn_ ? call >= failAt_ : call == failAt_)) return false;
    return PageStore::load(number, page64);
  }

 private:
  uint32_t failAt_ = 0;
  bool fromThenOn_ = false;
  size_t loads_ = 0;
};

inline std::unique_ptr<FaultyPages> faulty_pages(uint32_t failAt, bool fromThenOn = false) {
  return std::make_unique<FaultyPages>(failAt, fromThenOn);
}

}  // namespace fcstest
