#!/bin/bash
# Usage: scan-fpu.sh FILE...   (MIPS or s390x ELF objects or shared objects)
# Fails if the disassembly of any FILE holds a floating-point instruction,
# and prints those lines: the conversion code is meant to be integer only.
# Exit status: 0 none found, 1 found, 2 a file could not be scanned.
set -euo pipefail

[ $# -gt 0 ] || { echo "usage: $0 FILE..." >&2; exit 2; }

# MIPS: every FPU instruction either carries a .s/.d/.ps format (add.s,
# cvt.d.w, c.lt.s, movn.d, madd.d; integer madd has none), is a
# coprocessor-1 load, store, move or branch (lwc1 sdc1 ldxc1 mtc1 mfhc1 cfc1
# bc1f), or names an FPU register ($f12, $fcc0).
mips_re=$'\t''([a-z0-9]+(\.[a-z0-9]+)*\.(s|d|ps)(\.[a-z0-9]+)*|[ls][wd]x?c1|[ls]uxc1|m[ft]h?c1|c[ft]c1|bc1[a-z]*)('$'\t''|$)|\$f[0-9]|\$fcc'
# s390x: GCC uses floating-point registers as spill slots in integer code
# (ldgr, lgdr, ld/std %fN), so registers prove nothing there. Match the
# binary floating-point mnemonics instead: they end in [edx]b, [edx]br or
# [edx]bra (adbr, aeb, cfdbra, ledbr, sqdbr, kebr, tcdb ...), or convert
# from fixed point (cdfbr, cegbr, cdlgbra). The z196 baseline has no vector
# facility, so there are no vf*/wf* instructions to look for.
s390_re=$'\t''([a-z]*[edx]br?a?|c[edx]l?[fg]br?a?)'$'\t'

status=0
for f in "$@"; do
  case $(file -bL "$f") in
    *MIPS*)  tool=mipsel-linux-gnu-objdump; re=$mips_re ;;
    *S/390*) tool=s390x-linux-gnu-objdump;  re=$s390_re ;;
    *) echo "$f: not a MIPS or s390x ELF file" >&2; exit 2 ;;
  esac
  # A failed or empty disassembly must not pass as "no floating point".
  # (The objdump of one target reads both byte orders of it.)
  disassembly=$("$tool" -d --no-show-raw-insn "$f") ||
    { echo "$f: $tool failed" >&2; exit 2; }
  instructions=$(grep -cE $'^ *[0-9a-f]+:\t' <<<"$disassembly" || true)
  if [ "$instructions" -eq 0 ]; then
    echo "$f: no instructions in the disassembly" >&2
    exit 2
  fi
  if hits=$(grep -E "$re" <<<"$disassembly"); then
    echo "$f: floating-point instructions:" >&2
    echo "$hits" >&2
    status=1
  else
    echo "$f: $instructions instructions, none floating-point"
  fi
done
exit $status
