/* Every card SDK header in one C file, with header/external alone on the include path. */
#include "all_card_headers.h"

int quil_card_headers_compile(void);
int quil_card_headers_compile(void) { return ZV_SUCCESS; }
