#!/bin/bash
# Usage: make-board-image.sh DIR
#
# Makes in DIR what cross/board.sh boots on qemu's Malta board: a Debian
# bookworm mipsel system installed the way a board's first boot installs it
# (root.ext4), the Malta kernel of that system (vmlinux) and a small
# initramfs that loads the disk and ext4 modules and starts the given init
# (initrd.gz). When DIR already holds an image made from the same package
# list and steps it is kept, so CI makes it once; delete DIR for a fresh one.
# One maker at a time (a lock beside it, DIR.lock), and a new image
# replaces the old one in one rename (DIR is a link to the folder that
# holds it), so a run never boots an image half made or gone.
#
# No loop mount and no binfmt_misc: mmdebstrap only downloads and unpacks
# (extract), mke2fs -d writes the tree into an image, and the packages'
# maintainer scripts run on the emulated board itself, booted once with a
# script as PID 1 that installs every downloaded package with dpkg.
set -euo pipefail
. "$(dirname "$0")/../scripts/lib.sh"

dir=${1:?usage: $0 DIR}

# The board's userland: GStreamer's tools and the base and good plugins,
# ALSA's (alsasrc/alsasink and the loopback card), kmod for modprobe, the
# kernel with its modules, and a static busybox for the initramfs.
packages=(
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gstreamer1.0-alsa alsa-utils kmod linux-image-4kc-malta busybox-static
  usr-is-merged
)
# The modules the initramfs loads, with what they depend on: Malta's IDE
# controller and ext4 (whose metadata checksums need crc32c).
initrd_modules=(ata_piix crc32c_generic ext4)

# Bump layout= when the steps below change.
want="layout=5 suite=bookworm arch=mipsel packages=${packages[*]}"
stamp=$dir/stamp
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
  exit 0
fi
# A second caller waits for the first, then finds the image made.
tarnwick_cache_lock "$dir.lock"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
  exit 0
fi

"$tarnwick_root/scripts/deps.sh" mmdebstrap qemu-system-mips e2fsprogs cpio

tmp=$dir.tmp.$$
rm -rf "$tmp"
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp"
tree=$tmp/tree
start=$SECONDS

echo "board: downloading and unpacking the mipsel system"
# The merged /usr of a bookworm system, laid out before anything unpacks.
mmdebstrap --quiet --variant=extract --arch=mipsel --skip=cleanup/apt/cache \
  --setup-hook='sh /usr/share/mmdebstrap/hooks/merged-usr/setup00.sh "$1"' \
  --include='?essential' --include="$(IFS=,; echo "${packages[*]}")" \
  bookworm "$tree" </dev/null

kernel=$(cd "$tree/lib/modules" && ls)
[ "$(echo "$kernel" | wc -l)" = 1 ] || { echo "board: not one kernel: $kernel" >&2; exit 1; }
cp "$tree/boot/vmlinuz-$kernel" "$tmp/vmlinux"
echo "$kernel" >"$tmp/kernel"

# The initramfs: busybox, the modules in the order they load, and /init.
initrd=$tmp/initrd
mkdir -p "$initrd"/{bin,dev,proc,sys,root,modules}
cp "$tree/bin/busybox" "$initrd/bin/busybox"
modules=$tree/lib/modules/$kernel
module_file () {
  find "$modules" -name "$(echo "$1" | sed 's/[-_]/[-_]/g').ko" | head -n 1
}
order=()
add_module () {
  local file dep
  file=$(module_file "$1")
  [ -n "$file" ] || { echo "board: no module $1 in $kernel" >&2; exit 1; }
  for dep in $(tr '\0' '\n' <"$file" | sed -n 's/^depends=//p' | tr ',' ' '); do
    add_module "$dep"
  done
  case " ${order[*]} " in *" $(basename "$file") "*) return ;; esac
  cp "$file" "$initrd/modules/"
  order+=("$(basename "$file")")
}
for m in "${initrd_modules[@]}"; do add_module "$m"; done
printf '%s\n' "${order[@]}" >"$initrd/modules/order"
cat >"$initrd/init" <<'EOF'
#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t devtmpfs dev /dev
for m in $(cat /modules/order); do insmod /modules/$m; done
init=/sbin/init
for arg in $(cat /proc/cmdline); do
  case $arg in init=*) init=${arg#init=} ;; esac
done
# mount_label LABEL DIR: the disk of that label, once the kernel has found
# it. Disks are found by label, never by name: both sit on one IDE host,
# probed asynchronously, so either may come up as sda. The bound is the
# number of polls, two minutes on an idle host and longer on a busy one.
mount_label () {
  tries=0
  err="no such disk"
  until dev=$(findfs "LABEL=$1" 2>/dev/null) && err=$(mount -t ext4 "$dev" "$2" 2>&1); do
    tries=$((tries + 1))
    if [ $tries -ge 600 ]; then
      echo "initramfs: cannot mount the disk labelled $1 on $2: $err; the disks:"
      cat /proc/partitions
      reboot -f
    fi
    sleep 0.2
  done
}
mount_label board /root
# A second disk, when the command line asks for it, is the run's own
# (its script, inputs and results) at /mnt, labelled tarnwick-run.
case " $(cat /proc/cmdline) " in
  *" tarnwick.io "*) mount_label tarnwick-run /root/mnt ;;
