#!/usr/bin/env bash
# Runs a command inside a headless Wayland compositor of its own (sway, kwin or mutter), with
# XWayland, a private runtime folder, temporary XDG folders and a session bus. The command gets
# WAYLAND_DISPLAY and DISPLAY as a desktop session would give them, and GDK_BACKEND unset.
#
# mutter's monitor is 2560x1600 at scale 2, as GNOME sets a laptop's; KUMOYARI_MUTTER_SCALE asks
# another scale (1.5 needs KUMOYARI_MUTTER_FEATURES=scale-monitor-framebuffer). With
# KUMOYARI_XWAYLAND_ON_DEMAND=1 mutter starts XWayland only for the first X client, as GNOME
# does, and nothing here connects to it first (the caller is let in by its authority file). Where the compositor
# cannot start, says why and fails.
#
# As root, the compositor runs as the unprivileged user kumoyari-test (made here when missing):
# sway refuses root. The command itself runs as the caller.
set -euo pipefail

usage() { echo "usage: with-wayland.sh sway|kwin|mutter command..." >&2; exit 2; }
[ $# -ge 2 ] || usage
compositor=$1
shift

fail() { echo "with-wayland ($compositor): $*" >&2; exit 1; }

case "$compositor" in
  sway) need=(sway Xwayland xhost dbus-daemon) ;;
  kwin) need=(kwin_wayland Xwayland xhost dbus-daemon) ;;
  mutter) need=(mutter Xwayland xhost dbus-daemon) ;;
  *) usage ;;
esac
for tool in "${need[@]}"; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/install-deps.sh installs it)"
done

work=$(mktemp -d)
chmod 755 "$work"
runtime="$work/runtime"
mkdir -p "$runtime" && chmod 700 "$runtime"

as_user=()
if [ "$(id -u)" -eq 0 ]; then
  user=kumoyari-test
  if ! id "$user" >/dev/null 2>&1; then
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user" \
      || fail "cannot create the user $user to run the compositor as"
  fi
  chown "$user:" "$runtime"
  as_user=(setpriv --reuid="$user" --regid="$user" --init-groups --reset-env --)
fi

# What the compositor hands its own clients, written by a client it starts: the X display of
# its XWayland and that display's authority file. That client also lets the caller's user into
# XWayland, which admits only the compositor's own user otherwise.
caller=$(id -un)
session_env="$runtime/session.env"
grant="xhost +si:localuser:$caller >/dev/null && "
[ "${KUMOYARI_XWAYLAND_ON_DEMAND:-}" = 1 ] && [ "$compositor" = mutter ] && grant=""
report_env="${grant}printf 'DISPLAY=%s\nXAUTHORITY=%s\nPID=%s\n' \"\$DISPLAY\" \"\${XAUTHORITY:-}\" \"\$\$\" >'$session_env.part' && mv '$session_env.part' '$session_env'"

pids=()
# What a process started (a session bus: the accessibility bus and its registry), deepest first.
below() {
  local child
  for child in $(ps -o pid= --ppid "$1"); do below "$child"; echo "$child"; done
}
stop() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill $(below "${pids[$i]}") "${pids[$i]}" 2>/dev/null || true
    wait "${pids[$i]}" 2>/dev/null || true
  done
  # Files the compositor's user made are removed as root; WebKit may still be writing its cache.
  rm -rf "$work" 2>/dev/null || true
}
trap stop EXIT

