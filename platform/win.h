// Stand-ins for the few Windows calls and types the library uses: file
// deletion, the clock and a pause, the process heap, window and device-context
// handles and the three drawing calls.
//
// Conventions:
//  - BOOL results are non-zero on success, as on Windows.
//  - The process heap has a test switch, rvSetHeapFailAfter, that makes
//    allocations fail; it exists so that allocation failure paths can be
//    exercised. Hosts never need it. The clock has one too,
//    rvSetFixedSystemTime, so that names made from the time can be checked.
//  - An HDC is a recording device context (DrawingContext): it keeps every
//    MoveToEx, LineTo and TextOutA call in order so that a host can show or
//    render what was drawn.
//  - An HWND is a view window that knows which part of its image it shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "rvprep_export.h"

typedef int BOOL;
typedef uint32_t DWORD;
typedef uint16_t WORD;
typedef void* HANDLE;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Four double coordinates: first corner's column and line, second corner's
// column and line.
struct D_RECT {
    double x1 = 0;
    double y1 = 0;
    double x2 = 0;
    double y2 = 0;
};

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};

RVPREP_API BOOL DeleteFileA(const char* path);
RVPREP_API void GetSystemTime(SYSTEMTIME* st);  // UTC
// Test switch: GetSystemTime gives a copy of *time from now on; null goes
// back to the system clock (the default).
RVPREP_API void rvSetFixedSystemTime(const SYSTEMTIME* time);
RVPREP_API void Sleep(DWORD milliseconds);

#define HEAP_ZERO_MEMORY 0x00000008u
RVPREP_API HANDLE GetProcessHeap();
RVPREP_API void* HeapAlloc(HANDLE heap, DWORD flags, size_t bytes);
RVPREP_API BOOL HeapFree(HANDLE heap, DWORD flags, void* block);
// Test switch: after `successes` more successful allocations, every
// HeapAlloc returns null. A negative count turns failures off (the default).
RVPREP_API void rvSetHeapFailAfter(long successes);
// Blocks currently allocated from the process heap and not yet freed.
RVPREP_API long rvHeapBlocksInUse();

struct POINT {
    long x;
    long y;
};

// A recording device context.
struct RVPREP_API DrawingContext {
    enum class Op { MoveTo, LineTo, Text };
    struct Call {
        Op op;
        int x;
        int y;
        std::string text;  // Text only, UTF-8
    };
    std::vector<Call> calls;
    int cur_x = 0;
    int cur_y = 0;
};
typedef DrawingContext* HDC;

RVPREP_API BOOL MoveToEx(HDC dc, int x, int y, POINT* previous);
RVPREP_API BOOL LineTo(HDC dc, int x, int y);
RVPREP_API BOOL TextOutA(HDC dc, int x, int y, const char* text, int length);

// A view window: the part of its image that it shows, in cell units, with
// the horizontal coordinate counted from the image's left edge and the
// vertical one counted upward from its bottom edge.
struct HWND__ {
    D_RECT visible;
};
typedef HWND__* HWND;
