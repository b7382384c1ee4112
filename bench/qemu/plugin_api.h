/* The part of qemu's TCG plugin interface (API version 1, qemu 7.2 and
 * later) that the instruction counter uses. Debian ships qemu-user with
 * plugin support but without the interface header, so the few entry points
 * are declared here as qemu exports them. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#define QEMU_PLUGIN_EXPORT __attribute__ ((visibility ("default")))

typedef uint64_t qemu_plugin_id_t;
typedef struct qemu_info_t qemu_info_t;   /* not read */
struct qemu_plugin_tb;

enum qemu_plugin_cb_flags {
  QEMU_PLUGIN_CB_NO_REGS,
  QEMU_PLUGIN_CB_R_REGS,
  QEMU_PLUGIN_CB_RW_REGS,
};

typedef void (*qemu_plugin_udata_cb_t) (qemu_plugin_id_t id, void *userdata);
typedef void (*qemu_plugin_vcpu_udata_cb_t) (unsigned int vcpu_index,
    void *userdata);
typedef void (*qemu_plugin_vcpu_tb_trans_cb_t) (qemu_plugin_id_t id,
    struct qemu_plugin_tb *tb);

void qemu_plugin_register_vcpu_tb_trans_cb (qemu_plugin_id_t id,
    qemu_plugin_vcpu_tb_trans_cb_t cb);
void qemu_plugin_register_vcpu_tb_exec_cb (struct qemu_plugin_tb *tb,
    qemu_plugin_vcpu_udata_cb_t cb, enum qemu_plugin_cb_flags flags,
    void *userdata);
size_t qemu_plugin_tb_n_insns (const struct qemu_plugin_tb *tb);
void qemu_plugin_register_atexit_cb (qemu_plugin_id_t id,
    qemu_plugin_udata_cb_t cb, void *userdata);
void qemu_plugin_outs (const char *string);
