/*
 * The table of public_values.inc as static assertions, with only include/external and
 * header/external on the include path: a value renamed, renumbered or missing fails the build of
 * the C and of the C++ file.
 */
#ifndef QUIL_PUBLIC_VALUES_H
#define QUIL_PUBLIC_VALUES_H

#include "all_card_headers.h"
#include "all_host_headers.h"

#ifdef __cplusplus
#define QUIL_VALUE_ASSERT static_assert
#else
#define QUIL_VALUE_ASSERT _Static_assert
#endif

#define QUIL_VALUE(name, value) QUIL_VALUE_ASSERT((long long)(name) == (value), #name " is " #value);
#define QUIL_CODE(name, value) QUIL_VALUE_ASSERT((uint32_t)(name) == (value), #name " is " #value);
#include "public_values.inc"
#undef QUIL_VALUE
#undef QUIL_CODE

#endif /* QUIL_PUBLIC_VALUES_H */
