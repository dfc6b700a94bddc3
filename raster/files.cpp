// File names from the file dialog, scratch image names, and disposal of
// scratch images.
#include <cstdio>
#include <string>

#include "hooks.h"
#include "raster.h"

int _rvGetRvxFileName(CString* path, int open) {
    rvprep::FileDialogRequest request;
    request.open = open != 0;
    request.default_ext = "rvx";
    request.file_name = "*.rvx";
    request.flags = 6;
    request.filter = "RVX Files (*.rvx)|*.rvx|RVX Files (*.RVX)|*.RVX|All Files (*.*)|*.*||";
    std::string chosen;
    if (!rvprep::file_dialog(request, chosen)) chosen.clear();
    *path = chosen.c_str();
    return path->IsEmpty() ? 0 : 1;
}

void _rvGetScratchRvxFileName(CString& path) { _rvGetScratchRvxFileName(&path); }

void _rvGetScratchRvxFileName(CString* path) {
    const std::string dir = rvprep::scratch_dir();
    Sleep(1);
    *path = dir.c_str();
    *path += "/tmpClrSeg";
    SYSTEMTIME t{};
    GetSystemTime(&t);
    CString stamp;
    stamp.Format("%d%d%d%d%d%d", t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
    *path += stamp;
    *path += ".rvx";
}

void CloseScratchRvx(rvx* img) {
    if (!img) return;
    _rvSetChangeFlag(img, 0);
    // The store's full path, however long: a path cut to a fixed buffer
    // would name another file.
    const std::string path = rvGetRvxFilePath(img);
    long on_disk = 0;
    rvIsRvxFileOnDisk(img, &on_disk);
    rvCloseRvxFileForReadWrite(img);
    // An image that never reached its file has nothing to delete; a file
    // that stands at its path belongs to someone else.
    if (on_disk && !path.empty()) DeleteFileA(path.c_str());
}
