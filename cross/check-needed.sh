#!/bin/bash
# Usage: check-needed.sh FILE...   (shared objects, of any ELF target)
# Fails if a FILE needs a library other than GStreamer, GStreamer base,
# GObject, GLib and libc (readelf -d, NEEDED), and prints its list: the
# plugin must not bring the C++ runtime or libgcc_s into the processes that
# load it. The dynamic loader (ld.so.1, ld-linux-*.so.N ...) is accepted
# only where the stack protector's canary is all the file takes from it: on
# targets whose canary is not in thread-local storage (MIPS, ARM), glibc
# keeps __stack_chk_guard in the loader, so a distribution's hardened build
# (-fstack-protector-strong) needs it; the line printed then says so.
# Exit status: 0 all allowed, 1 another library, 2 a file could not be
# read.
set -euo pipefail

[ $# -gt 0 ] || { echo "usage: $0 FILE..." >&2; exit 2; }

# libc by any soname (glibc libc.so.6, musl libc.so, uClibc libc.so.0).
allowed='^(libgstreamer-1\.0\.so\.0|libgstbase-1\.0\.so\.0|libgobject-2\.0\.so\.0|libglib-2\.0\.so\.0|libc\.so(\.[0-9]+)*)$'
# glibc's dynamic loaders by soname (ld.so.1 on MIPS and 32-bit PowerPC,
# ld-linux-*.so.N on ARM and x86, ld64.so.N on s390x and 64-bit PowerPC).
loader='^(ld\.so\.[0-9]+|ld-linux[-a-z0-9_]*\.so\.[0-9]+|ld64\.so\.[0-9]+)$'

status=0
for f in "$@"; do
  # readelf reads the dynamic section of every target's ELF files.
  dynamic=$(readelf -d "$f") || { echo "$f: readelf failed" >&2; exit 2; }
  needed=$(sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' <<<"$dynamic")
  if [ -z "$needed" ]; then
    echo "$f: no NEEDED entries" >&2
    exit 2
  fi
  note=
  if loaders=$(grep -E "$loader" <<<"$needed"); then
    # What the file takes from the loader: its undefined symbols whose
    # version (the number in parentheses) the version-needs section gives
    # to a loader file. Only the canary may come from there.
    versions=$(readelf -W -V "$f")
    dynsyms=$(readelf -W --dyn-syms "$f")
    from_loader=$(awk -v loader="$loader" '
        FNR == NR {
          if ($2 == "Version:" && $4 == "File:") keep = ($5 ~ loader)
          else if ($2 == "Name:" && keep) wanted["(" $NF ")"] = 1
          next
        }
        $7 == "UND" && ($NF in wanted) {sub(/@.*/, "", $8); print $8}
      ' <(sed -n '/version_r/,$p' <<<"$versions") - <<<"$dynsyms" | sort -u)
    if [ "$from_loader" = __stack_chk_guard ]; then
      needed=$(grep -vE "$loader" <<<"$needed")
      note=" (and $(paste -sd ' ' <<<"$loaders"), accepted: the stack protector's canary __stack_chk_guard comes from it)"
    elif [ -n "$from_loader" ]; then
      echo "$f: takes from $(paste -sd ' ' <<<"$loaders"): $(paste -sd ' ' <<<"$from_loader")" >&2
    fi
  fi
  if others=$(grep -vE "$allowed" <<<"$needed"); then
    echo "$f: needs libraries besides GStreamer, GLib and libc: $(paste -sd ' ' <<<"$others")" >&2
    echo "$f: NEEDED $(paste -sd ' ' <<<"$needed")" >&2
    status=1
  else
    echo "$f: NEEDED $(paste -sd ' ' <<<"$needed")$note"
  fi
done
exit $status
