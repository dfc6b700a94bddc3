// Colour quantization: the colour tree and the mapping of cells to its palette.
#pragma once

#include "raster.h"
