// The tag list without any toolkit: rows per (reader, UID) pair, formats,
// sorting and clearing.
#include "TagList.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace {

using tagscope::CompareTagRows;
using tagscope::TagList;
using tagscope::TagRow;

// A row's caption, count and reader ID, in the list's order.
struct Shown {
  // Counts and reader IDs are held as decimal text, so an expected row can be written as three
  // literals and a negative ID keeps its sign.
  std::string caption;
  std::string count;
  std::string reader;
  // Member by member, which is what lets EXPECT_EQ compare whole vectors of rows.
  friend bool operator==(const Shown &, const Shown &) = default;
  // GoogleTest prints rows through this when a comparison fails, for example 3D2C1B0A|2|1.
  friend std::ostream &operator<<(std::ostream &os, const Shown &s) {
    return os << s.caption << '|' << s.count << '|' << s.reader;
  }
};

// Walks the list by index, so a comparison with the result checks the order of the rows as well as
// their content. The raw text is left out; tests that need it ask the row itself.
std::vector<Shown> Rows(const TagList &list) {
  std::vector<Shown> rows;
  for (std::size_t r = 0; r < list.size(); ++r) {
    const TagRow &row = list.row(r);
    rows.push_back({row.caption, std::to_string(row.count), std::to_string(row.readerId)});
  }
  return rows;
}

Shown S(const char *caption, const char *count, const char *reader) {
  return {caption, count, reader};
}

// Strictly less, so rows that tie give false both ways round, as a sort predicate must. The column
// is captured by value because the lambda outlives this call.
auto Ascending(int column) {
  return [column](const TagRow &a, const TagRow &b) { return CompareTagRows(a, b, column) < 0; };
}

// Six reads make four rows: reader 1 sends the upper-case text three times, and the other three
// reads each differ in reader or in letter case.
TEST(TagList, OneRowPerReaderAndUidWithItsReadCount) {
  TagList list;
  list.AddTagRead(1, "0A1B2C3D", 2);
  list.AddTagRead(2, "0A1B2C3D", 2);
  list.AddTagRead(1, "0A1B2C3D", 2);
  list.AddTagRead(-7, "0A1B2C3D", 2);
  // Letter case makes a different UID text, hence a different row.
  list.AddTagRead(1, "0a1b2c3d", 2);
  list.AddTagRead(1, "0A1B2C3D", 2);
  EXPECT_EQ(Rows(list), (std::vector<Shown>{S("0A1B2C3D", "3", "1"), S("0A1B2C3D", "1", "2"),
                                            S("0A1B2C3D", "1", "-7"), S("0a1b2c3d", "1", "1")}));
}

// Format 1 reverses the byte pairs. A text of odd length is paired from the left: ABC splits into
// AB and C, reversed CAB, which is 3243 in decimal under format 3. Format 4 keeps the order, so
// ABC gives 2748.
TEST(TagList, NewRowTakesTheFormatOfItsTimeAndReformatRewritesEveryCaption) {
  TagList list;
  list.AddTagRead(1, "0A1B2C3D", 1);
  list.AddTagRead(1, "0A1B2C3D", 1);
  list.AddTagRead(1, "ABC", 3);
  EXPECT_EQ(Rows(list), (std::vector<Shown>{S("3D2C1B0A", "2", "1"), S("0000003243", "1", "1")}));

  // Getting ABC back from a row that showed 0000003243 works only from the stored raw text, not
  // from the caption. Counts must survive each rewrite.
  list.Reformat(2);
  EXPECT_EQ(Rows(list), (std::vector<Shown>{S("0A1B2C3D", "2", "1"), S("ABC", "1", "1")}));
  list.Reformat(4);
  EXPECT_EQ(Rows(list), (std::vector<Shown>{S("0169552957", "2", "1"), S("0000002748", "1", "1")}));

  TagList empty;
  empty.Reformat(3);
  EXPECT_EQ(empty.size(), 0);
}

TEST(TagList, ReformatReadsTheRawTextWithoutSurroundingBlanks) {
  TagList list;
  // If the leading blank took part in the pairing, the pairs would start with blank-0 and A1, and
  // the reversed caption would come out wrong.
  list.AddTagRead(1, " 0A1B2C3D", 2);
  list.AddTagRead(1, "  ", 2);
  list.Reformat(1);
  // The blank text keeps its caption; the key still holds the blanks.
  EXPECT_EQ(Rows(list), (std::vector<Shown>{S("3D2C1B0A", "1", "1"), S("  ", "1", "1")}));
  // The key is the text exactly as read, so this read has to repeat the blank to reach row 0. The
  // format passed here differs from the first read's and plays no part in the lookup.
  list.AddTagRead(1, " 0A1B2C3D", 1);
  EXPECT_EQ(list.row(0).count, 2);
}

