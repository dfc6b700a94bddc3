// Histograms: the histogram record, statistics over image rectangles, the colour census and histogram drawing.
#pragma once

#include "raster.h"
