#include "gtk/accelerator.h"

#include <cctype>
#include <string>
#include <vector>

namespace gtk_backend {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::optional<GdkModifierType> modifier(std::string_view name) {
  std::string n = lower(name);
  if (n == "cmdorctrl" || n == "commandorcontrol" || n == "ctrl" || n == "control") return GDK_CONTROL_MASK;
  if (n == "cmd" || n == "command" || n == "super" || n == "meta") return GDK_SUPER_MASK;
  if (n == "shift") return GDK_SHIFT_MASK;
  if (n == "alt" || n == "option") return GDK_MOD1_MASK;
  return std::nullopt;
}

std::optional<guint> key(std::string_view name) {
  if (name.size() == 1) {
    unsigned char c = static_cast<unsigned char>(name[0]);
    if (std::isalpha(c)) return gdk_keyval_to_lower(gdk_unicode_to_keyval(c));
    if (std::isdigit(c)) return GDK_KEY_0 + (c - '0');
    switch (c) {
      case '=': return GDK_KEY_equal;
      case '-': return GDK_KEY_minus;
      case '+': return GDK_KEY_plus;
      case '[': return GDK_KEY_bracketleft;
      case ']': return GDK_KEY_bracketright;
      case ',': return GDK_KEY_comma;
      case '.': return GDK_KEY_period;
      case '/': return GDK_KEY_slash;
      case '\\': return GDK_KEY_backslash;
      case ';': return GDK_KEY_semicolon;
      case '\'': return GDK_KEY_apostrophe;
      case '`': return GDK_KEY_grave;
      default: return std::nullopt;
    }
  }
  std::string n = lower(name);
  if (n.size() >= 2 && n[0] == 'f' && n.find_first_not_of("0123456789", 1) == std::string::npos) {
    int number = std::stoi(n.substr(1));
    if (number >= 1 && number <= 24) return GDK_KEY_F1 + (number - 1);
    return std::nullopt;
  }
  static const std::vector<std::pair<const char*, guint>> named = {
      {"plus", GDK_KEY_plus},         {"minus", GDK_KEY_minus},      {"equal", GDK_KEY_equal},
      {"space", GDK_KEY_space},       {"tab", GDK_KEY_Tab},          {"enter", GDK_KEY_Return},
      {"return", GDK_KEY_Return},     {"escape", GDK_KEY_Escape},    {"esc", GDK_KEY_Escape},
      {"backspace", GDK_KEY_BackSpace}, {"delete", GDK_KEY_Delete},  {"insert", GDK_KEY_Insert},
      {"home", GDK_KEY_Home},         {"end", GDK_KEY_End},          {"pageup", GDK_KEY_Page_Up},
      {"pagedown", GDK_KEY_Page_Down}, {"up", GDK_KEY_Up},           {"down", GDK_KEY_Down},
      {"left", GDK_KEY_Left},         {"right", GDK_KEY_Right},      {"arrowup", GDK_KEY_Up},
      {"arrowdown", GDK_KEY_Down},    {"arrowleft", GDK_KEY_Left},   {"arrowright", GDK_KEY_Right},
  };
  for (const auto& [text, value] : named)
    if (n == text) return value;
  return std::nullopt;
}

}  // namespace

std::optional<Accelerator> parse_accelerator(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t plus = text.find('+', start);
    // A "+" right at the end is the key itself ("CmdOrCtrl++").
    if (plus == text.size() - 1 && plus == start) {
      parts.push_back(text.substr(start));
      break;
    }
    if (plus == std::string_view::npos) {
      parts.push_back(text.substr(start));
      break;
    }
    parts.push_back(text.substr(start, plus - start));
    start = plus + 1;
  }
  if (parts.empty()) return std::nullopt;
  Accelerator acc;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    auto m = modifier(parts[i]);
    if (!m) return std::nullopt;
    acc.modifiers = GdkModifierType(acc.modifiers | *m);
  }
  auto k = key(parts.back());
  if (!k) return std::nullopt;
  acc.key = *k;
  return acc;
}

}  // namespace gtk_backend
