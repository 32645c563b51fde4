#!/usr/bin/env bash
# Runs the test command (scripts/test.sh) inside a fresh chroot of another Debian release, as a
# new machine of that release would run it: root, CI=true, no display, nothing installed beyond
# the release's required packages.
#   scripts/test-release.sh trixie        (a codename or a suite: trixie, forky, testing, ...)
#   scripts/test-release.sh trixie CMD... runs CMD there instead (from the tree, as root)
# Needs root (asks sudo) on a Debian host. The chroot is made with mmdebstrap from the Debian
# mirror the host's apt sources already use. Its base (before the project's dependencies) is kept
# as a tarball under /var/cache/kumoyari, named by release and mirror; the project's build never
# is. The tree goes in as git lists it, without build folders. Everything the run mounts lives in
# a mount namespace of its own and every process it starts in a pid namespace of its own, so
# neither outlives it, and its folder is removed at the end, also when interrupted.
set -euo pipefail
# Read whole before it runs, so that editing this file cannot change a run under way.
{
cd "$(dirname "$0")/.."
[ $# -ge 1 ] || { echo "usage: scripts/test-release.sh RELEASE [COMMAND...]   (e.g. trixie, testing)" >&2; exit 2; }
if [ "$(id -u)" -ne 0 ]; then exec sudo --preserve-env=CI "$0" "$@"; fi
release=$1
shift
command=("${@:-scripts/test.sh}")
if [ -n "${KUMOYARI_RELEASE_CHROOT:-}" ]; then
  echo "test-release: already inside the $KUMOYARI_RELEASE_CHROOT chroot" >&2
  exit 2
fi
scripts/install-deps.sh release

# The host's Debian mirror: the first apt source (deb822 or one-line) that serves the main archive,
# told apart from the security archive by the host's own release among its suites.
host_codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
mirrors() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    awk -v want="$host_codename" '
      function done() { if (uris != "" && suites ~ ("(^| )" want "( |$)")) print uris; uris = suites = "" }
      /^[[:space:]]*$/ { done() }
      /^URIs:/ { uris = $2 }
      /^Suites:/ { $1 = ""; suites = substr($0, 2) }
      END { done() }' "$f"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -e "$f" ] || continue
    awk -v want="$host_codename" '$1 == "deb" {
      i = 2; if ($2 ~ /^\[/) while ($i !~ /\]$/) i++
      if ($(i + 2) == want) print $(i + 1) }' "$f"
  done
}
mirror=$(mirrors | sed -n 1p)
[ -n "$mirror" ] || { echo "test-release: no Debian mirror for '$host_codename' in the host's apt sources" >&2; exit 1; }

# required: what any real install has (passwd for useradd, mount), which --variant=apt leaves out.
variant=required
cache=/var/cache/kumoyari
key=$(printf '%s\n' "$release" "$mirror" "$variant" | sha256sum | cut -c1-16)
base="$cache/base-$release-$key.tar"

work=""
inside=""
part=""
cleanup() {
  trap - EXIT INT TERM
  [ -z "$part" ] || rm -f "$part"
  if [ -n "$inside" ]; then
    # With --kill-child, unshare's end ends its child, the namespace's first process, and with
    # it every process in the namespace.
    kill -KILL "$inside" 2>/dev/null || true
    wait "$inside" 2>/dev/null || true
  fi
  if [ -n "$work" ]; then
    # Mounts were the namespace's alone; still, never delete through one.
    if findmnt -rn -o TARGET | grep -q "^$work"; then
      echo "test-release: something is still mounted under $work; left in place" >&2
    else
      rm -rf --one-file-system "$work"
    fi
  fi
}
trap cleanup EXIT
trap 'echo "test-release: interrupted; removing what it made" >&2; exit 130' INT
trap 'echo "test-release: ended; removing what it made" >&2; exit 143' TERM

results=()
step() { results+=("$(printf '%-8s %s (%s s)' "$1" "$2" "$3")"); }

start=$SECONDS
if [ -s "$base" ]; then
  step cached "base chroot of $release, $base" $((SECONDS - start))
else
  mkdir -p "$cache"
  # A dated mirror serves Release files whose Valid-Until has passed (testing's does).
  part="${base%.tar}.$$.part.tar"
  mmdebstrap --variant="$variant" --format=tar --aptopt='Acquire::Check-Valid-Until "false"' \
    "$release" "$part" "$mirror"
  mv "$part" "$base"
  part=""
  step made "base chroot of $release from $mirror, $base" $((SECONDS - start))
fi

work=$(mktemp -d /var/tmp/kumoyari-release.XXXXXX)
root="$work/root"
mkdir "$root"
tar -C "$root" -xf "$base"
cp /etc/resolv.conf "$root/etc/resolv.conf"
printf '127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n' >"$root/etc/hosts"
mkdir -p "$root/root/kumoyari"
git ls-files -z --cached --others --exclude-standard |
  tar --null -T - --ignore-failed-read -cf - 2>/dev/null | tar -C "$root/root/kumoyari" -xf -

# Enter it with pivot_root in new mount and pid namespaces, not chroot: the kernel refuses user
# namespaces to a chrooted process, and the web engine's sandbox needs them and wants the root to
# be a mount of its own.
start=$SECONDS
status=0
unshare --mount --pid --fork --kill-child --propagation private \
  env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin ROOT="$root" CI="${CI:-true}" RELEASE="$release" \
  bash -euc '
    mount --bind "$ROOT" "$ROOT"
    mount -t proc proc "$ROOT/proc"
    mount --rbind /sys "$ROOT/sys"
    mount -t tmpfs -o mode=755 dev "$ROOT/dev"
    for node in null zero full random urandom tty; do
      touch "$ROOT/dev/$node" && mount --bind "/dev/$node" "$ROOT/dev/$node"
    done
    mkdir "$ROOT/dev/pts" "$ROOT/dev/shm"
    mount -t devpts -o newinstance,ptmxmode=0666,mode=620 devpts "$ROOT/dev/pts"
    ln -s pts/ptmx "$ROOT/dev/ptmx"
    ln -s /proc/self/fd "$ROOT/dev/fd"
    mount -t tmpfs -o mode=1777 shm "$ROOT/dev/shm"
    mount -t tmpfs -o mode=755 run "$ROOT/run"
    mount -t tmpfs -o mode=1777 tmp "$ROOT/tmp"
    # What a booted machine has (made at boot): mutter and KWin start XWayland only where it is.
    mkdir -m 1777 "$ROOT/tmp/.X11-unix"
    cd "$ROOT"
    mkdir -p .host
    pivot_root . .host
    cd /
    umount -l /.host
    rmdir /.host
    # Not exec: the first process of the pid namespace must stay to reap orphans.
    env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      TERM=dumb CI="$CI" KUMOYARI_RELEASE_CHROOT="$RELEASE" \
      bash -c "cd /root/kumoyari && exec \"\$@\"" run "$@"
  ' run "${command[@]}" > >(tee "$work/log") 2>&1 &
inside=$!
wait "$inside" || status=$?
inside=""
wait # for tee to write the last of the log
step "$([ "$status" -eq 0 ] && echo passed || echo FAILED)" "${command[*]} in $release" $((SECONDS - start))

echo
echo "test-release: $release"
printf '  %s\n' "${results[@]}"
grep -E '^(passed|FAILED)  ' "$work/log" | sed 's/^/    /' || true
exit "$status"
}
