/*
 * Backs a small set of Windows-style calls with POSIX and standard C++ services. Time requests
 * check a mutex-guarded override before the system clock, and heap requests pass a failure
 * countdown before reaching malloc or calloc, with a counter tracking live blocks. Drawing calls
 * render nothing: they append records to the caller's device context, whose current position the
 * move and line calls also update.
 */
#include "win.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>

#include <unistd.h>

BOOL DeleteFileA(const char* path) {
    if (!path) return FALSE;
    return ::unlink(path) == 0 ? TRUE : FALSE;
}

namespace {
std::mutex g_clock_mutex;
std::optional<SYSTEMTIME> g_fixed_time;
}  // namespace

void rvSetFixedSystemTime(const SYSTEMTIME* time) {
    const std::lock_guard<std::mutex> lock(g_clock_mutex);
    if (time) g_fixed_time = *time;
    else g_fixed_time.reset();
}

void GetSystemTime(SYSTEMTIME* st) {
    {
        // The inner scope releases the lock before the system clock is read; the copy is made
        // under it, so a concurrent override change cannot tear the result.
        const std::lock_guard<std::mutex> lock(g_clock_mutex);
        if (g_fixed_time) {
            *st = *g_fixed_time;
            return;
        }
    }
    using namespace std::chrono;
    const auto now = system_clock::now();
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count();
    // Both parts come from one reading, so they agree: 1700000000123 ms gives 1700000000 s and 123
    // ms.
    const std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    st->wYear = static_cast<WORD>(tm.tm_year + 1900);
    st->wMonth = static_cast<WORD>(tm.tm_mon + 1);
    st->wDayOfWeek = static_cast<WORD>(tm.tm_wday);
    st->wDay = static_cast<WORD>(tm.tm_mday);
    st->wHour = static_cast<WORD>(tm.tm_hour);
    st->wMinute = static_cast<WORD>(tm.tm_min);
    st->wSecond = static_cast<WORD>(tm.tm_sec);
    st->wMilliseconds = static_cast<WORD>(ms % 1000);
}

void Sleep(DWORD milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

namespace {
std::atomic<long> g_heap_fail_after{-1};
std::atomic<long> g_heap_blocks{0};
int g_heap_token;
}  // namespace

HANDLE GetProcessHeap() { return &g_heap_token; }

void* HeapAlloc(HANDLE, DWORD flags, size_t bytes) {
    // Starting from 2, two calls leave 1 and then 0; zero stays put, so later calls fail until the
    // switch is set again. Negative values skip the countdown.
    long left = g_heap_fail_after.load();
    if (left == 0) return nullptr;
    if (left > 0) g_heap_fail_after.store(left - 1);
    // Zero bytes becomes one, so null always means failure.
    void* p = (flags & HEAP_ZERO_MEMORY) ? std::calloc(1, bytes ? bytes : 1) : std::malloc(bytes ? bytes : 1);
    if (p) ++g_heap_blocks;
    return p;
}

BOOL HeapFree(HANDLE, DWORD, void* block) {
    if (!block) return TRUE;
    --g_heap_blocks;
    std::free(block);
    return TRUE;
}

void rvSetHeapFailAfter(long successes) { g_heap_fail_after.store(successes < 0 ? -1 : successes); }
long rvHeapBlocksInUse() { return g_heap_blocks.load(); }

BOOL MoveToEx(HDC dc, int x, int y, POINT* previous) {
    if (!dc) return FALSE;
    // Saved before the position is overwritten below.
    if (previous) {
        previous->x = dc->cur_x;
        previous->y = dc->cur_y;
    }
    dc->calls.push_back({DrawingContext::Op::MoveTo, x, y, {}});
    dc->cur_x = x;
    dc->cur_y = y;
    return TRUE;
}

BOOL LineTo(HDC dc, int x, int y) {
    if (!dc) return FALSE;
    dc->calls.push_back({DrawingContext::Op::LineTo, x, y, {}});
    dc->cur_x = x;
    dc->cur_y = y;
    return TRUE;
}

BOOL TextOutA(HDC dc, int x, int y, const char* text, int length) {
    if (!dc || !text || length < 0) return FALSE;
    // Copies exactly length bytes, so text needs no terminator; the current position stays
    // unchanged.
    dc->calls.push_back({DrawingContext::Op::Text, x, y, std::string(text, static_cast<size_t>(length))});
    return TRUE;
}
