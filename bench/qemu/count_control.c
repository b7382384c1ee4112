/* A loop of a known number of instructions, for a check of the instruction
 * counter itself: "count_control N" runs N iterations of three MIPS
 * instructions (decrement, branch, the branch's delay slot), so two runs
 * must differ by exactly three instructions per iteration. */
#include <stdlib.h>

int main (int argc, char **argv)
{
  unsigned long n = argc > 1 ? strtoul (argv[1], NULL, 10) : 0;
  if (n == 0)
    return 0;
  __asm__ volatile (
      ".set push\n"
      ".set noreorder\n"
      "1: addiu %0, %0, -1\n"
      "   bnez %0, 1b\n"
      "   nop\n"
      ".set pop\n"
      : "+r" (n));
  return 0;
}
