/*
 * Checks that the page's context menu offers only cut, copy, paste and select-all, and only where
 * there is something to edit: nothing on a plain page, copy and select-all over a selection, and
 * all four in an editable field whatever the selection.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/page_context_menu.hpp"

namespace lumora {
namespace {

// Collects only the labels, in menu order, so each expected menu compares as a plain list.
std::vector<std::string> labels(bool editable, bool selection) {
  std::vector<std::string> out;
  for (const auto& item : editing_menu_items(editable, selection)) out.emplace_back(item.label);
  return out;
}

// Only editing items, in Korean; nowhere a navigation item (back, forward, stop, reload).
TEST(PageContextMenu, OnlyEditingItemsWhereThereIsSomethingToEdit) {
  using V = std::vector<std::string>;
  EXPECT_EQ(labels(false, false), V{});
  EXPECT_EQ(labels(false, true), (V{"복사", "모두 선택"}));
  EXPECT_EQ(labels(true, false), (V{"잘라내기", "복사", "붙여넣기", "모두 선택"}));
  EXPECT_EQ(labels(true, true), (V{"잘라내기", "복사", "붙여넣기", "모두 선택"}));
  for (bool editable : {false, true}) {
    for (bool selection : {false, true}) {
      for (const auto& item : editing_menu_items(editable, selection)) {
        EXPECT_TRUE(item.action == WEBKIT_CONTEXT_MENU_ACTION_CUT ||
                    item.action == WEBKIT_CONTEXT_MENU_ACTION_COPY ||
                    item.action == WEBKIT_CONTEXT_MENU_ACTION_PASTE ||
                    item.action == WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL);
      }
    }
  }
}

}  // namespace
}  // namespace lumora