esac
umount /proc
mount --move /dev /root/dev
exec switch_root /root "$init"
EOF
chmod 755 "$initrd/init"
(cd "$initrd" && find . | LC_ALL=C sort | cpio --quiet -o -H newc -R 0:0) | gzip -9n >"$tmp/initrd.gz"
rm -rf "$initrd"

# The first boot: every downloaded package installed by dpkg, the
# essential ones first (as a bootstrap does), then the rest; dependencies
# are met only once all are unpacked, so dpkg configures what is left at
# the end, and nothing may stay half-installed.
archives=var/cache/apt/archives
essential=()
rest=()
for deb in "$tree/$archives"/*.deb; do
  if [ "$(dpkg-deb -f "$deb" Essential)" = yes ]; then
    essential+=("/$archives/$(basename "$deb")")
  else
    rest+=("/$archives/$(basename "$deb")")
  fi
done
echo $(( ${#essential[@]} + ${#rest[@]} )) >"$tmp/packages"
cat >"$tree/tarnwick-first-boot" <<EOF
#!/bin/sh
# PID 1 of the first boot; the board resets when it is done.
export PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive
# No initrd of the system's own: the kernel's hook would spend minutes on
# one that is never booted (the board boots this script's initramfs).
export INITRD=No
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t tmpfs tmp /tmp
(
  set -e
  dpkg="dpkg --force-unsafe-io --force-confdef --force-confold"
  \$dpkg --force-depends --install ${essential[*]}
  \$dpkg --force-depends --install ${rest[*]} || echo "first-boot: configuring what is left"
  \$dpkg --configure -a
  [ -z "\$(dpkg --audit)" ]
  depmod -a $kernel
  rm -f /$archives/*.deb
  echo ok >/tarnwick-first-boot.ok
) </dev/null >/tarnwick-first-boot.log 2>&1
sync
umount /tmp
mount -o remount,ro /
echo b >/proc/sysrq-trigger
EOF
chmod 755 "$tree/tarnwick-first-boot"

size_mb=$(( $(du -sm "$tree" | cut -f1) * 2 + 256 ))
mke2fs -q -t ext4 -d "$tree" -L board "$tmp/root.ext4" "${size_mb}M"
rm -rf "$tree"
echo "board: unpacked and imaged in $((SECONDS - start)) s; installing on the board"

boot=$SECONDS
# The board resets at the end (or the kernel panics, and with panic=1
# resets); with -no-reboot qemu exits then.
timeout 3600 qemu-system-mipsel -M malta -m 256 -cpu 24Kf -nographic -vga none -no-reboot \
  -net none -kernel "$tmp/vmlinux" -initrd "$tmp/initrd.gz" \
  -append "console=ttyS0 panic=1 rw init=/tarnwick-first-boot" \
  -drive file="$tmp/root.ext4",format=raw,if=ide,index=0 \
  </dev/null >"$tmp/first-boot.console" 2>&1 || true
if ! debugfs -R 'stat /tarnwick-first-boot.ok' "$tmp/root.ext4" 2>/dev/null | grep -q Inode; then
  debugfs -R 'cat /tarnwick-first-boot.log' "$tmp/root.ext4" 2>/dev/null >"$tmp/first-boot.log"
  grep -v 'pre-dependency problem' "$tmp/first-boot.log" | tail -n 40 >&2 || true
  tail -n 20 "$tmp/first-boot.console" >&2
  rm -rf "$dir.failed"
  mv "$tmp" "$dir.failed"
  echo "board: the first boot did not install the system (see $dir.failed)" >&2
  exit 1
fi
e2fsck -fy "$tmp/root.ext4" >/dev/null 2>&1 || [ $? -le 1 ]
resize2fs -M "$tmp/root.ext4" >/dev/null 2>&1
# Room for what the runs write (their own copy, thrown away afterwards).
resize2fs "$tmp/root.ext4" "$(( $(stat -c %s "$tmp/root.ext4") / 1048576 + 128 ))M" >/dev/null 2>&1
echo "board: installed on the board in $((SECONDS - boot)) s; made in $((SECONDS - start)) s"
# How long the making took, for the reports of the runs that use it.
echo "$((SECONDS - start)) $((SECONDS - boot)) $(date -u +%Y-%m-%d)" >"$tmp/made"

echo "$want" >"$tmp/stamp"
made=$dir.$(date -u +%Y%m%dT%H%M%S).$$
mv -T "$tmp" "$made"
tarnwick_cache_swap "$dir" "$made"
trap - EXIT
