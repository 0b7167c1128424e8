#include "gtk/page_scripts.h"

#include "shell/bridge.h"

namespace gtk_backend {

namespace {

// __BRIDGE__ is replaced by the bridge's global name.
constexpr const char* kDragRegion = R"JS((function () {
  'use strict';
  const bridgeName = '__BRIDGE__';
  function call(command) {
    const bridge = window[bridgeName];
    if (!bridge || typeof bridge.invoke !== 'function') return;
    bridge.invoke(command, {}).catch(function () {});
  }
  function isRegion(target) {
    // The marked element itself, not its children.
    return target instanceof Element && target.hasAttribute('data-drag-region') &&
      target.getAttribute('data-drag-region') !== 'false';
  }
  window.addEventListener('mousedown', function (event) {
    if (event.button !== 0 || !isRegion(event.target)) return;
    if (event.detail === 2) {
      call('plugin:window|internal_toggle_maximize');
    } else if (event.detail === 1) {
      // No text selection starts on the bar.
      event.preventDefault();
      call('plugin:window|start_dragging');
    }
  }, true);
})();
)JS";

}  // namespace

std::string drag_region_script() {
  std::string script = kDragRegion;
  const std::string placeholder = "__BRIDGE__";
  script.replace(script.find(placeholder), placeholder.size(), shell::kBridgeGlobal);
  return script;
}

}  // namespace gtk_backend
