/*
 * Request tokens (libquil_token): never 0, distinct within a process, safe from any thread.
 */
#ifndef QUIL_TOKEN_H
#define QUIL_TOKEN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

__attribute__((visibility("default"))) uint64_t quilrtGetToken(void);

#ifdef __cplusplus
}
#endif

#endif /* QUIL_TOKEN_H */
