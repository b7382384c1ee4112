#!/bin/bash
# Usage: scan-fpu.sh FILE...   (MIPS, s390x, ARM or AArch64 ELF objects or
#                               shared objects)
# Fails if the disassembly of any FILE holds a floating-point instruction or
# a call of libgcc's software floating point, and prints those lines: the
# conversion code is meant to be integer only. Exit status: 0 none found,
# 1 found, 2 a file could not be scanned.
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
# ARM (A32/T32): the hard-float ABI has VFP registers that integer code may
# use as moves (vmov d16, r0, r1) and NEON integer lanes (vadd.i16,
# vmull.s16), so neither proves anything. Floating-point arithmetic names
# its format (vadd.f32, vcmp.f64, vmov.f32 #1.0, vcvt.f64.s32); the
# status register is read after every comparison (vmrs, vmsr).
arm_re=$'\t''(v[a-z0-9]*(\.[a-z0-9]+)*\.f(16|32|64)(\.[a-z0-9]+)*|vcvt[a-z]*(\.[a-z0-9]+)*|vmrs|vmsr)('$'\t''|$)'
# AArch64: fmov moves integer bits between general and SIMD registers (as
# the vector kernels do); every other f-mnemonic is floating-point
# arithmetic (fadd, fcmp, fcvtzs, frintx, fmla), as are scvtf and ucvtf
# and an fmov of an immediate (fmov d0, #1.0).
aarch64_re=$'\t''(f([a-ln-z]|m[a-np-z])[a-z0-9]*|[su]cvtf)('$'\t''|$)|'$'\t''fmov'$'\t''[^;]*#'
# Every target: calls of libgcc's software floating point, which the
# compiler emits for what the FPU cannot do (ARM's __aeabi_l2d and
# __aeabi_dadd, __floatdidf, __floattidf, __multf3, __extendsfdf2, ...):
# floating point as surely as an FPU instruction, and on boards without an
# FPU the only form it takes.
softfp_re='<__(aeabi_(c?[dfh][a-z0-9]*|u?[il]2[dfh])|(add|sub|mul|div|neg|eq|ne|lt|le|gt|ge|unord|cmp)[sdtxh]f[23]|(float|fix|fixuns)[a-z]*[sdtxh]f[a-z]*|(extend|trunc)[sdtxh]f[sdtxh]f2|pow[isdtx]f2)(@plt)?>'

status=0
for f in "$@"; do
  case $(file -bL "$f") in
    *MIPS*)  tool=mipsel-linux-gnu-objdump; re=$mips_re ;;
    *S/390*) tool=s390x-linux-gnu-objdump;  re=$s390_re ;;
    *ARM\ aarch64*) tool=aarch64-linux-gnu-objdump; re=$aarch64_re ;;
    *ARM*)   tool=arm-linux-gnueabihf-objdump; re=$arm_re ;;
    *) echo "$f: not a MIPS, s390x, ARM or AArch64 ELF file" >&2; exit 2 ;;
  esac
  re="$re|$softfp_re"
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