compositor_env=(env -i PATH="$PATH" HOME="$runtime" XDG_RUNTIME_DIR="$runtime" LANG=C.UTF-8)
log="$work/compositor.log"
case "$compositor" in
  sway)
    config="$work/sway.config"
    # force: XWayland starts with sway and stays. Started on demand, it quits when its last
    # client leaves and comes back without the grant above, refusing the next test's X clients.
    printf 'xwayland force\nexec sh -c "%s"\n' "${report_env//\"/\\\"}" >"$config"
    chmod 644 "$config"
    "${as_user[@]}" "${compositor_env[@]}" WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 \
      WLR_RENDERER=pixman sway --config "$config" >"$log" 2>&1 &
    pids+=($!)
    ;;
  kwin)
    # kwin_wayland carries a file capability (cap_sys_resource); where the process may not hold
    # it (a container's bounding set), exec fails. A copy runs without it.
    cp /usr/bin/kwin_wayland "$work/kwin_wayland" 2>/dev/null || cp "$(command -v kwin_wayland)" "$work/kwin_wayland"
    "${as_user[@]}" "${compositor_env[@]}" \
      "$work/kwin_wayland" --virtual --socket kumoyari-wayland --xwayland --no-lockscreen \
      --no-global-shortcuts "sh -c \"${report_env//\"/\\\"}\"" >"$log" 2>&1 &
    pids+=($!)
    ;;
  mutter)
    # mutter wants a session bus, and quits when the command it started ends: that command
    # stays, and is stopped first.
    # The caller's user may use the bus too: tests give headless mutter a keyboard through it.
    # mutter's experimental features, from a settings file of its own.
    features=(${KUMOYARI_MUTTER_FEATURES:+${KUMOYARI_MUTTER_FEATURES//,/ }})
    [ "${KUMOYARI_XWAYLAND_ON_DEMAND:-}" = 1 ] && features+=(autostart-xwayland)
    mkdir -p "$runtime/config/glib-2.0/settings"
    list=$(printf "'%s'," "${features[@]}")
    printf '[org/gnome/mutter]\nexperimental-features=[%s]\n' "${list%,}" \
      >"$runtime/config/glib-2.0/settings/keyfile"
    [ ${#features[@]} -gt 0 ] || : >"$runtime/config/glib-2.0/settings/keyfile"
    chown -R "${user:-$caller}:" "$runtime/config" 2>/dev/null || true
    cat >"$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$runtime/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
    chmod 644 "$work/bus.conf"
    exec {busfd}<> <(:)
    "${as_user[@]}" "${compositor_env[@]}" dbus-daemon --config-file="$work/bus.conf" --nofork \
      --nopidfile --print-address="$busfd" >"$work/bus.log" 2>&1 &
    pids+=($!)
    bus=""
    read -r -t 30 -u "$busfd" bus || fail "its session bus did not start: $(cat "$work/bus.log")"
    # A laptop's screen, which GNOME puts at scale 2 (KUMOYARI_MUTTER_SCALE sets another).
    "${as_user[@]}" "${compositor_env[@]}" DBUS_SESSION_BUS_ADDRESS="$bus" \
      GSETTINGS_BACKEND=keyfile XDG_CONFIG_HOME="$runtime/config" mutter --wayland \
      --headless --virtual-monitor 2560x1600 --wayland-display kumoyari-wayland \
      -- sh -c "$report_env && exec sleep 2147483647" >"$log" 2>&1 &
    pids+=($!)
    ;;
esac
compositor_pid=${pids[-1]}

# Generous: three compositors and WebKit share two cores with other test runs.
for _ in $(seq 1 600); do
  [ -s "$session_env" ] && break
  kill -0 "$compositor_pid" 2>/dev/null || { cat "$log" >&2; fail "the compositor exited at start (log above)"; }
  sleep 0.1
done
[ -s "$session_env" ] || { cat "$log" >&2; fail "the compositor did not start its session within 60 s (log above)"; }

# shellcheck disable=SC1090
. "$session_env"
socket=$(find "$runtime" -maxdepth 1 -type s \( -name 'wayland-*' -o -name 'kumoyari-wayland' \) | head -n 1)
[ -n "$socket" ] || { cat "$log" >&2; fail "no Wayland socket in its runtime folder (log above)"; }
[ -n "$DISPLAY" ] || fail "it started no XWayland (DISPLAY is empty)"
if [ "$compositor" = mutter ]; then
  # Stopping mutter's command ends mutter; the command is ours, started through it.
  pids+=("$PID")
  scale=$(DBUS_SESSION_BUS_ADDRESS="$bus" /usr/bin/python3 "$(dirname "$0")/wayland/mutter_scale.py" \
    "${KUMOYARI_MUTTER_SCALE:-2}") || fail "its monitor cannot be put at scale ${KUMOYARI_MUTTER_SCALE:-2}"
  export KUMOYARI_MUTTER_SCALE="$scale"
fi

# As a session gives them: a socket name within the runtime folder, which WebKit's sandbox binds
# into the web process (it takes no path).
export XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="${socket##*/}" DISPLAY XAUTHORITY
[ -n "$XAUTHORITY" ] || unset XAUTHORITY
unset GDK_BACKEND AT_SPI_BUS_ADDRESS
export KUMOYARI_COMPOSITOR="$compositor"
export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"
if [ "$compositor" = mutter ]; then
  # mutter's own bus, of the compositor's user: the accessibility bus it would start for the
  # program admits only that user, so GTK's bridge stays off here.
  export DBUS_SESSION_BUS_ADDRESS="$bus" NO_AT_BRIDGE=1 GTK_A11Y=none
else
  # A session bus of the caller's, as a desktop gives one: GTK's bridge finds the accessibility
  # bus through it. After the exports, which what it starts inherits.
  unset NO_AT_BRIDGE GTK_A11Y
  exec {busfd}< <(exec dbus-daemon --session --nofork --nopidfile --print-address=3 \
    3>&1 >"$work/caller-bus.log" 2>&1)
  pids+=($!)
  DBUS_SESSION_BUS_ADDRESS=""
  read -r -t 300 -u "$busfd" DBUS_SESSION_BUS_ADDRESS && [ -n "$DBUS_SESSION_BUS_ADDRESS" ] ||
    fail "the session bus did not start: $(cat "$work/caller-bus.log")"
  exec {busfd}<&-
  export DBUS_SESSION_BUS_ADDRESS
fi
# The tests' and benches' shared Python support.
export PYTHONPATH="$(cd "$(dirname "$0")/../support" && pwd)${PYTHONPATH:+:$PYTHONPATH}"
status=0
"$@" || status=$?
if [ "$status" -ne 0 ]; then
  echo "with-wayland ($compositor): the command failed ($status); the compositor's last words:" >&2
  tail -n 30 "$log" >&2
fi
exit "$status"
