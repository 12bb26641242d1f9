// Tagscope's menu items name the library's UID formats; an item the menu
// does not have shows the text as read.
#include "UidText.h"

#include <gtest/gtest.h>

namespace {

using tagscope::FormatUID;

TEST(FormatUID, MenuItemsAreTheLibrarysFormats) {
  EXPECT_EQ(FormatUID("0A1B2C3D", tagscope::kHexForward), "3D2C1B0A");
  EXPECT_EQ(FormatUID("0A1B2C3D", tagscope::kHexReverse), "0A1B2C3D");
  EXPECT_EQ(FormatUID("0A1B2C3D", tagscope::kDecForward), "1026300682");
  EXPECT_EQ(FormatUID("0A1B2C3D", tagscope::kDecReverse), "0169552957");
}

TEST(FormatUID, UnknownFormatShowsTheRawText) {
  for (const int f : {0, 5, -1})
    EXPECT_EQ(FormatUID("0A1B2C3D", f), "0A1B2C3D");
}

} // namespace
