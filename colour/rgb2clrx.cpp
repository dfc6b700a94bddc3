// Conversion of one RGB colour into a colour space.
//
// Plan:
//  1. The double form dispatches on the space to its formula (formulas.h);
//     a value outside the enumeration writes nothing.
//  2. The byte form is the double form applied to the widened colour. For
//     HSV, HLS, HSI, NRGB and LUV it takes the table paths of byte_paths.h,
//     which give the same doubles without most divisions, the arccosine and
//     the powers; XYZ, the cheapest formula, is dispatched directly.
#include "colour.h"

#include "byte_paths.h"
#include "formulas.h"

void _rvRGB2ClrX(CLR_SPACE space, unsigned char* rgb, double* out) {
    namespace c = rvprep::colour;
    switch (space) {
        case CLR_HSV: c::hsv_bytes(c::quotients(), rgb[0], rgb[1], rgb[2], out); return;
        case CLR_HLS: c::hls_bytes(c::quotients(), rgb[0], rgb[1], rgb[2], out); return;
        case CLR_LUV: c::luv_bytes(c::lightness_table(), rgb[0], rgb[1], rgb[2], out); return;
        case CLR_XYZ: c::xyz(rgb[0], rgb[1], rgb[2], out); return;
        case CLR_HSI: c::hsi_bytes(c::hsi_hues(), rgb[0], rgb[1], rgb[2], out); return;
        case CLR_NRGB: c::nrgb_bytes(c::lengths(), rgb[0], rgb[1], rgb[2], out); return;
        default: {
            double w[3] = {static_cast<double>(rgb[0]), static_cast<double>(rgb[1]), static_cast<double>(rgb[2])};
            c::convert(space, w[0], w[1], w[2], out);
        }
    }
}

void _rvRGB2ClrX(CLR_SPACE space, double* rgb, double* out) {
    rvprep::colour::convert(space, rgb[0], rgb[1], rgb[2], out);
}
