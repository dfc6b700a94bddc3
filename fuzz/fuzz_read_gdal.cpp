// Fuzz target for the GDAL input path: the bytes are a file in GDAL's
// memory file system, read by the store's GeoTIFF, PNG or JPEG format as
// their signature says (GeoTIFF otherwise), exactly as an input path would
// be. Damaged files must fail or open; nothing may crash or leak.
#include <cstdint>
#include <cstring>
#include <string>

#include <cpl_vsi.h>
#include <gdal.h>

#include "hooks.h"
#include "store_impl.h"

namespace {

class SilentBox : public rvprep::MessageBoxHook {
public:
    int show(const char*, unsigned, unsigned) override { return IDOK; }
};

const char* extension_for(const uint8_t* data, size_t size) {
    static const uint8_t png[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (size >= 8 && std::memcmp(data, png, 8) == 0) return "png";
    if (size >= 2 && data[0] == 0xFF && data[1] == 0xD8) return "jpg";
    return "tif";
}

// Images whose cells alone would pass the fuzzer's memory limit are left
// out: their allocation is the store's plain malloc, checked elsewhere.
bool small_enough(const std::string& name) {
    CPLPushErrorHandler(CPLQuietErrorHandler);
    GDALDatasetH ds = GDALOpenEx(name.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
    bool ok = false;
    if (ds) {
        const double cells = static_cast<double>(GDALGetRasterXSize(ds)) * GDALGetRasterYSize(ds) *
                             GDALGetRasterCount(ds);
        ok = cells * 8 <= 256.0 * (1 << 20);
        GDALClose(ds);
    }
    CPLPopErrorHandler();
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static SilentBox box;
    rvprep::set_message_box_hook(&box);
    static bool registered = [] {
        GDALAllRegister();
        return true;
    }();
    (void)registered;
    const char* ext = extension_for(data, size);
    const std::string name = std::string("/vsimem/fuzz.") + ext;
    VSILFILE* f = VSIFileFromMemBuffer(name.c_str(), const_cast<GByte*>(data), static_cast<vsi_l_offset>(size), FALSE);
    if (!f) return 0;
    VSIFCloseL(f);
    if (small_enough(name)) {
        rvx img{};
        rvprep::store::ImageData d;
        img.data = &d;
        rvprep::store::decode_with_gdal(ext, name, &img);
    }
    VSIUnlink(name.c_str());
    return 0;
}
