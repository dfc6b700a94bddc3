// Gray conversion and neighbourhood smoothing.
#pragma once

#include "raster.h"
