// Column setup: the section's announcements, in order, on every call; the
// index is built on the first call only.
#include <gtest/gtest.h>

#include "support.h"

namespace {

using namespace readertest;
using fcsfixture::File;
using fcsfixture::Image;
using fcsfixture::Sheet;

TEST(Columns, AnnouncedInOrderAroundTheFirstIndexBuild) {
  Image img = Sheet().width(1, 3).width(2, 30).build();
  Host host(img);
  ASSERT_EQ(host.open(), 0);
  const std::vector<std::string> tail = {"SODateBase 2415020 1", "SOColumnsBegin",
                                         column_info(0, 10),     column_info(1, 6),
                                         column_info(2, 20),     "SOColumnsEnd"};
  std::vector<std::string> first = {"SOSectionKind 1", "SOSaveTablePage #0"};
  first.insert(first.end(), tail.begin(), tail.end());
  EXPECT_EQ(lines(host.section()), first);

  std::vector<std::string> again = {"SOSectionKind 1"};
  again.insert(again.end(), tail.begin(), tail.end());
  EXPECT_EQ(lines(host.section()), again);
  EXPECT_EQ(host.ops(), std::vector<std::string>{});
}

TEST(Columns, ColumnZeroIsAnnouncedAlsoWhenTheLastColumnIsNegative) {
  File f = Sheet().defaultWidth(15).file();
  f.columns.clear();
  f.header.extentCol = -5;
  Host host(f.build());
  ASSERT_EQ(host.open(), 0);
  EXPECT_EQ(
      lines(host.section()),
      (std::vector<std::string>{"SOSectionKind 1", "SOSaveTablePage #0", "SODateBase 2415020 1",
                                "SOColumnsBegin", column_info(0, 15), "SOColumnsEnd"}));
}

// Names have no leading zeros; columns above 768, which have no width of
// their own, get the default width and their full number.
TEST(Columns, NamesAndWidthsUpToTheLargestColumn) {
  File f = Sheet().defaultWidth(12).width(768, 7).extent(0, 32767).file();
  Host host(f.build());
  ASSERT_EQ(host.open(), 0);
  std::vector<std::string> infos = column_infos(host.section());
  ASSERT_EQ(infos.size(), 32768u);
  struct Case {
    int n, width;
  };
  for (Case c :
       {Case{0, 10}, Case{9, 10}, Case{10, 10}, Case{99, 10}, Case{100, 10}, Case{105, 10},
        Case{767, 10}, Case{768, 7}, Case{769, 12}, Case{999, 12}, Case{1000, 12}, Case{32767, 12}})
    EXPECT_EQ(infos.at(c.n), column_info(c.n, c.width));
}

}  // namespace
