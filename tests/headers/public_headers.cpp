// Every public host header, and the card SDK headers they pull in, in one C++ file.
#include "all_card_headers.h"
#include "export_signatures.h"

int quil_public_headers_compile_cxx();
int quil_public_headers_compile_cxx() { return ZV_SUCCESS; }
