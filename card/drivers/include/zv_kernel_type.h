/*
 * Record types shared by the card's kernel modules and, byte for byte, with user space: module
 * ids and module end points (one definition, in the SDK's zv_mod_id.h).
 */
#ifndef ZV_KERNEL_TYPE_H
#define ZV_KERNEL_TYPE_H

#include "zv_kernel.h"
#include "zv_mod_id.h"

#endif /* ZV_KERNEL_TYPE_H */
