#pragma once

// Every native module's classes.
#include "native/dmadim.hpp"
#include "native/dsp.hpp"
#include "native/engine.hpp"
#include "native/ive.hpp"
#include "native/ivps.hpp"
#include "native/sys.hpp"
#include "native/vdec.hpp"
#include "native/venc.hpp"
