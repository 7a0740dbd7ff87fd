/* A C program on the NPU proxy and the runtime engine API, run by the end-to-end test. */
#ifndef QUIL_NPU_PROGRAM_H
#define QUIL_NPU_PROGRAM_H

#include "quil_base.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Calls all 22 QUIL_ENGINE_* exports with ZV_ENGINE_* records on an echo model (one 64-byte
 * input, one 64-byte output, output = input), and loads the same model through quilrtEngine*
 * beside them. Needs a current runtime context whose card has the engine initialised in the
 * standard NPU mode. 0 on success, else the source line of the first check that failed.
 */
int npu_program_all_exports(const void* model, u32 size);

#ifdef __cplusplus
}
#endif

#endif /* QUIL_NPU_PROGRAM_H */
