// The job frame and the pieces every kernel shares, for the library's own
// sources.
#pragma once

#include "jobframe.h"
