#!/usr/bin/env bash
# The GTK backend in a real window under Xvfb, driven with xdotool: the local
# page renders, the page bridge reports each frame's own address, the window
# commands, menu shortcuts, close requests, new-window and navigation
# policies, downloads and the page dialogs. Stops by itself.
#
#   smoke.sh DEMO_EXECUTABLE
set -euo pipefail

demo=$1
here=$(cd "$(dirname "$0")" && pwd)

if [ -z "${SMOKE_INSIDE_X:-}" ]; then
  export SMOKE_INSIDE_X=1
  # -noreset: the demo starts several times, and a server that resets when
  # its last client leaves refuses whoever connects meanwhile.
  exec timeout 150 xvfb-run -a -s "-screen 0 1280x900x24 -nolisten tcp -noreset" "$0" "$@"
fi

work=$(mktemp -d)
server_pid=
demo_pid=
bus_pid=
monitor_pid=
cleanup() {
  local pid
  for pid in "$demo_pid" "$monitor_pid" "$bus_pid" "$server_pid"; do
    [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  if [ -n "${SMOKE_KEEP:-}" ]; then echo "smoke: kept $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  echo "---- demo output" >&2
  cat "$work"/out*.log >&2 || true
  exit 1
}

# A private home: WebKit and Mesa write caches there.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
export XDG_CACHE_HOME=$work/home/.cache XDG_STATE_HOME=$work/home/.local/state
export NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory
export XDG_RUNTIME_DIR=$work/run
unset DBUS_SESSION_BUS_ADDRESS
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# A loopback server for the foreign frame and the download.
mkdir -p "$work/site"
cp "$here/smoke_frame.html" "$work/site/frame.html"
head -c 3000 /dev/urandom >"$work/site/file.bin"
python3 - "$work/site" "$work/port" >"$work/server.log" 2>&1 <<'EOF' &
import functools, http.server, sys, time
class Handler(http.server.SimpleHTTPRequestHandler):
    def do_GET(self):
        if self.path == "/attachment":
            # A page WebKit could show, sent as an attachment.
            body = b"<p>an attachment</p>"
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Disposition", 'attachment; filename="notes.html"')
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        if self.path == "/slow":
            # A navigation that stays pending for a while, then leaves the
            # page where it was.
            time.sleep(3)
            self.send_response(204)
            self.end_headers()
            return
        super().do_GET()
handler = functools.partial(Handler, directory=sys.argv[1])
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
with open(sys.argv[2], "w") as f:
    f.write(str(server.server_address[1]))
server.serve_forever()
EOF
server_pid=$!
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || fail "the test server did not start"
port=$(cat "$work/port")
origin="http://127.0.0.1:$port"

# wait_for LOG PATTERN [SECONDS]: until a line matches (grep -E).
wait_for() {
  local log=$1 pattern=$2 seconds=${3:-15} i
  for i in $(seq $((seconds * 10))); do
    grep -qE -- "$pattern" "$log" && return 0
    sleep 0.1
  done
  fail "no line matching: $pattern"
}
count() { grep -cE -- "$2" "$1" || true; }
# wait_count LOG PATTERN N: until N lines match.
wait_count() {
  local i
  for i in $(seq 150); do
    [ "$(count "$1" "$2")" -ge "$3" ] && return 0
    sleep 0.1
  done
  fail "fewer than $3 lines matching: $2"
}

start_demo() {
  local log=$1; shift
  "$demo" --seconds 60 "$@" >"$log" 2>"$log.err" &
  demo_pid=$!
  wait_for "$log" '^demo: window open'
}

window_id() {
  # The first window titled "Tovrel" is the main window.
  xdotool search --sync --onlyvisible --name '^Tovrel$' | head -n 1
}

# ---- 1: page, bridge, origins, policies, keys, close ----
out=$work/out1.log
start_demo "$out" --frame "$origin/frame.html" --download "$origin/file.bin"
wait_for "$out" '^report frame-said .*"k":"local-only-error"'
wait_for "$out" '^report kept'

grep -qF 'report bridge {"type":"object","frozen":true,"writable":false,"configurable":false,"enumerable":false}' "$out" \
  || fail "the bridge is not a frozen, fixed global"
grep -qF 'report init {"main":"main frame only"}' "$out" || fail "the main frame's script did not run"
grep -qF 'report frame-said {"from":"'"$origin"'","data":{"k":"init","v":null}}' "$out" \
  || fail "the main frame's script ran in the iframe"
grep -qE '^command demo_echo from local shell://localhost/index.html' "$out" || fail "the local page is not local"
grep -qF "command demo_echo from remote $origin/frame.html args {\"from\":\"frame\"}" "$out" \
  || fail "the foreign frame did not report its own address"
grep -qF '"k":"local-only-error","v":"Command demo_local_only not allowed by ACL"' "$out" \
  || fail "the foreign frame was let through"
grep -qF 'report kept-error "the calling document is gone"' "$out" || fail "a kept function borrowed a new document"
grep -qF 'report fresh {"args":{"fresh":true},"origin":"local shell://localhost/blank.html"}' "$out" \
  || fail "the new document's bridge does not work"
grep -qF 'report unknown-error "Command demo_unknown not allowed by ACL"' "$out" || fail "an ungranted command ran"
grep -qF 'report bad-name-error "the command name must be a string"' "$out" || fail "a non-text command name passed"
grep -qF 'report nul-name-error "the command name must not contain NUL"' "$out" || fail "a name with NUL was cut short"
grep -qF 'report maximize null' "$out" || fail "the window plugin did not answer"
wait_for "$out" '^navigation https://refused.invalid/frame refused$'
wait_for "$out" '^report after-refused-frame "shell://localhost/index.html'
grep -q '^navigation https://refused.invalid/frame loads' "$out" && fail "the refused frame loaded"
grep -qF 'report badge-error "no session bus for the launcher badge"' "$out" || fail "a badge without a bus did not fail"
wait_for "$out" '^eval \["Demo",2,\{"a":null\}\]$'
wait_for "$out" '^eval-undefined null$'
grep -q '^eval-throw' "$out" && fail "a script that throws was answered"

# The first paint may come a little after the page's scripts ran.
drawn=
for _ in $(seq 50); do
  import -window root "$work/shot.png"
  if convert "$work/shot.png" -crop 1x1+400+600 -format '%[hex:p]' info: | grep -qi '^1D4ED8'; then
    drawn=1
    break
  fi
  sleep 0.2
done
[ -n "$drawn" ] || fail "the page is not drawn"
colors=$(convert "$work/shot.png" -format %k info:)
[ "$colors" -gt 20 ] || fail "the screenshot shows almost nothing ($colors colours)"

wid=$(window_id)
xdotool windowfocus --sync "$wid"
sleep 0.3

# Menu shortcuts.
printf 'from the clipboard' | xclip -selection clipboard -i
xdotool key ctrl+r
wait_for "$out" '^menu reload$'
xdotool key ctrl+bracketleft
wait_for "$out" '^menu back$'
xdotool key ctrl+equal
wait_for "$out" '^menu zoom_in$'
xdotool key ctrl+shift+l
wait_for "$out" '^menu sign_in_from_clipboard$'
wait_for "$out" '^clipboard from the clipboard$'

# The hidden menu bar: a lone Alt and F10 open it, keys pick an item.
xdotool key alt
sleep 0.5
xdotool key Down Return
wait_for "$out" '^menu update$'
xdotool key F10
sleep 0.5
xdotool key Right Right Return
wait_count "$out" '^menu reload$' 2

# A click on window.open, on a link with a target, on a refused link.
click() { xdotool mousemove --window "$wid" "$1" "$2" click 1; }
click 100 118
wait_for "$out" '^report window-open null$'
[ "$(count "$out" '^new-window https://example.invalid/opened$')" -eq 1 ] || fail "window.open was not asked once"
click 100 168
wait_for "$out" '^new-window https://example.invalid/new$'
sleep 0.5
[ "$(count "$out" '^new-window https://example.invalid/new$')" -eq 1 ] || fail "a target link was asked twice"
click 100 218
wait_for "$out" '^navigation https://refused.invalid/ refused$'
wait_for "$out" '^report still-here "shell://localhost/index.html'

# A download that the page cannot show.
click 100 268
wait_for "$out" "^download-requested $origin/file.bin to $HOME/Downloads/file.bin\$"
wait_for "$out" "^download-finished $origin/file.bin $HOME/Downloads/file.bin ok\$"
cmp -s "$work/site/file.bin" "$HOME/Downloads/file.bin" || fail "the downloaded file differs"
click 100 268
wait_for "$out" "^download-finished $origin/file.bin $HOME/Downloads/file \\(1\\)\\.bin ok\$"

# An attachment is downloaded even though the page could show it.
click 100 568
wait_for "$out" "^download-finished $origin/attachment $HOME/Downloads/notes.html ok\$"
grep -q '<p>an attachment</p>' "$HOME/Downloads/notes.html" || fail "the attachment was not saved"

# A call made while the page's own navigation is pending still comes from
# the page.
click 100 518
wait_for "$out" '^command demo_echo from .* args \{"during":"navigation"\}$'
grep -qE '^command demo_echo from local shell://localhost/index.html.* args \{"during":"navigation"\}$' "$out" \
  || fail "a pending navigation lent its address to the page"

# The drag region: a press on the bar moves the window; a press on its
# child does not count.
sleep 1
before=$(xdotool getwindowgeometry "$wid" | sed -n 's/.*Position: \([0-9]*\),\([0-9]*\).*/\1 \2/p')
# A press on the bar's child is the page's own.
xdotool mousemove --window "$wid" 1240 20 mousedown 1
wait_for "$out" '^report titlebar-press \{"detail":1,"onChild":true\}'
sleep 0.5
xdotool mousemove_relative --sync -- -40 30
sleep 0.3
xdotool mouseup 1
sleep 0.5
[ "$(xdotool getwindowgeometry "$wid" | sed -n 's/.*Position: \([0-9]*\),\([0-9]*\).*/\1 \2/p')" = "$before" ] \
  || fail "a press on the bar's child moved the window"

xdotool mousemove --window "$wid" 600 20 mousedown 1
# The press travels to the page and back as a command before the move
# begins.
wait_for "$out" '^report titlebar-press \{"detail":1,"onChild":false\}'
sleep 0.5
xdotool mousemove_relative --sync 40 30
sleep 0.2
xdotool mousemove_relative --sync 40 30
sleep 0.3
xdotool mouseup 1
sleep 0.5
after=$(xdotool getwindowgeometry "$wid" | sed -n 's/.*Position: \([0-9]*\),\([0-9]*\).*/\1 \2/p')
[ "$before" != "$after" ] || fail "the drag region did not move the window ($before)"
# A double click on the bar is a double press for the page, and the first
# click's move does not stay stuck to the pointer.
xdotool mousemove --window "$wid" 600 20 click --repeat 2 --delay 120 1
wait_for "$out" '^report titlebar-press \{"detail":2,"onChild":false\}'
xdotool mousemove_relative --sync 30 30
sleep 0.5
[ "$(xdotool getwindowgeometry "$wid" | sed -n 's/.*Position: \([0-9]*\),\([0-9]*\).*/\1 \2/p')" = "$after" ] \
  || fail "the window followed the pointer after a double click"

# The first close request is prevented, the second closes the window.
xdotool windowfocus --sync "$wid"
xdotool key ctrl+w
wait_for "$out" '^close prevented$'
xdotool key ctrl+w
wait_for "$out" '^window-event destroyed$'
# Showing the window (and hiding it as it goes) is a state change the shell hears of.
grep -qx 'window-event state-changed' "$out" || fail "no state change reached the shell"
kill "$demo_pid" 2>/dev/null || true
wait "$demo_pid" 2>/dev/null || true
demo_pid=

# ---- 2: page dialogs answered by keys; Quit ----
out=$work/out2.log
start_demo "$out" --dialogs
main=$(window_id)
# dialog_keys "XDOTOOL COMMAND"...: focus the newest window of the demo
# that is not the main window (a dialog has no title), run the commands,
# wait for it to go.
dialog_keys() {
  local id=
  for _ in $(seq 100); do
    id=$(xdotool search --onlyvisible --pid "$demo_pid" | grep -vx "$main" | tail -n 1 || true)
    [ -n "$id" ] && break
    sleep 0.1
  done
  [ -n "$id" ] || fail "no dialog appeared"
  [ -z "$(xdotool getwindowname "$id")" ] || fail "the dialog has a title"
  xdotool windowfocus --sync "$id"
  sleep 0.2
  local command
  for command in "$@"; do
    # shellcheck disable=SC2086
    xdotool $command
  done
  for _ in $(seq 100); do
    xdotool search --onlyvisible --pid "$demo_pid" | grep -qx "$id" || return 0
    sleep 0.1
  done
  fail "the dialog stayed open"
}
dialog_keys "key Return"
dialog_keys "key Escape"
dialog_keys "type --delay 50 typed" "key Return"
wait_for "$out" '^report dialogs \{"yes":false,"typed":"typed"\}$'

xdotool windowfocus --sync "$main"
xdotool key ctrl+q
wait_for "$out" '^run-event exit-requested$'
for _ in $(seq 50); do kill -0 "$demo_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$demo_pid" 2>/dev/null && fail "Quit did not end the program"
wait "$demo_pid" || fail "the program did not end with status 0"
demo_pid=

# ---- 3: dialogs answered later, one dropped unanswered; the badge ----
# A private session bus that starts nothing, watched for the badge signal.
cat >"$work/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$work</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
dbus-daemon --config-file="$work/bus.conf" --nofork --print-address=1 >"$work/bus.address" 2>"$work/bus.log" &
bus_pid=$!
for _ in $(seq 50); do [ -s "$work/bus.address" ] && break; sleep 0.1; done
[ -s "$work/bus.address" ] || fail "the session bus did not start"
DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$work/bus.address")
export DBUS_SESSION_BUS_ADDRESS
dbus-monitor --address "$DBUS_SESSION_BUS_ADDRESS" "type='signal',interface='com.canonical.Unity.LauncherEntry'" \
  >"$work/monitor.log" 2>&1 &
monitor_pid=$!
wait_for "$work/monitor.log" 'NameLost'

out=$work/out3.log
start_demo "$out" --late-dialogs
wait_for "$out" '^report dialogs \{"yes":true,"typed":"later"\}$'
grep -qx 'dialogs: alert dropped' "$out" || fail "the alert was not handed over"
wait_for "$out" '^report badge "sent"$'
wait_for "$work/monitor.log" 'member=Update'
wait_for "$work/monitor.log" 'string "application://example.tovrel.desktop.desktop"'
grep -A12 'member=Update' "$work/monitor.log" | grep -A1 '"count"' | grep -q 'int64 5' || fail "the badge count is not 5"
grep -A12 'member=Update' "$work/monitor.log" | grep -A1 '"count-visible"' | grep -q 'boolean true' \
  || fail "the badge is not visible"
kill "$demo_pid" 2>/dev/null || true
wait "$demo_pid" 2>/dev/null || true
demo_pid=

echo "gtk backend smoke test: all checks passed"
