// Colour segmentation: conditions, layers, template files and the segmentation.
#pragma once

#include "raster.h"