TEST(CompareTagRows, CaptionsIgnoreCaseOfLatinLettersOnly) {
  const auto row = [](const char *caption) { return TagRow{caption, 1, 1, {}}; };
  EXPECT_EQ(CompareTagRows(row("abcdef01"), row("ABCDEF01"), 0), 0);
  EXPECT_LT(CompareTagRows(row("AB"), row("ABC"), 0), 0);
  EXPECT_GT(CompareTagRows(row("ABC"), row("AB"), 0), 0);
  // Captions compare as text; the zero padding of decimal captions is what makes that agree with
  // numeric order.
  EXPECT_LT(CompareTagRows(row("0000000009"), row("0000000010"), 0), 0);
  // Upper-casing a-z puts them before '_' (0x5F) as upper-case letters are.
  EXPECT_LT(CompareTagRows(row("z"), row("_"), 0), 0);
  // These two bytes differ by 0x20 just as a and A do, so folding that cleared this bit in every
  // byte would wrongly make them equal.
  EXPECT_NE(CompareTagRows(row("\xE9"), row("\xC9"), 0), 0);
}

TEST(CompareTagRows, CountsAndReaderIdsCompareAsIntegers) {
  // As text, 9 would sort after 10; the count column has to compare the numbers.
  const TagRow nine{"A", 9, 100, {}};
  const TagRow ten{"B", 10, -2147483647 - 1, {}};
  EXPECT_LT(CompareTagRows(nine, ten, 1), 0);
  // Comparing by subtraction would need 100 + 2147483648, which does not fit in a 32-bit int.
  EXPECT_GT(CompareTagRows(nine, ten, 2), 0); // no overflow at the extremes
  EXPECT_EQ(CompareTagRows(nine, nine, 2), 0);
}

TEST(TagList, SortIsStableAndLaterReadsStillFindTheirRows) {
  TagList list;
  list.AddTagRead(2, "00000003", 2);
  list.AddTagRead(1, "00000001", 2);
  list.AddTagRead(2, "00000001", 2);
  list.AddTagRead(1, "00000002", 2);

  // Reader 2's rows went in as 00000003, then 00000001, and must stay in that order although their
  // captions would sort the other way.
  list.Sort(Ascending(2));
  EXPECT_EQ(Rows(list), (std::vector<Shown>{S("00000001", "1", "1"), S("00000002", "1", "1"),
                                            S("00000003", "1", "2"), S("00000001", "1", "2")}));

  // Repeat reads reach the rows where the sort put them; new ones go last.
  list.AddTagRead(2, "00000001", 2);
  list.AddTagRead(1, "00000002", 2);
  list.AddTagRead(3, "00000000", 2);
  EXPECT_EQ(Rows(list), (std::vector<Shown>{S("00000001", "1", "1"), S("00000002", "2", "1"),
                                            S("00000003", "1", "2"), S("00000001", "2", "2"),
                                            S("00000000", "1", "3")}));
}

TEST(TagList, SortTellsWhereEveryRowWent) {
  TagList list;
  for (const char *uid : {"00000003", "00000001", "00000002"})
    list.AddTagRead(1, uid, 2);
  // Element i is the new index of the row that was at i: 00000003 moved from 0 to 2, 00000001 from
  // 1 to 0, 00000002 from 2 to 1. The opposite mapping, new to old, would read 1, 2, 0.
  EXPECT_EQ(list.Sort(Ascending(0)), (std::vector<std::size_t>{2, 0, 1}));
  EXPECT_EQ(list.row(2).raw, "00000003");
}

TEST(TagList, ClearStartsOver) {
  TagList list;
  list.AddTagRead(1, "00000001", 1);
  list.AddTagRead(1, "00000001", 1);
  list.Clear();
  EXPECT_EQ(list.size(), 0);
  // A count of 1 shows that the lookup was emptied along with the rows; a leftover entry would
  // point at a row that is gone.
  list.AddTagRead(1, "00000001", 1);
  EXPECT_EQ(Rows(list), (std::vector<Shown>{S("01000000", "1", "1")}));
}

TEST(TagList, HundredThousandDistinctTagsKeepTheirOwnCounts) {
  TagList list;
  constexpr int kTags = 100000;
  const auto uid = [](int i) {
    // Eight hex digits and the terminating zero.
    char text[9];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(i));
    return std::string(text);
  };
  // The reader ID depends only on i, so the second pass repeats the same pairs and adds counts,
  // not rows.
  for (int pass = 0; pass < 2; ++pass)
    for (int i = 0; i < kTags; ++i)
      list.AddTagRead(i % 3, uid(i), 2);
  // One extra read for the last tag alone, 0001869F under reader 0, so its count of 3 stands apart
  // from the 2 of the first row.
  list.AddTagRead((kTags - 1) % 3, uid(kTags - 1), 2);
  ASSERT_EQ(list.size(), static_cast<std::size_t>(kTags));
  EXPECT_EQ(list.row(0).count, 2);
  EXPECT_EQ(list.row(kTags - 1).count, 3);
}

} // namespace
