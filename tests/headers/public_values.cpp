// The public values in C++17.
#include "public_values.h"

int quil_public_values_cxx();
int quil_public_values_cxx() { return ZV_SUCCESS; }
