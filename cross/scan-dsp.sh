#!/bin/bash
# Usage: scan-dsp.sh FILE...   (MIPS ELF objects or shared objects)
# Fails if the disassembly of any FILE holds a MIPS DSP ASE instruction
# outside the DSP build of the kernels (functions whose names hold "_dsp"),
# and prints those lines: the rest of the plugin must run on a MIPS32r2
# core without the ASE, and a compiler option leaking into it (as GCC's
# link-time optimisation spreads one object's -mdsp to the whole link)
# would break that only on such a core. Use it on builds whose baseline
# has no ASE. Exit status: 0 none found, 1 found, 2 a file could not be
# scanned.
set -euo pipefail

[ $# -gt 0 ] || { echo "usage: $0 FILE..." >&2; exit 2; }

# The ASE's instructions: paired-halfword and quad-byte operations (.ph,
# .qb and their left/right forms, dpaq_s.w.ph, precrq.ph.w, raddu.w.qb),
# the word forms with saturation or rounding (shll_s.w, extr_rs.w,
# dpaq_sa.l.w), the extractions, accumulator shifts and DSPControl
# accesses, the indexed loads, and any use of accumulators 1 to 3
# (mult/madd/mfhi... $ac1; accumulator 0 is HI/LO).
dsp_re=$'\t''([a-z_]+(\.[a-z]+)*\.(ph|qb|phl|phr|qbl|qbr|qbla|qbra)(\.w)?|[a-z_]+(\.l)?\.w|extrv?_s\.h|extpv?|extpdpv?|shilov?|mthlip|wrdsp|rddsp|bposge(32|64)|insv|bitrev|lwx|lhx|lbux|addsc|addwc|modsub|prepend|append|balign)('$'\t''|$)|\$ac[1-3]'

status=0
for f in "$@"; do
  case $(file -bL "$f") in
    *MIPS*) ;;
    *) echo "$f: not a MIPS ELF file" >&2; exit 2 ;;
  esac
  disassembly=$(mipsel-linux-gnu-objdump -d --no-show-raw-insn "$f") ||
    { echo "$f: objdump failed" >&2; exit 2; }
  instructions=$(grep -cE $'^ *[0-9a-f]+:\t' <<<"$disassembly" || true)
  if [ "$instructions" -eq 0 ]; then
    echo "$f: no instructions in the disassembly" >&2
    exit 2
  fi
  # Each hit prefixed with the function it is in; the DSP build's own are
  # left out.
  hits=$(awk -v re="$dsp_re" '
      /^[0-9a-f]+ <.*>:$/ { name = $2; next }
      $0 ~ re && name !~ /_dsp/ { print name ": " $0 }' <<<"$disassembly")
  if [ -n "$hits" ]; then
    echo "$f: DSP ASE instructions outside the DSP build:" >&2
    echo "$hits" >&2
    status=1
  else
    echo "$f: $instructions instructions, no DSP ASE instruction outside the DSP build"
  fi
done
exit $status
