// rvprep: everything a host needs, the exported interface of every
// subsystem together with the raster store and the host hooks.
#pragma once

#include "rvprep_export.h"

#include "dc_svg.h"
#include "hooks.h"
#include "mfc.h"
#include "rvxbase.h"
#include "win.h"

#include "cleaning.h"
#include "colour.h"
#include "filters.h"
#include "histogram.h"
#include "jobframe.h"
#include "quantize.h"
#include "raster.h"
#include "segmentation.h"
#include "vector.h"
