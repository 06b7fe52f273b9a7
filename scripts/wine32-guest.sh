#!/usr/bin/env bash
# A throw-away 32-bit Windows test machine: a Debian 12 guest, run by QEMU's
# software CPU (TCG), whose Wine runs 32-bit x86 programs, which this machine's
# kernel does not. Only the guest holds 32-bit software (wine32:i386); this
# machine needs QEMU and debootstrap, both amd64. docs/design.md says why.
#
#   wine32-guest.sh check
#       status 0 when the guest can be made and run here; else the reason on
#       standard output and status 77.
#   wine32-guest.sh build
#       makes the guest unless the cache holds one made from the same inputs
#       (this script and the Debian archive), and prints its folder.
#   wine32-guest.sh mirror
#       prints the Debian archive the guest is made from; status 1 when
#       none is named (the apt sources: WINE32_GUEST_APT_ETC, else /etc/apt).
#   wine32-guest.sh run WORK-FOLDER SCRIPT
#       boots the guest on an overlay of its own (thrown away after), with
#       WORK-FOLDER shared at the same path, runs bash SCRIPT there as root
#       with the guest's 32-bit Wine, shows its output and ends with its status.
#       Programs that Wine maps from the shared folder may come with pages of
#       zeros (large ones die at their first instruction): run a copy on the
#       guest's own disk (/var/tmp).
#
# The guest has no network card: what its tests send stays on its loopback or
# in network namespaces they make inside it. Settings (environment):
#   WINE32_GUEST_CACHE   where guests are kept between runs
#                        (default ~/.cache/trawlnet-pipmark/wine32-guest)
#   WINE32_GUEST_MIRROR  the Debian archive (default: this machine's apt source)
#   WINE32_GUEST_APT_ETC where this machine's apt sources are read (/etc/apt)
#   WINE32_GUEST_TIMEOUT seconds a run may take before the guest is stopped
#                        (3600: the windows32 suite's run took 1040 s at a
#                        load of 17 on 2 cores, and 1746 s before it held the
#                        adapter list's and the package's runs, at about 25;
#                        its tests' own limits end a test that hangs first)
set -euo pipefail
self=$(realpath "$0")
cache=${WINE32_GUEST_CACHE:-${XDG_CACHE_HOME:-${HOME:-/root}/.cache}/trawlnet-pipmark/wine32-guest}
suite=bookworm
qemu=qemu-system-x86_64
# QEMU's software CPU: this machine's KVM cannot boot a stock kernel. SMAP off:
# QEMU 7.2's TCG faults the iret Wine executes in user mode when it is on.
qemu_machine=(-accel tcg -cpu max,smap=off -smp 2 -m 3072 -nic none -nographic -no-reboot)
# Inside the guest root only: Wine with both halves and their preloaders
# (cmake/wine-run.sh), a kernel that boots from an initramfs, and what the
# tests run besides Wine.
guest_packages=(wine wine64 wine32:i386 wine64-preloader wine32-preloader:i386
                linux-image-amd64 initramfs-tools kmod iproute2 procps cmake binutils binutils-mingw-w64-i686 file mandoc)
# The only modules the guest's initramfs needs: its disk, its file system, the shared folders.
initramfs_modules=(virtio_pci virtio_blk ext4 9p 9pnet_virtio)

die() { echo "wine32-guest: $*" >&2; exit 1; }

