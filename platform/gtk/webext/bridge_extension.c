/* The page bridge's half in the web process.
 *
 * Every document of every frame gets, in its default script world, a frozen
 * global object (its name comes from the UI process at start-up) whose
 * invoke(command, args) returns a promise. A call becomes one user message
 * to the web view: the command, the arguments as JSON text, the address of
 * the calling document and whether its frame is the main frame.
 *
 * The address is the calling document's own URL, read at the moment of the
 * call through the engine's Document.prototype.URL getter, which the bridge
 * takes (with Reflect.apply and the document object itself) when the
 * document's window object is set up, before any script of the page has
 * run; the page never supplies it and cannot swap the getter afterwards. So
 * a foreign iframe inside an own page reports its own address. The frame's
 * loader address (webkit_frame_get_uri) is not used: it moves on to a URL
 * the frame is only about to load, or one that became a download.
 *
 * Each invoke is also tied to the document it was made for: when the
 * frame's window object is cleared for a new document, the frame gets a new
 * token, and a function kept from an earlier document (a page may hold on
 * to another frame's bridge and navigate that frame elsewhere) no longer
 * matches and is refused.
 *
 * The UI process answers with (ok, text): ok with the value as JSON text, or
 * the error text, which rejects the promise as a plain string.
 */
#include <malloc.h>
#include <string.h>
#include <webkit2/webkit-web-extension.h>

#define INVOKE_MESSAGE "tovrel:invoke"
#define TOKEN_KEY "tovrel-document-token"

/* Run in a fresh window before the page's scripts: everything it takes is
 * still the engine's own. */
#define BRIDGE_FACTORY                                                              \
  "(function (post) {\n"                                                           \
  "  'use strict';\n"                                                              \
  "  const apply = Reflect.apply;\n"                                               \
  "  const urlOf = Object.getOwnPropertyDescriptor(Document.prototype, 'URL').get;\n" \
  "  const doc = document;\n"                                                      \
  "  return Object.freeze({\n"                                                     \
  "    invoke: function invoke(command, args) {\n"                                \
  "      return post(apply(urlOf, doc, []), command, args);\n"                      \
  "    },\n"                                                                        \
  "  });\n"                                                                         \
  "})"

static WebKitWebExtension *the_extension;
static char *bridge_name;
static guint64 last_token;

typedef struct {
  GWeakRef frame;
  guint64 page_id;
  guint64 token;
} Binding;

typedef struct {
  JSCValue *resolve;
  JSCValue *reject;
} Settle;

typedef struct {
  Binding *binding;
  GPtrArray *args;
} CallData;

static void binding_free(gpointer data) {
  Binding *binding = data;
  g_weak_ref_clear(&binding->frame);
  g_free(binding);
}

static void settle_free(Settle *settle) {
  g_clear_object(&settle->resolve);
  g_clear_object(&settle->reject);
  g_free(settle);
}

static void reject_with(Settle *settle, const char *text) {
  JSCValue *result = jsc_value_function_call(settle->reject, G_TYPE_STRING, text, G_TYPE_NONE);
  g_clear_object(&result);
}

/* At most this many calls wait for the UI process's answer at once; the rest
 * wait here, in order. A page that calls in a tight loop would otherwise put
 * every call in the UI process's queue at once, ahead of everything else
 * the web process sends it (painting, the inspector), and hold the window up
 * until the last is answered. */
#define MAX_IN_FLIGHT 64

typedef struct {
  guint64 page_id;
  WebKitUserMessage *message;
  Settle *settle;
} Outgoing;

static GQueue waiting = G_QUEUE_INIT;
static guint in_flight;
/* The longest the queue has been since it was last empty. */
static guint longest;

/* Once a burst of calls is answered, the allocator is left holding the
 * freed memory of its queue (a page's tight loop can queue a hundred
 * thousand calls); give it back to the system. */
#define BURST 1024

static void on_reply(GObject *source, GAsyncResult *result, gpointer data);

static void pump(void) {
  while (in_flight < MAX_IN_FLIGHT && !g_queue_is_empty(&waiting)) {
    Outgoing *next = g_queue_pop_head(&waiting);
    WebKitWebPage *page = webkit_web_extension_get_page(the_extension, next->page_id);
    if (page) {
      in_flight++;
      webkit_web_page_send_message_to_view(page, next->message, NULL, on_reply, next->settle);
    } else {
      reject_with(next->settle, "the calling page is gone");
      settle_free(next->settle);
    }
    g_object_unref(next->message);
    g_free(next);
  }
}

static void on_reply(GObject *source, GAsyncResult *result, gpointer data) {
  in_flight--;
  pump();
  if (in_flight == 0 && longest >= BURST) {
    longest = 0;
    malloc_trim(0);
  }
  Settle *settle = data;
  GError *error = NULL;
  WebKitUserMessage *reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  if (!reply) {
    reject_with(settle, error ? error->message : "the bridge got no answer");
    g_clear_error(&error);
    settle_free(settle);
    return;
  }
  GVariant *params = webkit_user_message_get_parameters(reply);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(bs)"))) {
    reject_with(settle, "the bridge got a malformed answer");
  } else {
    gboolean ok = FALSE;
    const char *text = NULL;
    g_variant_get(params, "(b&s)", &ok, &text);
    if (ok) {
      JSCContext *context = jsc_value_get_context(settle->resolve);
      JSCValue *value = jsc_value_new_from_json(context, text);
      if (!value) value = jsc_value_new_null(context);
      JSCValue *done = jsc_value_function_call(settle->resolve, JSC_TYPE_VALUE, value, G_TYPE_NONE);
      g_clear_object(&done);
      g_object_unref(value);
    } else {
      reject_with(settle, text);
    }
  }
  g_object_unref(reply);
  settle_free(settle);
}

