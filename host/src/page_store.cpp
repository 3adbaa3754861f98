// The host's copies of position-table pages, content-addressed: each
// distinct page is kept once, and the numbering is kept as runs of numbers
// that share one content, so a table of a million identical pages costs one
// page and one run.
#include <fcshost/host.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>

namespace fcshost {

namespace {

using Page = std::array<uint32_t, FCS_TABLE_PAGE_ENTRIES>;
static_assert(sizeof(Page) == FCS_TABLE_PAGE_BYTES);

uint64_t hash_page(const Page& page) {
  uint64_t h = 1469598103934665603ull;  // FNV-1a over the 64 entries
  for (uint32_t v : page) {
    h ^= v;
    h *= 1099511628211ull;
  }
  return h;
}

// Numbers first .. first + count - 1 all hold distinct page `content`.
struct Run {
  uint32_t first;
  uint32_t count;
  uint32_t content;
};

}  // namespace

struct PageStore::Impl {
  std::vector<Page> contents;
  std::unordered_multimap<uint64_t, uint32_t> byHash;  // hash -> index in contents
  std::vector<Run> runs;
  size_t pages = 0;
  size_t loads = 0;
  uint32_t failAt = 0;
  bool failFromThenOn = false;

  uint32_t content_of(const Page& page) {
    uint64_t h = hash_page(page);
    auto [it, end] = byHash.equal_range(h);
    for (; it != end; ++it)
      if (contents[it->second] == page) return it->second;
    contents.push_back(page);
    uint32_t index = static_cast<uint32_t>(contents.size() - 1);
    byHash.emplace(h, index);
    return index;
  }
};

PageStore::PageStore() : impl_(std::make_unique<Impl>()) {}
PageStore::~PageStore() = default;
PageStore::PageStore(PageStore&&) noexcept = default;
PageStore& PageStore::operator=(PageStore&&) noexcept = default;

void PageStore::clear() {
  uint32_t failAt = impl_->failAt;
  bool fromThenOn = impl_->failFromThenOn;
  impl_ = std::make_unique<Impl>();
  impl_->failAt = failAt;
  impl_->failFromThenOn = fromThenOn;
}

void PageStore::save(const uint32_t* page64) {
  Page page;
  std::memcpy(page.data(), page64, sizeof page);
  uint32_t content = impl_->content_of(page);
  std::vector<Run>& runs = impl_->runs;
  if (!runs.empty() && runs.back().content == content) {
    ++runs.back().count;
  } else {
    runs.push_back({static_cast<uint32_t>(impl_->pages), 1, content});
  }
  ++impl_->pages;
}

bool PageStore::load(uint32_t number, uint32_t* page64) {
  size_t call = ++impl_->loads;
  if (impl_->failAt != 0 &&
      (impl_->failFromThenOn ? call >= impl_->failAt : call == impl_->failAt))
    return false;
  if (number >= impl_->pages) return false;
  const std::vector<Run>& runs = impl_->runs;
  auto it = std::upper_bound(runs.begin(), runs.end(), number,
                             [](uint32_t n, const Run& run) { return n < run.first; });
  const Page& page = impl_->contents[std::prev(it)->content];
  std::memcpy(page64, page.data(), sizeof page);
  return true;
}

void PageStore::fail_load_at(uint32_t n, bool fromThenOn) {
  impl_->failAt = n;
  impl_->failFromThenOn = fromThenOn;
  impl_->loads = 0;
}

size_t PageStore::size() const { return impl_->pages; }
size_t PageStore::distinct() const { return impl_->contents.size(); }
size_t PageStore::loads() const { return impl_->loads; }

size_t PageStore::bytes() const {
  return sizeof(Impl) + impl_->contents.capacity() * sizeof(Page) +
         impl_->runs.capacity() * sizeof(Run) +
         impl_->byHash.size() * (sizeof(uint64_t) + sizeof(uint32_t) + 2 * sizeof(void*)) +
         impl_->byHash.bucket_count() * sizeof(void*);
}

}  // namespace fcshost
