// Cleaning of binary and colour-table images.
#pragma once

#include "raster.h"
