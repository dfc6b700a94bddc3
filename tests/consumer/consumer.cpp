// A program outside the project, built against the installed library only.
#include <rvprep.h>

#include <cstdio>
#include <string>

// Drives the library through its public calls and exits with 0 only if the checked results are
// right: a cell's round trip, the narrowing of a wide cell, copied control points and a job's
// saved output. The image src lives until the job is done, because its single control point is
// looked for twice, first in a direct copy and then in the file that run_job writes. A failed
// check returns through fail, whose 1 becomes the exit status.
static int fail(const char* what) {
    std::fprintf(stderr, "consumer: %s\n", what);
    return 1;
}

int main(int argc, char** argv) {
    if (argc < 2) return fail("usage: consumer DIR");
    const std::string dir = argv[1];
    rvx* src = nullptr;
    if (rvCreateNewRvxFileForReadWrite(nullptr, &src, 0, 2, 2, 3, RVX_BANDS_MULTI) != RVX_OK) return fail("create");
    rvSetCell(src, 0, 0, 0, 0, 12);
    if (rvGetCell(src, 0, 0, 0, 0) != 12) return fail("write and read");
    rvAddOneControlPointOfRVX(src, 1, 1, 1, 0.5, 0.5, 100.0, 200.0);

    rvx* wide = nullptr;
    rvCreateNewRvxFileForReadWrite(nullptr, &wide, 4, 1, 1, 3, RVX_BANDS_MULTI);
    // Type 4 holds 300 whole, so the byte read must drop the high bits: 300 - 256 = 44, where
    // clamping would give 255.
    for (long b = 0; b < 3; ++b) rvSetCell(wide, 0, b, 0, 0, 300);
    long bands[3] = {0, 1, 2};
    unsigned char rgb[3] = {0, 0, 0};
    _rvGetCellRGB(wide, 0, bands, RVX_BANDS_MULTI, 0, 0, rgb, nullptr);
    rvCloseNewRvxFileForReadWrite(wide);
    if (rgb[0] != 44) return fail("a stored 300 must read as 44");

    rvx* copy = nullptr;
    rvCreateNewRvxFileForReadWrite(nullptr, &copy, 0, 1, 1, 1, 0);
    if (_rvCopyControlPoints(src, copy) != 1) return fail("copy control points");
    long n = 0;
    rvGetGCPNumsOfRVX(copy, &n);
    rvCloseNewRvxFileForReadWrite(copy);
    if (n != 1) return fail("control point count");

    const std::string out = dir + "/consumer-out.rvx";
    rvprep::JobSpec job;
    job.out_bands = 1;
    job.out_bands_info = RVX_BANDS_LUT;
    job.failure_text = "failed";
    job.success_text = ("saved to " + out).c_str();
    const int ok = rvprep::run_job(src, out.c_str(), job, [](rvx* o) {
        _rvStartProgress("consumer", 0, 1);
        rvSetCell(o, 0, 0, 0, 0, 7);
        StepIt();
        EndProgress();
        return 1;
    });
    rvCloseNewRvxFileForReadWrite(src);
    if (ok != 1) return fail("job frame");
    rvx* back = nullptr;
    if (rvOpenRvxFileForReadWrite(out.c_str(), &back) != RVX_OK) return fail(rvGetLastErrorText());
    const double v = rvGetCell(back, 0, 0, 0, 0);
    // The callback wrote only the 7; the one control point expected here has to come from src
    // through run_job.
    rvGetGCPNumsOfRVX(back, &n);
    rvCloseRvxFileForReadWrite(back);
    if (v != 7 || n != 1) return fail("job output");
    std::printf("consumer: ok\n");
    return 0;
}
