/*
 * Types shared by every card module and the host: module ids and module end points.
 */
#ifndef ZV_GLOBAL_TYPE_H
#define ZV_GLOBAL_TYPE_H

#include "zv_base_type.h"
#include "zv_mod_id.h"

#endif /* ZV_GLOBAL_TYPE_H */