/* Runs inside the promise's constructor. */
static void start_call(JSCValue *resolve, JSCValue *reject, gpointer data) {
  CallData *call = data;
  Settle *settle = g_new0(Settle, 1);
  settle->resolve = g_object_ref(resolve);
  settle->reject = g_object_ref(reject);

  WebKitFrame *frame = g_weak_ref_get(&call->binding->frame);
  guint64 *token = frame ? g_object_get_data(G_OBJECT(frame), TOKEN_KEY) : NULL;
  if (!frame || !token || *token != call->binding->token) {
    reject_with(settle, "the calling document is gone");
    settle_free(settle);
    g_clear_object(&frame);
    return;
  }
  WebKitWebPage *page = webkit_web_extension_get_page(the_extension, call->binding->page_id);
  if (!page) {
    reject_with(settle, "the calling page is gone");
    settle_free(settle);
    g_object_unref(frame);
    return;
  }

  /* (document URL, command, args), from the bridge's own wrapper. */
  JSCValue *address = call->args->len > 0 ? g_ptr_array_index(call->args, 0) : NULL;
  JSCValue *command = call->args->len > 1 ? g_ptr_array_index(call->args, 1) : NULL;
  JSCValue *args = call->args->len > 2 ? g_ptr_array_index(call->args, 2) : NULL;
  if (!address || !jsc_value_is_string(address)) {
    reject_with(settle, "the calling document has no address");
    settle_free(settle);
    g_object_unref(frame);
    return;
  }
  if (!command || !jsc_value_is_string(command)) {
    reject_with(settle, "the command name must be a string");
    settle_free(settle);
    g_object_unref(frame);
    return;
  }
  /* Names are compared whole: one with a NUL in it names no command. */
  GBytes *command_bytes = jsc_value_to_string_as_bytes(command);
  gsize command_size = 0;
  const char *command_data = g_bytes_get_data(command_bytes, &command_size);
  if (!command_data || memchr(command_data, 0, command_size)) {
    reject_with(settle, "the command name must not contain NUL");
    settle_free(settle);
    g_bytes_unref(command_bytes);
    g_object_unref(frame);
    return;
  }
  char *command_text = g_strndup(command_data, command_size);
  g_bytes_unref(command_bytes);
  char *args_json = NULL;
  if (!args || jsc_value_is_undefined(args)) {
    args_json = g_strdup("{}");
  } else {
    JSCContext *context = jsc_value_get_context(args);
    args_json = jsc_value_to_json(args, 0);
    if (jsc_context_get_exception(context)) jsc_context_clear_exception(context);
  }
  if (!args_json) {
    reject_with(settle, "the arguments cannot be written as JSON");
    settle_free(settle);
    g_free(command_text);
    g_object_unref(frame);
    return;
  }

  char *uri = jsc_value_to_string(address);
  WebKitUserMessage *message = webkit_user_message_new(
      INVOKE_MESSAGE, g_variant_new("(sssb)", command_text, args_json, uri, webkit_frame_is_main_frame(frame)));
  Outgoing *outgoing = g_new0(Outgoing, 1);
  outgoing->page_id = call->binding->page_id;
  outgoing->message = g_object_ref_sink(message);
  outgoing->settle = settle;
  g_queue_push_tail(&waiting, outgoing);
  if (waiting.length > longest) longest = waiting.length;
  pump();
  g_free(uri);
  g_free(command_text);
  g_free(args_json);
  g_object_unref(frame);
}

static JSCValue *invoke(GPtrArray *args, gpointer data) {
  CallData call = {data, args};
  JSCContext *context = jsc_context_get_current();
  return jsc_value_new_promise(context, start_call, &call);
}

static void on_window_object_cleared(WebKitScriptWorld *world, WebKitWebPage *page, WebKitFrame *frame,
                                     gpointer data) {
  (void)data;
  if (!bridge_name) return;
  guint64 *token = g_new(guint64, 1);
  *token = ++last_token;
  g_object_set_data_full(G_OBJECT(frame), TOKEN_KEY, token, g_free);

  Binding *binding = g_new0(Binding, 1);
  g_weak_ref_init(&binding->frame, frame);
  binding->page_id = webkit_web_page_get_id(page);
  binding->token = *token;

  JSCContext *context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue *post =
      jsc_value_new_function_variadic(context, "post", G_CALLBACK(invoke), binding, binding_free, JSC_TYPE_VALUE);
  JSCValue *factory = jsc_context_evaluate(context, BRIDGE_FACTORY, -1);
  JSCValue *bridge = factory && jsc_value_is_function(factory)
                         ? jsc_value_function_call(factory, JSC_TYPE_VALUE, post, G_TYPE_NONE)
                         : NULL;
  if (bridge && jsc_value_is_object(bridge)) {
    JSCValue *global = jsc_context_get_global_object(context);
    /* No flags: not writable, not enumerable, not configurable. */
    jsc_value_object_define_property_data(global, bridge_name, 0, bridge);
    g_object_unref(global);
  }
  if (jsc_context_get_exception(context)) {
    g_printerr("tovrel: the page bridge could not be set up: %s\n",
               jsc_exception_get_message(jsc_context_get_exception(context)));
    jsc_context_clear_exception(context);
  }
  g_clear_object(&bridge);
  g_clear_object(&factory);
  g_object_unref(post);
  g_object_unref(context);
}

G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension *extension,
                                                                    const GVariant *user_data) {
  the_extension = extension;
  GVariant *data = (GVariant *)user_data;
  if (data && g_variant_is_of_type(data, G_VARIANT_TYPE("(s)"))) {
    const char *name = NULL;
    g_variant_get(data, "(&s)", &name);
    if (name && *name) bridge_name = g_strdup(name);
  }
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), NULL);
}
