// The application's menu bar as a tree the program builds once; the backend
// turns it into the toolkit's menus. Only a text item's title and enabled
// state change later, always on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/result.h"

namespace shell {

class AppCore;

enum class PredefinedRole {
  Separator, About, Services, Hide, HideOthers, ShowAll, Quit, CloseWindow,
  Undo, Redo, Cut, Copy, Paste, SelectAll, Fullscreen, Minimize, Maximize,
};

struct AboutMetadata {
  std::optional<std::string> name, version, copyright, website;
};

enum class MenuKind { Text, Check, Icon, Predefined, Submenu };

class MenuEntry;
using MenuEntryPtr = std::shared_ptr<MenuEntry>;

class MenuEntry : public std::enable_shared_from_this<MenuEntry> {
 public:
  MenuKind kind() const { return kind_; }
  const std::string& id() const { return id_; }
  std::string title() const;
  bool enabled() const;
  const std::optional<std::string>& accelerator() const { return accelerator_; }
  PredefinedRole role() const { return role_; }
  const std::optional<AboutMetadata>& about() const { return about_; }
  // The entries of a submenu, in order (a copy taken under the lock).
  std::vector<MenuEntryPtr> items() const;

  // Text items: each change is made on the main thread; a caller on another
  // thread waits until it has been made.
  Status set_text(std::string title);
  Status set_enabled(bool enabled);

  // Called by the backend to learn of changes (on the main thread).
  void set_observer(std::function<void(const MenuEntry&)> observer);

 private:
  friend class Menus;
  MenuKind kind_ = MenuKind::Text;
  std::string id_;
  std::string title_;
  bool enabled_ = true;
  std::optional<std::string> accelerator_;
  PredefinedRole role_ = PredefinedRole::Separator;
  std::optional<AboutMetadata> about_;
  std::vector<MenuEntryPtr> items_;
  std::function<void(const MenuEntry&)> observer_;
  std::weak_ptr<AppCore> core_;
  mutable std::mutex mutex_;
};

class MenuBar {
 public:
  Status append(MenuEntryPtr submenu);
  std::vector<MenuEntryPtr> items() const;
  // A top-level entry by id.
  MenuEntryPtr get(std::string_view id) const;

 private:
  mutable std::mutex mutex_;
  std::vector<MenuEntryPtr> items_;
};

// Makes entries; handed to the menu builder (AppHandle::menus()).
class Menus {
 public:
  explicit Menus(std::weak_ptr<AppCore> core) : core_(std::move(core)) {}
  Result<std::shared_ptr<MenuBar>> bar();
  // Accelerators in the shell's syntax: "CmdOrCtrl+Shift+L", "CmdOrCtrl+=".
  Result<MenuEntryPtr> text(std::string id, std::string title, bool enabled,
                            std::optional<std::string> accelerator);
  Result<MenuEntryPtr> predefined(PredefinedRole role, std::optional<AboutMetadata> about = std::nullopt);
  // A submenu with the given id (or a generated one) and entries.
  Result<MenuEntryPtr> submenu(std::optional<std::string> id, std::string title,
                               std::vector<MenuEntryPtr> items);

 private:
  std::weak_ptr<AppCore> core_;
  int next_generated_id_ = 0;
};

}  // namespace shell
