#include "shell/menu.h"

#include "shell/app_core.h"

namespace shell {

std::string MenuEntry::title() const {
  std::lock_guard lock(mutex_);
  return title_;
}
bool MenuEntry::enabled() const {
  std::lock_guard lock(mutex_);
  return enabled_;
}
std::vector<MenuEntryPtr> MenuEntry::items() const {
  std::lock_guard lock(mutex_);
  return items_;
}
void MenuEntry::set_observer(std::function<void(const MenuEntry&)> observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

namespace {

// Applies a change on the main thread and tells the backend; a caller on
// another thread waits until it has been made.
Status change_on_main(MenuEntry& entry, std::weak_ptr<AppCore> weak, std::function<void()> apply) {
  auto core = weak.lock();
  if (!core) {
    apply();
    return {};
  }
  AppHandle app(core);
  if (!app.run_on_main_sync(apply)) return make_error("the event loop is not running");
  (void)entry;
  return {};
}

}  // namespace

Status MenuEntry::set_text(std::string title) {
  if (kind_ != MenuKind::Text && kind_ != MenuKind::Check && kind_ != MenuKind::Icon && kind_ != MenuKind::Submenu)
    return make_error("this menu entry has no title of its own");
  auto self = shared_from_this();
  return change_on_main(*this, core_, [self, title = std::move(title)] {
    std::function<void(const MenuEntry&)> observer;
    {
      std::lock_guard lock(self->mutex_);
      self->title_ = title;
      observer = self->observer_;
    }
    if (observer) observer(*self);
  });
}

Status MenuEntry::set_enabled(bool enabled) {
  if (kind_ == MenuKind::Predefined) return make_error("a predefined menu entry cannot be switched");
  auto self = shared_from_this();
  return change_on_main(*this, core_, [self, enabled] {
    std::function<void(const MenuEntry&)> observer;
    {
      std::lock_guard lock(self->mutex_);
      self->enabled_ = enabled;
      observer = self->observer_;
    }
    if (observer) observer(*self);
  });
}

Status MenuBar::append(MenuEntryPtr submenu) {
  if (!submenu || submenu->kind() != MenuKind::Submenu) return make_error("only submenus go on the menu bar");
  std::lock_guard lock(mutex_);
  items_.push_back(std::move(submenu));
  return {};
}
std::vector<MenuEntryPtr> MenuBar::items() const {
  std::lock_guard lock(mutex_);
  return items_;
}
MenuEntryPtr MenuBar::get(std::string_view id) const {
  std::lock_guard lock(mutex_);
  for (auto& e : items_)
    if (e->id() == id) return e;
  return nullptr;
}

Result<std::shared_ptr<MenuBar>> Menus::bar() { return std::make_shared<MenuBar>(); }

Result<MenuEntryPtr> Menus::text(std::string id, std::string title, bool enabled,
                                 std::optional<std::string> accelerator) {
  auto e = std::make_shared<MenuEntry>();
  e->kind_ = MenuKind::Text;
  e->id_ = std::move(id);
  e->title_ = std::move(title);
  e->enabled_ = enabled;
  e->accelerator_ = std::move(accelerator);
  e->core_ = core_;
  return e;
}

Result<MenuEntryPtr> Menus::predefined(PredefinedRole role, std::optional<AboutMetadata> about) {
  auto e = std::make_shared<MenuEntry>();
  e->kind_ = MenuKind::Predefined;
  e->id_ = "predefined-" + std::to_string(next_generated_id_++);
  e->role_ = role;
  e->about_ = std::move(about);
  e->core_ = core_;
  return e;
}

Result<MenuEntryPtr> Menus::submenu(std::optional<std::string> id, std::string title,
                                    std::vector<MenuEntryPtr> items) {
  auto e = std::make_shared<MenuEntry>();
  e->kind_ = MenuKind::Submenu;
  e->id_ = id ? std::move(*id) : "submenu-" + std::to_string(next_generated_id_++);
  e->title_ = std::move(title);
  e->items_ = std::move(items);
  e->core_ = core_;
  return e;
}

}  // namespace shell
