// The layout table both faces build the window from, and the text
// conversions between the reader's bytes and the window's UTF-16.
#include "FormLayout.h"
#include "WideText.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using tagscope::ControlEntry;
using tagscope::ControlId;
using tagscope::ControlKind;
using tagscope::Controls;
using tagscope::FindControl;

// Each control's box, and whether its parent is a control that holds others.
bool HoldsControls(ControlKind k) {
  return k == ControlKind::Panel || k == ControlKind::GroupBox || k == ControlKind::Page ||
         k == ControlKind::PageControl;
}

TEST(FormLayout, IdsAndNamesAreUniqueAndParentsComeFirst) {
  std::set<int> ids;
  std::set<std::string_view> names;
  for (const ControlEntry &c : Controls()) {
    // Dialog-control IDs of the Win32 face: clear of IDOK and the like.
    EXPECT_GE(static_cast<int>(c.id), 1000) << c.name;
    EXPECT_TRUE(ids.insert(static_cast<int>(c.id)).second) << c.name;
    EXPECT_TRUE(names.insert(c.name).second) << c.name;
    EXPECT_EQ(FindControl(c.id), &c) << c.name;
    if (c.parent != ControlId::None) {
      const ControlEntry *parent = FindControl(c.parent);
      ASSERT_NE(parent, nullptr) << c.name;
      EXPECT_LT(parent, &c) << c.name << " comes before its parent";
    }
  }
  EXPECT_EQ(FindControl(ControlId::None), nullptr);
  EXPECT_EQ(FindControl(static_cast<ControlId>(999)), nullptr);
}

// A control that sticks out of its parent is cut off on screen.
TEST(FormLayout, EveryControlFitsInsideItsParent) {
  for (const ControlEntry &c : Controls()) {
    if (c.kind == ControlKind::Page || c.kind == ControlKind::Menu ||
        c.kind == ControlKind::MenuItem)
      continue;
    int width = tagscope::kClientWidth;
    int height = tagscope::kClientHeight;
    if (c.parent != ControlId::None) {
      const ControlEntry *parent = FindControl(c.parent);
      ASSERT_TRUE(HoldsControls(parent->kind) || parent->kind == ControlKind::ListView) << c.name;
      // A page is its page control less the tabs; the tabs take less than 28
      // pixels in any style.
      if (parent->kind == ControlKind::Page) parent = FindControl(parent->parent);
      width = parent->width;
      height = parent->kind == ControlKind::PageControl ? parent->height - 28 : parent->height;
    }
    EXPECT_GE(c.left, 0) << c.name;
    EXPECT_GE(c.top, 0) << c.name;
    EXPECT_LE(c.left + c.width, width) << c.name;
    EXPECT_LE(c.top + c.height, height) << c.name;
  }
}

TEST(FormLayout, MenuItemsAreTheFourFormatsWithTheFirstMarked) {
  const struct {
    ControlId id;
    std::u16string_view caption;
    int tag;
    bool marked;
  } items[] = {{ControlId::HEX1, u"HEX正序", 1, true},
               {ControlId::HEX2, u"HEX倒序", 2, false},
               {ControlId::DEC1, u"DEC正序", 3, false},
               {ControlId::DEC2, u"DEC倒序", 4, false}};
  for (const auto &i : items) {
    const ControlEntry *entry = FindControl(i.id);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->kind, ControlKind::MenuItem);
    EXPECT_EQ(entry->parent, ControlId::PopupMenu1);
    EXPECT_EQ(entry->text, i.caption);
    EXPECT_EQ(entry->tag, i.tag);
    EXPECT_EQ((entry->flags & tagscope::kChecked) != 0, i.marked);
  }
}

TEST(WideText, BytesAreOneCharacterEachBothWays) {
  const std::string bytes("\x00\x7F\x80\xE9\xFF", 5);
  const std::u16string wide = tagscope::Widen(bytes);
  EXPECT_EQ(wide, (std::u16string{0, 0x7F, 0x80, 0xE9, 0xFF}));
  EXPECT_EQ(tagscope::Narrow(wide), bytes);
  EXPECT_EQ(tagscope::Narrow(u"A寻B"), "A?B");
}

TEST(WideText, Utf8DecodesAndMarksWhatIsMalformed) {
  const struct {
    std::string utf8;
    std::u16string wide;
  } cases[] = {
      {"/dev/ttyUSB0", u"/dev/ttyUSB0"},
      {"\xE5\xAF\xBB\xE5\x8D\xA1", u"寻卡"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"}, // beyond 16 bits: a surrogate pair
      {"a\xC3", u"a\uFFFD"},               // cut short
      {"\xC0\xAF", u"\uFFFD\uFFFD"},       // overlong
      {"\xED\xA0\x80", u"\uFFFD"},         // a surrogate written out
      {"\x80x", u"\uFFFDx"},               // a stray continuation byte
  };
  for (const auto &c : cases)
    EXPECT_EQ(tagscope::FromUtf8(c.utf8), c.wide) << c.utf8;
}

TEST(WideText, DecimalKeepsTheSign) {
  EXPECT_EQ(tagscope::Decimal(0), u"0");
  EXPECT_EQ(tagscope::Decimal(-2147483648LL), u"-2147483648");
  EXPECT_EQ(tagscope::Decimal(4294967295LL), u"4294967295");
}

} // namespace
