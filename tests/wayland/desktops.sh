# shellcheck shell=bash
# Sourced inside the Wayland test root (in-root.sh): starts and stops one headless desktop at a
# time, each on a session bus of its own in its own runtime folder. Every process started here
# and every peer of that bus is recorded and stopped by its pid, the bus last.
#   start_gnome / start_kde   export DBUS_SESSION_BUS_ADDRESS, WAYLAND_DISPLAY, XDG_* for clients
#   stop_desktop              safe to call again, and when a start failed half-way
# Logs go to the folder $logs.

pids=()
bus_pid=""

wait_for() { # SECONDS DESCRIPTION COMMAND... : polls COMMAND every 0.1 s
  local seconds="$1" what="$2"
  shift 2
  for _ in $(seq $((seconds * 10))); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "desktop: no $what after $seconds s" >&2
  return 1
}

start_bus() { # CONFIG-OPTION
  dbus-daemon "$1" --fork --print-address=3 --print-pid=4 3>"$XDG_RUNTIME_DIR/bus.addr" \
    4>"$XDG_RUNTIME_DIR/bus.pid"
  bus_pid="$(cat "$XDG_RUNTIME_DIR/bus.pid")"
  DBUS_SESSION_BUS_ADDRESS="$(cat "$XDG_RUNTIME_DIR/bus.addr")"
  export DBUS_SESSION_BUS_ADDRESS
}

# Asking a name that is not owned yet would have the bus start a second copy of its service.
owned() {
  gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
    -m org.freedesktop.DBus.NameHasOwner "$1" | grep -q true
}
has_object() { owned "$1" && gdbus introspect --session -d "$1" -o "$2"; }
has_input_capture() { # BUS-NAME INTERFACE
  owned "$1" &&
    gdbus introspect --session -d "$1" -o /org/freedesktop/portal/desktop | grep -q "interface $2 "
}

run_logged() { # NAME COMMAND... : in the background, output in $logs/NAME.log
  local name="$1"
  shift
  "$@" >"${logs:?}/$name.log" 2>&1 &
  pids+=($!)
}

# mutter headless on one virtual 1920x1080 monitor, without X; the GNOME portal backend and the
# frontend, which picks it by portals.conf.
start_gnome() {
  export XDG_RUNTIME_DIR=/tmp/gnome XDG_CONFIG_HOME=/tmp/gnome-config
  export XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=wayland WAYLAND_DISPLAY=wayland-0
  mkdir -m 0700 "$XDG_RUNTIME_DIR"
  mkdir -p "$XDG_CONFIG_HOME/xdg-desktop-portal"
  printf '[preferred]\ndefault=gnome;gtk\n' >"$XDG_CONFIG_HOME/xdg-desktop-portal/portals.conf"
  start_bus --session
  dbus-update-activation-environment WAYLAND_DISPLAY XDG_CURRENT_DESKTOP XDG_SESSION_TYPE \
    XDG_CONFIG_HOME XDG_RUNTIME_DIR
  run_logged mutter mutter --headless --wayland --no-x11 --virtual-monitor 1920x1080
  wait_for 30 "Wayland socket of mutter" test -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" &&
    wait_for 30 "mutter's RemoteDesktop" has_object org.gnome.Mutter.RemoteDesktop \
      /org/gnome/Mutter/RemoteDesktop || return 1
  GDK_BACKEND=wayland GTK_A11Y=none run_logged xdg-desktop-portal-gnome \
    /usr/libexec/xdg-desktop-portal-gnome --verbose
  wait_for 30 "GNOME portal backend" has_input_capture org.freedesktop.impl.portal.desktop.gnome \
    org.freedesktop.impl.portal.InputCapture || return 1
  run_logged xdg-desktop-portal /usr/libexec/xdg-desktop-portal --verbose
  wait_for 30 "InputCapture portal" has_input_capture org.freedesktop.portal.Desktop \
    org.freedesktop.portal.InputCapture
}

# KWin on a virtual output, without Xwayland or lock screen; the KDE portal backend once KWin's EIS
# objects exist, then the frontend, once the backend offers InputCapture. The bus activates
# nothing: otherwise the frontend would start the GNOME backend too and might route InputCapture
# there.
start_kde() {
  export XDG_RUNTIME_DIR=/tmp/kde XDG_CONFIG_HOME=/tmp/kde-config
  export XDG_CURRENT_DESKTOP=KDE XDG_SESSION_TYPE=wayland WAYLAND_DISPLAY=wayland-k
  mkdir -m 0700 "$XDG_RUNTIME_DIR"
  mkdir -p "$XDG_CONFIG_HOME/xdg-desktop-portal" /tmp/kde-services
  printf '[preferred]\ndefault=kde\n' >"$XDG_CONFIG_HOME/xdg-desktop-portal/portals.conf"
  cat >/tmp/kde-bus.conf <<'CONF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <servicedir>/tmp/kde-services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  start_bus --config-file=/tmp/kde-bus.conf
  dbus-update-activation-environment WAYLAND_DISPLAY XDG_CURRENT_DESKTOP XDG_SESSION_TYPE \
    XDG_CONFIG_HOME XDG_RUNTIME_DIR
  run_logged kwin kwin_wayland --virtual --width 1920 --height 1080 --socket "$WAYLAND_DISPLAY" \
    --no-lockscreen
  wait_for 30 "Wayland socket of KWin" test -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" &&
    wait_for 30 "KWin's EIS InputCapture" has_object org.kde.KWin /org/kde/KWin/EIS/InputCapture ||
    return 1
  QT_QPA_PLATFORM=wayland run_logged xdg-desktop-portal-kde \
    /usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde
  wait_for 30 "KDE portal backend" has_input_capture org.freedesktop.impl.portal.desktop.kde \
    org.freedesktop.impl.portal.InputCapture || return 1
  run_logged xdg-desktop-portal /usr/libexec/xdg-desktop-portal --verbose
  wait_for 30 "InputCapture portal" has_input_capture org.freedesktop.portal.Desktop \
    org.freedesktop.portal.InputCapture
}

# The pid of every peer on the bus (what the bus started for the frontend, too).
bus_peers() {
  local name
  for name in $(gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
    -m org.freedesktop.DBus.ListNames 2>/dev/null | grep -o "':1\.[0-9]*'" | tr -d "'"); do
    gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
      -m org.freedesktop.DBus.GetConnectionUnixProcessID "$name" 2>/dev/null |
      grep -o '[0-9]\+' | tail -n1
  done | sort -un
}

stop_desktop() {
  local all=("${pids[@]}") pid
  [ -z "$bus_pid" ] || mapfile -t -O "${#all[@]}" all < <(bus_peers)
  for pid in "${all[@]}"; do
    [ "$pid" = "$$" ] || kill "$pid" 2>/dev/null || true
  done
  for pid in "${all[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
  done
  [ -z "$bus_pid" ] || kill "$bus_pid" 2>/dev/null || true
  pids=()
  bus_pid=""
  # The next start of this desktop begins afresh; the document portal's mount goes with it.
  if [ -n "${XDG_RUNTIME_DIR:-}" ]; then
    umount -l "$XDG_RUNTIME_DIR/doc" 2>/dev/null || true
    rm -rf "$XDG_RUNTIME_DIR"
  fi
}
