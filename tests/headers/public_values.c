/* The public values in C11. */
#include "public_values.h"

int quil_public_values_c(void);
int quil_public_values_c(void) { return ZV_SUCCESS; }
