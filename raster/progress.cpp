/*
 * Opens a progress display that shows its local start time.
 */
#include <ctime>

#include "raster.h"

void _rvStartProgress(const char* title, int low, int high) {
    StartProgress();
    SetMainProgressName(title);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // Fills this call's own buffer, where localtime would use shared static storage.
    localtime_r(&now, &local);
    char text[64];
    std::strftime(text, sizeof text, "开始时间: %H:%M:%S", &local);
    SetSubProgressName(text);
    SetRange(low, high);
    SetStep(1);
}
