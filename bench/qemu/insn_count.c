/* A qemu TCG plugin that counts the guest instructions a program executes,
 * for figures that are the same on every run and machine:
 *
 *   qemu-mipsel -plugin libinsn_count.so,outfile=FILE PROGRAM ...
 *
 * At exit it writes "instructions N" to FILE (or qemu's log, stderr), and
 * with the argument threads=on a line "thread I N" for each guest thread
 * after it (I in the order the threads started, 0 the main one).
 * Each translation block adds its instruction count when it starts, into a
 * counter of the guest thread that runs it (qemu-user runs each guest thread
 * on a vCPU of its own), so threads never race on one counter. A block left
 * early by a fault would count in full; the programs measured take none. */
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "plugin_api.h"

QEMU_PLUGIN_EXPORT int qemu_plugin_version = 1;

#define MAX_VCPUS 1024

static uint64_t counts[MAX_VCPUS];
static int overflowed;
static int per_thread;
static char outfile[4096];

static void tb_exec (unsigned int vcpu_index, void *userdata)
{
  if (vcpu_index < MAX_VCPUS)
    counts[vcpu_index] += (uint64_t) (uintptr_t) userdata;
  else
    overflowed = 1;
}

static void tb_trans (qemu_plugin_id_t id, struct qemu_plugin_tb *tb)
{
  (void) id;
  qemu_plugin_register_vcpu_tb_exec_cb (tb, tb_exec, QEMU_PLUGIN_CB_NO_REGS,
      (void *) (uintptr_t) qemu_plugin_tb_n_insns (tb));
}

static void at_exit (qemu_plugin_id_t id, void *userdata)
{
  (void) id;
  (void) userdata;
  uint64_t total = 0;
  for (int i = 0; i < MAX_VCPUS; i++)
    total += counts[i];
  char line[128];
  if (overflowed)
    snprintf (line, sizeof line, "instructions unknown (over %d threads)\n",
        MAX_VCPUS);
  else
    snprintf (line, sizeof line, "instructions %" PRIu64 "\n", total);
  FILE *f = outfile[0] != '\0' ? fopen (outfile, "w") : NULL;
  if (f != NULL)
    fputs (line, f);
  else
    qemu_plugin_outs (line);
  for (int i = 0; per_thread && !overflowed && i < MAX_VCPUS; i++) {
    if (counts[i] == 0)
      continue;
    snprintf (line, sizeof line, "thread %d %" PRIu64 "\n", i, counts[i]);
    if (f != NULL)
      fputs (line, f);
    else
      qemu_plugin_outs (line);
  }
  if (f != NULL)
    fclose (f);
}

QEMU_PLUGIN_EXPORT int qemu_plugin_install (qemu_plugin_id_t id,
    const qemu_info_t *info, int argc, char **argv)
{
  (void) info;
  for (int i = 0; i < argc; i++) {
    if (strncmp (argv[i], "outfile=", 8) == 0
        && strlen (argv[i] + 8) < sizeof outfile) {
      strcpy (outfile, argv[i] + 8);
    } else if (strcmp (argv[i], "threads=on") == 0) {
      per_thread = 1;
    } else {
      fprintf (stderr, "insn_count: unknown argument %s\n", argv[i]);
      return -1;
    }
  }
  qemu_plugin_register_vcpu_tb_trans_cb (id, tb_trans);
  qemu_plugin_register_atexit_cb (id, at_exit, NULL);
  return 0;
}
