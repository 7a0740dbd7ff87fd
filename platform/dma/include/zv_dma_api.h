/*
 * Card DMA library (libzv_dmadim): its API is header/external/zv_dmadim_api.h.
 */
#ifndef ZV_DMA_API_H
#define ZV_DMA_API_H

#include "zv_dmadim_api.h"

#endif /* ZV_DMA_API_H */
