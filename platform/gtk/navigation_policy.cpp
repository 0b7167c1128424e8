// The navigation policy hook: every navigation, main frame or sub-frame, is
// put to the window's navigation handler; new windows are asked of its
// new-window handler and never opened; what the engine cannot show is
// downloaded.
#include "gtk/backend.h"

namespace gtk_backend {

gboolean GtkWindowBackend::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                            WebKitPolicyDecisionType type, gpointer self) {
  auto* w = static_cast<GtkWindowBackend*>(self);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      // Main frame and sub-frames alike: a refused frame simply does not
      // load, the page around it stays.
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      auto parsed = url::Url::parse(uri ? uri : "");
      bool load = parsed && (!w->config_.on_navigation ||
                             w->config_.on_navigation(*parsed) == shell::NavigationAnswer::Load);
      if (load)
        webkit_policy_decision_use(decision);
      else
        webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      w->new_window_request(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
      // No window of its own is ever opened.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
        webkit_policy_decision_download(decision);
        return TRUE;
      }
      return FALSE;  // shown, or an attachment WebKit downloads itself
    }
    default: return FALSE;
  }
}

GtkWidget* GtkWindowBackend::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
  static_cast<GtkWindowBackend*>(self)->new_window_request(
      webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  // No web view: the page's window.open gives null.
  return nullptr;
}

void GtkWindowBackend::new_window_request(const char* uri) {
  if (!config_.on_new_window) return;
  auto parsed = url::Url::parse(uri ? uri : "");
  if (!parsed) return;
  (void)config_.on_new_window(*parsed, shell::NewWindowFeatures{});
}
}  // namespace gtk_backend
