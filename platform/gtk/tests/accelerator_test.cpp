#include "gtk/accelerator.h"

#include <gtest/gtest.h>

namespace gtk_backend {
namespace {

struct Case {
  const char* text;
  guint key;
  GdkModifierType modifiers;
};

TEST(Accelerator, MenuShortcutsMapToControl) {
  const auto ctrl = GDK_CONTROL_MASK;
  const auto ctrl_shift = GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  const std::vector<Case> cases = {
      {"CmdOrCtrl+Shift+L", GDK_KEY_l, ctrl_shift},
      {"CmdOrCtrl+Shift+H", GDK_KEY_h, ctrl_shift},
      {"CmdOrCtrl+R", GDK_KEY_r, ctrl},
      {"CmdOrCtrl+[", GDK_KEY_bracketleft, ctrl},
      {"CmdOrCtrl+]", GDK_KEY_bracketright, ctrl},
      {"CmdOrCtrl+0", GDK_KEY_0, ctrl},
      {"CmdOrCtrl+=", GDK_KEY_equal, ctrl},
      {"CmdOrCtrl+-", GDK_KEY_minus, ctrl},
      {"CmdOrCtrl++", GDK_KEY_plus, ctrl},
      {"cmdorctrl+shift+l", GDK_KEY_l, ctrl_shift},
      {"Ctrl+Q", GDK_KEY_q, ctrl},
      {"Alt+F4", GDK_KEY_F4, GDK_MOD1_MASK},
      {"F11", GDK_KEY_F11, GdkModifierType(0)},
      {"Shift+PageDown", GDK_KEY_Page_Down, GDK_SHIFT_MASK},
  };
  for (const auto& c : cases) {
    auto acc = parse_accelerator(c.text);
    ASSERT_TRUE(acc) << c.text;
    EXPECT_EQ(acc->key, c.key) << c.text;
    EXPECT_EQ(acc->modifiers, c.modifiers) << c.text;
  }
}

TEST(Accelerator, RefusesWhatIsNoShortcut) {
  for (const char* text : {"", "CmdOrCtrl+", "Hyper+L", "CmdOrCtrl+LL", "CmdOrCtrl+F25", "F0", "+"}) {
    // "+" alone is the plus key, not an error.
    if (std::string(text) == "+") {
      EXPECT_TRUE(parse_accelerator(text)) << text;
      continue;
    }
    EXPECT_FALSE(parse_accelerator(text)) << text;
  }
}

}  // namespace
}  // namespace gtk_backend
