// The host's store of position-table pages: numbering by save order,
// one copy per distinct content, unknown pages, tables too large to index
// page by page; the test double's failing loads.
#include <fcshost/host.h>
#include <gtest/gtest.h>

#include <array>

#include "faulty_pages.h"

namespace fcshost {
namespace {

using Page = std::array<uint32_t, FCS_TABLE_PAGE_ENTRIES>;

Page page_of(uint32_t first) {
  Page p;
  for (uint32_t i = 0; i < p.size(); ++i) p[i] = first + i;
  return p;
}

Page empty_page() {
  Page p;
  p.fill(0xFFFFFFFFu);
  return p;
}

Page load(PageStore& store, uint32_t number) {
  Page p;
  p.fill(0x5A5A5A5Au);
  EXPECT_TRUE(store.load(number, p.data())) << "page " << number;
  return p;
}

TEST(PageStore, NumbersPagesInSaveOrderAndKeepsEachContentOnce) {
  PageStore store;
  const Page a = page_of(100), b = page_of(200), e = empty_page();
  for (const Page* p : {&a, &e, &e, &b, &e, &a}) store.save(p->data());
  EXPECT_EQ(store.size(), 6u);
  EXPECT_EQ(store.distinct(), 3u);
  const Page* expected[] = {&a, &e, &e, &b, &e, &a};
  for (uint32_t n = 0; n < 6; ++n) EXPECT_EQ(load(store, n), *expected[n]) << "page " << n;
}

TEST(PageStore, AnUnknownPageLeavesTheDestinationAlone) {
  PageStore store;
  Page p = page_of(1);
  Page dest = page_of(7);
  EXPECT_FALSE(store.load(0, dest.data())) << "nothing saved yet";
  store.save(p.data());
  EXPECT_FALSE(store.load(1, dest.data()));
  EXPECT_FALSE(store.load(65535, dest.data()));
  EXPECT_EQ(dest, page_of(7));
}

TEST(PageStore, ClearStartsANewBuildAtPageZero) {
  PageStore store;
  Page a = page_of(1), b = page_of(2);
  store.save(a.data());
  store.save(a.data());
  store.clear();
  EXPECT_EQ(store.size(), 0u);
  store.save(b.data());
  EXPECT_EQ(store.size(), 1u);
  EXPECT_EQ(load(store, 0), b);
  Page dest{};
  EXPECT_FALSE(store.load(1, dest.data()));
}

TEST(FaultyPages, TheNthLoadFails) {
  fcstest::FaultyPages store;
  Page a = page_of(1);
  store.save(a.data());
  store.fail_load_at(2);
  Page dest{};
  EXPECT_TRUE(store.load(0, dest.data()));
  EXPECT_FALSE(store.load(0, dest.data()));
  EXPECT_TRUE(store.load(0, dest.data()));

  store.fail_load_at(2, true);
  EXPECT_TRUE(store.load(0, dest.data()));
  EXPECT_FALSE(store.load(0, dest.data()));
  EXPECT_FALSE(store.load(0, dest.data()));

  store.clear();  // a new build counts its loads from 1 again, same plan
  store.save(a.data());
  EXPECT_TRUE(store.load(0, dest.data()));
  EXPECT_FALSE(store.load(0, dest.data()));
  EXPECT_EQ(store.loads(), 2u);
}

// A table of a sheet declaring 32767 columns of 2048 blocks, all empty,
// is a million identical pages: the store holds one of them.
TEST(PageStore, AMillionEmptyPagesCostOnePage) {
  PageStore store;
  const Page e = empty_page(), last = page_of(5);
  const uint32_t pages = 1'000'000;
  for (uint32_t i = 0; i < pages; ++i) store.save(e.data());
  store.save(last.data());
  EXPECT_EQ(store.size(), pages + 1);
  EXPECT_EQ(store.distinct(), 2u);
  EXPECT_LT(store.bytes(), 4096u);
  EXPECT_EQ(load(store, 0), e);
  EXPECT_EQ(load(store, 65535), e);
  EXPECT_EQ(load(store, pages), last);
}

// Alternating contents give one run per page; loads find each one, in a
// table of a real sheet's size and in one too large to index page by page.
TEST(PageStore, AlternatingContentsAreFoundByNumber) {
  const Page a = page_of(1), b = page_of(2);
  for (uint32_t pages : {1000u, 70000u}) {
    SCOPED_TRACE(pages);
    PageStore store;
    for (uint32_t i = 0; i < pages; ++i) store.save((i % 2 ? b : a).data());
    EXPECT_EQ(store.distinct(), 2u);
    for (uint32_t n : {0u, 1u, 500u, 997u, 65535u, 65536u, 65537u, pages - 2, pages - 1}) {
      if (n >= pages) continue;
      EXPECT_EQ(load(store, n), n % 2 ? b : a) << "page " << n;
    }
    Page dest{};
    EXPECT_FALSE(store.load(pages, dest.data()));
  }
}

}  // namespace
}  // namespace fcshost
