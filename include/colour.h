// Colour spaces: CLR_SPACE and the conversion of RGB colours into each space.
#pragma once

#include "raster.h"