# The Debian archive this machine's apt uses for its own release: the first
# source, deb822 (*.sources) or one-line (sources.list, *.list), that names the
# suite. Only the files that exist are read (a glob that matches nothing stays
# literal, and mawk, Debian's default awk, stops at a file it cannot open), one
# awk each (its END ends a file's last stanza: mawk has no ENDFILE).
mirror() {
  if [ -n "${WINE32_GUEST_MIRROR:-}" ]; then echo "$WINE32_GUEST_MIRROR"; return; fi
  local file uri=
  local etc=${WINE32_GUEST_APT_ETC:-/etc/apt}
  for file in "$etc"/sources.list.d/*.sources "$etc"/sources.list "$etc"/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    uri=$(mirror_in "$file") || { echo "cannot read the apt sources $file" >&2; return 1; }
    [ -z "$uri" ] || break
  done
  [ -n "$uri" ] || return 1
  echo "${uri%/}"
}
# mirror_in FILE: the first archive FILE names for the suite, or nothing.
mirror_in() {
  awk -v s="$suite" '
    function stanza() { if (!found && uris != "" && suites ~ (" " s "( |$)")) { print uris; found = 1 } uris = ""; suites = "" }
    found { next }
    /^URIs:/ { uris = $2 }
    /^Suites:/ { suites = $0 }
    /^[[:space:]]*$/ { stanza() }
    /^deb[[:space:]]/ {
      line = $0
      sub(/^deb[[:space:]]+(\[[^]]*\][[:space:]]+)?/, "", line)
      split(line, field, /[[:space:]]+/)
      if (field[2] == s) { print field[1]; found = 1 }
    }
    END { stanza() }' "$1"
}

# Why the guest cannot be made or run here, or nothing.
why_not() {
  command -v "$qemu" >/dev/null || { echo "QEMU is not installed (the Debian package qemu-system-x86)"; return; }
  command -v qemu-img >/dev/null || { echo "qemu-img is not installed (the Debian package qemu-utils)"; return; }
  # A guest made before is enough to run; making one needs the rest.
  [ -f "$cache/$(key)/ready" ] && return
  command -v debootstrap >/dev/null || { echo "debootstrap is not installed"; return; }
  [ "$(id -u)" -eq 0 ] || { echo "making the guest needs root (debootstrap, chroot)"; return; }
  local archive
  archive=$(mirror) || { echo "no Debian $suite archive named in this machine's apt sources"; return; }
  wget -q --spider --timeout=20 --tries=2 "$archive/dists/$suite/Release" ||
    echo "the Debian archive $archive cannot be reached"
}

# The guest's inputs: what goes into it (the archive, its packages, the
# initramfs's modules, the init, how it is made), not how it is run.
key() {
  { mirror || true; echo "$suite"; declare -p guest_packages initramfs_modules; declare -f build write_init; } |
    sha256sum | cut -c1-16
}

# The guest's /sbin/init: mounts what a test needs, runs the command the host
# left in the shared folder io, writes its status there and powers off.
write_init() {
  cat >"$1" <<'EOF'
#!/bin/bash
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev 2>/dev/null
mkdir -p /dev/pts /dev/shm
mount -t devpts -o ptmxmode=0666 devpts /dev/pts
mount -t tmpfs tmpfs /dev/shm
mount -t tmpfs tmpfs /run
mount -t tmpfs tmpfs /tmp
mkdir -p /run/netns
ip link set lo up
hostname wine32-guest
nine=(-t 9p -o trans=virtio,version=9p2000.L,msize=262144)
mkdir -p /io
mount "${nine[@]}" io /io
work=$(cat /io/work-folder)
mkdir -p "$work"
mount "${nine[@]}" work "$work"
cd "$work" && bash /io/command >/io/output 2>&1
echo $? >/io/status
sync
umount "$work" /io
echo o >/proc/sysrq-trigger
sleep 60
EOF
  chmod 755 "$1"
}

build() {
  local problem
  problem=$(why_not)
  [ -z "$problem" ] || { echo "wine32-guest: $problem" >&2; exit 77; }
  local k folder
  k=$(key) folder="$cache/$(key)"
  mkdir -p "$cache"
  exec 8>"$cache/lock"
  flock 8
  if [ -f "$folder/ready" ]; then echo "$folder"; return; fi
  local archive started=$SECONDS
  archive=$(mirror)
  local tmp="$cache/making-$k" root
  root=$tmp/root
  unmount_root() {
    local m
    for m in proc sys dev/pts dev var/cache/apt/archives; do
      mountpoint -q "$root/$m" 2>/dev/null && umount "$root/$m"
    done
    return 0
  }
  trap 'unmount_root' EXIT
  unmount_root
  rm -rf --one-file-system "$tmp"
  mkdir -p "$tmp" "$root" "$cache/debs/partial"
  echo "wine32-guest: making the guest from $archive (a few minutes)" >&2
  # The downloaded packages stay in the cache, for the next guest to be made.
  debootstrap --variant=minbase --cache-dir="$cache/debs" "$suite" "$root" "$archive" >"$tmp/debootstrap.log" 2>&1 ||
    { tail -n 30 "$tmp/debootstrap.log" >&2; die "debootstrap failed (log: $tmp/debootstrap.log)"; }
  mount -t proc proc "$root/proc"
  mount -t sysfs sys "$root/sys"
  mount --bind /dev "$root/dev"
  mount --bind /dev/pts "$root/dev/pts"
  mount --bind "$cache/debs" "$root/var/cache/apt/archives"
  printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"  # no service starts in the chroot
  chmod 755 "$root/usr/sbin/policy-rc.d"
  echo "deb $archive $suite main" >"$root/etc/apt/sources.list"
  in_root() { chroot "$root" /usr/bin/env DEBIAN_FRONTEND=noninteractive LANG=C.UTF-8 "$@"; }
  {
    in_root dpkg --add-architecture i386 &&
      in_root apt-get update -qq &&
      in_root apt-get install -y -qq --no-install-recommends initramfs-tools &&
      printf '%s\n' "${initramfs_modules[@]}" >>"$root/etc/initramfs-tools/modules" &&
      echo MODULES=list >"$root/etc/initramfs-tools/conf.d/modules-list" &&
      in_root apt-get install -y -qq --no-install-recommends "${guest_packages[@]}"
  } >"$tmp/packages.log" 2>&1 || { tail -n 30 "$tmp/packages.log" >&2; die "installing the guest's packages failed"; }
  unmount_root
  trap - EXIT
  rm -f "$root/usr/sbin/policy-rc.d" "$root"/var/lib/apt/lists/*_dists_* 2>/dev/null || true
  echo 'wine32-guest' >"$root/etc/hostname"
  write_init "$root/sbin/guest-init"
  cp "$root"/boot/vmlinuz-* "$tmp/vmlinuz"
  cp "$root"/boot/initrd.img-* "$tmp/initrd.img"
  # Standard output names the guest's folder alone: mkfs.ext4 -d talks there.
  mkfs.ext4 -q -F -L wine32-guest -d "$root" "$tmp/disk.img" 6G >"$tmp/mkfs.log" 2>&1 ||
    { cat "$tmp/mkfs.log" >&2; die "mkfs.ext4 failed"; }
  rm -rf --one-file-system "$root"
  # The Wine prefix (a 32-bit Windows, WINEARCH=win32) is made once, here, by one boot.
  local prefix_io
  prefix_io=$(mktemp -d)
  # Under TCG wineboot can outlast the wait of the program that started it,
  # which then goes on without it: a prefix without the user's environment
  # (TEMP) and Temp folder, where tmpfile() fails. Updated until both are there.
  cat >"$prefix_io/command.sh" <<'EOF'
export WINEARCH=win32 WINEPREFIX=/opt/wine32-prefix
complete() { grep -q '^"TEMP"=' "$WINEPREFIX/user.reg" && [ -d "$WINEPREFIX/drive_c/users/root/Temp" ]; }
/usr/lib/wine/wine wineboot -i
/usr/lib/wine/wineserver -w
for _ in 1 2 3; do
  complete && exit 0
  /usr/lib/wine/wine wineboot -u
  /usr/lib/wine/wineserver -w
done
complete
EOF
  boot "$tmp/disk.img" "$tmp" "$prefix_io" "$prefix_io/command.sh" >"$tmp/prefix.log" 2>&1 ||
    { tail -n 30 "$tmp/prefix.log" >&2; rm -rf "$prefix_io"; die "the guest's Wine prefix could not be made (files in $tmp)"; }
  rm -rf "$prefix_io"
  touch "$tmp/ready"
  # Guests made from other inputs are not used again.
  find "$cache" -mindepth 1 -maxdepth 1 -type d -name '????????????????' -exec rm -rf --one-file-system {} +
  mv "$tmp" "$folder"
  echo "wine32-guest: guest made in $((SECONDS - started)) s" >&2
  echo "$folder"
}

# boot DISK GUEST-FOLDER WORK-FOLDER SCRIPT: one boot that runs SCRIPT in WORK-FOLDER.
boot() {
  local disk=$1 guest=$2 work=$3 script=$4 io status
  io=$(mktemp -d)
  cp "$script" "$io/command"
  echo "$work" >"$io/work-folder"
  local share=(security_model=passthrough,multidevs=remap)
  timeout -s KILL "${WINE32_GUEST_TIMEOUT:-3600}" "$qemu" "${qemu_machine[@]}" \
    -kernel "$guest/vmlinuz" -initrd "$guest/initrd.img" \
    -append "root=/dev/vda rw init=/sbin/guest-init console=ttyS0 quiet loglevel=3 panic=-1" \
    -drive "file=$disk,if=virtio,format=$( [[ $disk == *.qcow2 ]] && echo qcow2 || echo raw)" \
    -virtfs "local,path=$io,mount_tag=io,${share[0]}" \
    -virtfs "local,path=$work,mount_tag=work,${share[0]}" >"$io/console" 2>&1 </dev/null || true
  cat "$io/output" 2>/dev/null
  if [ ! -f "$io/status" ]; then
    echo "wine32-guest: the guest ended without running the command to its end; its console:" >&2
    tail -n 40 "$io/console" >&2
    rm -rf "$io"
    return 1
  fi
  status=$(cat "$io/status")
  rm -rf "$io"
  return "$status"
}

run() {
  [ $# -eq 2 ] || die "usage: wine32-guest.sh run WORK-FOLDER SCRIPT"
  local work script guest overlay status=0
  work=$(realpath "$1") script=$(realpath "$2")
  [ -f "$script" ] || die "no script $2"
  guest=$(build) || return $?
  overlay=$(mktemp --suffix=.qcow2)
  qemu-img create -q -f qcow2 -b "$guest/disk.img" -F raw "$overlay"
  boot "$overlay" "$guest" "$work" "$script" || status=$?
  rm -f "$overlay"
  return "$status"
}

case ${1:-} in
  check) problem=$(why_not); [ -z "$problem" ] || { echo "$problem"; exit 77; } ;;
  build) build ;;
  mirror) mirror || { echo "no Debian $suite archive named in the apt sources" >&2; exit 1; } ;;
  run) shift; run "$@" ;;
  *) die "usage: wine32-guest.sh check | build | mirror | run WORK-FOLDER SCRIPT" ;;
esac
