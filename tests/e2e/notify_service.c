/* A desktop notification service for the end-to-end tests: it owns
 * org.freedesktop.Notifications on the test's session bus, answers Notify
 * with a fresh id, and appends every notice it takes to the file named by its
 * first argument, one line each:
 *
 *   <id> TAB <application name> TAB <summary> TAB <body>
 *
 * Given a second file, it also appends there the count of every launcher
 * badge the bus carries (the com.canonical.Unity.LauncherEntry Update
 * signal), one line each: <count> SPACE <count-visible 0 or 1>. It reads them
 * faster than dbus-monitor can print them.
 *
 * Once it owns the name it writes "ready" to standard output. It ends when
 * the bus goes away or on SIGTERM. Python has no D-Bus binding on this
 * machine; this stands in for the service a desktop would run. */
#include <gio/gio.h>
#include <glib-unix.h>
#include <stdio.h>

static const char introspection[] =
    "<node><interface name='org.freedesktop.Notifications'>"
    " <method name='Notify'>"
    "  <arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>"
    "  <arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>"
    "  <arg type='a{sv}' direction='in'/><arg type='i' direction='in'/><arg type='u' direction='out'/>"
    " </method>"
    " <method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    " <method name='GetServerInformation'>"
    "  <arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "  <arg type='s' direction='out'/><arg type='s' direction='out'/>"
    " </method>"
    " <method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "</interface></node>";

static FILE *record;
static FILE *badges;
static guint32 last_id;
static GMainLoop *loop;

/* Tabs and line ends in a text would break the record's lines. */
static void put_field(const char *text) {
  for (const char *p = text; *p; ++p) fputc(*p == '\t' || *p == '\n' ? ' ' : *p, record);
}

static void on_call(GDBusConnection *connection, const char *sender, const char *path, const char *interface,
                    const char *method, GVariant *parameters, GDBusMethodInvocation *invocation, gpointer data) {
  (void)connection, (void)sender, (void)path, (void)interface, (void)data;
  if (g_strcmp0(method, "Notify") == 0) {
    const char *app = NULL, *icon = NULL, *summary = NULL, *body = NULL;
    guint32 replaces = 0;
    g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, NULL, NULL, NULL);
    guint32 id = ++last_id;
    fprintf(record, "%u\t", id);
    put_field(app);
    fputc('\t', record);
    put_field(summary);
    fputc('\t', record);
    put_field(body);
    fputc('\n', record);
    fflush(record);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
  } else if (g_strcmp0(method, "GetCapabilities") == 0) {
    const char *none[] = {"body", NULL};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", none));
  } else if (g_strcmp0(method, "GetServerInformation") == 0) {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "test", "tovrel", "1", "1.2"));
  } else {
    g_dbus_method_invocation_return_value(invocation, NULL);
  }
}

static void on_badge(GDBusConnection *connection, const char *sender, const char *path, const char *interface,
                     const char *signal, GVariant *parameters, gpointer data) {
  (void)connection, (void)sender, (void)path, (void)interface, (void)signal, (void)data;
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv})"))) return;
  GVariant *properties = g_variant_get_child_value(parameters, 1);
  gint64 count = -1;
  gboolean visible = FALSE;
  g_variant_lookup(properties, "count", "x", &count);
  g_variant_lookup(properties, "count-visible", "b", &visible);
  g_variant_unref(properties);
  fprintf(badges, "%" G_GINT64_FORMAT " %d\n", count, visible ? 1 : 0);
  fflush(badges);
}

static void on_name(GDBusConnection *connection, const char *name, gpointer data) {
  (void)connection, (void)name, (void)data;
  printf("ready\n");
  fflush(stdout);
}

static void on_lost(GDBusConnection *connection, const char *name, gpointer data) {
  (void)connection, (void)name, (void)data;
  g_main_loop_quit(loop);
}

static gboolean on_term(gpointer data) {
  (void)data;
  g_main_loop_quit(loop);
  return G_SOURCE_REMOVE;
}

int main(int argc, char **argv) {
  if (argc != 2 && argc != 3) {
    fprintf(stderr, "usage: %s RECORD-FILE [BADGES-FILE]\n", argv[0]);
    return 2;
  }
  if (argc == 3 && !(badges = fopen(argv[2], "a"))) {
    perror(argv[2]);
    return 1;
  }
  record = fopen(argv[1], "a");
  if (!record) {
    perror(argv[1]);
    return 1;
  }
  GError *error = NULL;
  GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, &error);
  if (!bus) {
    fprintf(stderr, "no session bus: %s\n", error->message);
    return 1;
  }
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  GDBusNodeInfo *node = g_dbus_node_info_new_for_xml(introspection, &error);
  if (!node) {
    fprintf(stderr, "bad interface: %s\n", error->message);
    return 1;
  }
  static const GDBusInterfaceVTable vtable = {on_call, NULL, NULL, {0}};
  if (!g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", node->interfaces[0], &vtable, NULL,
                                         NULL, &error)) {
    fprintf(stderr, "cannot register: %s\n", error->message);
    return 1;
  }
  if (badges)
    g_dbus_connection_signal_subscribe(bus, NULL, "com.canonical.Unity.LauncherEntry", "Update", NULL, NULL,
                                       G_DBUS_SIGNAL_FLAGS_NONE, on_badge, NULL, NULL);
  loop = g_main_loop_new(NULL, FALSE);
  g_unix_signal_add(SIGTERM, on_term, NULL);
  g_bus_own_name_on_connection(bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, on_name,
                               on_lost, NULL, NULL);
  g_main_loop_run(loop);
  fclose(record);
  return 0;
}
