// The host's copies of position-table pages, content-addressed: each
// distinct page is kept once. The numbering is an index (the content of
// each page number) while the table is of a size real sheets reach; past
// that it is kept only as runs of numbers that share one content, so a
// huge declared table of a million identical pages costs one page and one
// run.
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

// Pages numbered beyond this are found in the runs alone. A full sheet's
// table is under 9000 pages; the index of 65536 pages costs 256 KiB.
constexpr size_t kIndexedPages = 65536;

struct PageStore::Impl {
  std::vector<Page> contents;
  std::unordered_multimap<uint64_t, uint32_t> byHash;  // hash -> index in contents
  std::vector<Run> runs;
  std::vector<uint32_t> index;  // content of each page, while indexed
  bool indexed = true;
  size_t pages = 0;

  uint32_t content_of(const Page& page) {
    uint64_t h = hash_page(page);
    auto [it, end] = byHash.equal_range(h);
    for (; it != end; ++it)
      if (contents[it->second] == page) return it->second;
    contents.push_back(page);
    uint32_t added = static_cast<uint32_t>(contents.size() - 1);
    byHash.emplace(h, added);
    return added;
  }

  // The content of page `number` (< pages) from the runs.
  uint32_t search(uint32_t number) const {
    auto it = std::upper_bound(runs.begin(), runs.end(), number,
                               [](uint32_t n, const Run& run) { return n < run.first; });
    return std::prev(it)->content;
  }
};

PageStore::PageStore() : impl_(std::make_unique<Impl>()) {}
PageStore::~PageStore() = default;

void PageStore::clear() { impl_ = std::make_unique<Impl>(); }

void PageStore::save(const uint32_t* page64) {
  Impl& s = *impl_;
  Page page;
  std::memcpy(page.data(), page64, sizeof page);
  uint32_t content = s.content_of(page);
  if (!s.runs.empty() && s.runs.back().content == content) {
    ++s.runs.back().count;
  } else {
    s.runs.push_back({static_cast<uint32_t>(s.pages), 1, content});
  }
  if (s.indexed) {
    if (s.pages < kIndexedPages) {
      s.index.push_back(content);
    } else {
      s.indexed = false;
      std::vector<uint32_t>().swap(s.index);
    }
  }
  ++s.pages;
}

bool PageStore::load(uint32_t number, uint32_t* page64) {
  const Impl& s = *impl_;
  if (number >= s.pages) return false;
  const uint32_t content = s.indexed ? s.index[number] : s.search(number);
  std::memcpy(page64, s.contents[content].data(), sizeof(Page));
  return true;
}

size_t PageStore::size() const { return impl_->pages; }
size_t PageStore::distinct() const { return impl_->contents.size(); }

size_t PageStore::bytes() const {
  return sizeof(Impl) + impl_->contents.capacity() * sizeof(Page) +
         impl_->runs.capacity() * sizeof(Run) + impl_->index.capacity() * sizeof(uint32_t) +
         impl_->byHash.size() * (sizeof(uint64_t) + sizeof(uint32_t) + 2 * sizeof(void*)) +
         impl_->byHash.bucket_count() * sizeof(void*);
}

}  // namespace fcshost
