// Colour spaces: CLR_SPACE and the conversion of RGB colours into each space.
//
// Conventions:
//  - The conversion allocates nothing, keeps no state and reports nothing;
//    it writes into the caller's three doubles only the channels its space
//    defines (CLR_GRAY writes channel 0 alone; a value outside CLR_GRAY to
//    CLR_HLS writes nothing).
//  - Input is R, G, B in this order on the 0-to-255 scale, as bytes or as
//    doubles; the byte form is widened to doubles first, so both forms give
//    the same results for the same colour.
//  - Every formula works in double precision in the order in which it is
//    written below; saved segmentation ranges depend on these exact values,
//    including the constants that look slightly off (the hue factor of
//    CLR_HSI, the white point of CLR_LUV).
//  - Integer parts are truncations toward zero.
//
// Channels and their ranges for byte input (all 256^3 colours):
//   CLR_GRAY    gray 0..255
//   CLR_RGB     R, G, B 0..255
//   CLR_I1I2I3  I1 0..255, I2 and I3 -127.5..127.5
//   CLR_HSI     H degrees 0..<360, S 0..1, I 0..255
//   CLR_NRGB    R, G, B over the length of the colour, each 0..1
//   CLR_XYZ     X 0..242.25, Y 0..255, Z 0..277.695
//   CLR_XYY     x 0..~0.640, y 0..~0.600, Y 0..255
//   CLR_UCS     Y 0..255, u' 0..~0.450, v' 0..~0.561
//   CLR_LUV     L* -16..100, u* ~-87.5..178.1, v* ~-134..104.7
//   CLR_HSV     H degrees 0..<360, S 0..1, V 0..255
//   CLR_HLS     H degrees 0..<360, L 0..255, S 0..1
#pragma once

#include <cstdint>

#include "raster.h"

enum CLR_SPACE : int32_t {
    CLR_GRAY = -1,    // 0.3 R + 0.59 G + 0.11 B
    CLR_RGB = 0,      // the input copied
    CLR_I1I2I3 = 1,   // mean; (R - B) / 2; (2R - G - B) / 4
    CLR_HSI = 2,      // hue (degrees, factor 180 / 3.14159), saturation, intensity
    CLR_NRGB = 3,     // the colour as a unit vector
    CLR_XYZ = 4,      // CIE XYZ by a fixed matrix
    CLR_XYY = 5,      // chromaticity x, y and luminance Y
    CLR_UCS = 6,      // luminance Y and CIE 1976 u', v'
    CLR_LUV = 7,      // L* (no linear segment), u*, v*
    CLR_HSV = 8,      // hue (degrees), saturation, value
    CLR_HLS = 9,      // hue (degrees), lightness, saturation
};

// Widens rgb[0..2] to doubles and converts them as the overload below does.
RVPREP_API void _rvRGB2ClrX(CLR_SPACE space, unsigned char* rgb, double* out);

// Converts the triple rgb (R, G, B) into out[0..2] in the given space.
// Notes:
//  1. The hue of CLR_HSV and CLR_HLS picks the channel holding the maximum
//     by comparing the low eight bits of integer parts, R first, then G,
//     then B: ties go to red over green and green over blue, and for
//     inputs with fractions only the integer parts count.
//  2. Dark colours: CLR_HSI gives S = 0 while the integer part of I is 0;
//     CLR_LUV gives L* = -16 for black (Y = 0).
//  3. Inputs far outside 0 to 255 or NaN produce no fault, only values
//     without meaning.
RVPREP_API void _rvRGB2ClrX(CLR_SPACE space, double* rgb, double* out);

namespace rvprep::colour {

// Converts a line of byte colours, for callers that convert many cells:
// rgb holds n colours as R, G, B bytes; out receives three doubles per
// colour (out[3k .. 3k + 2] for colour k), exactly the doubles _rvRGB2ClrX
// writes cell by cell: CLR_GRAY writes out[3k] alone, a value outside the
// enumeration writes nothing. The dispatch on the space is made once per
// line, and the widest vector body the processor allows is used.
RVPREP_API void rgb_bytes_to_space(CLR_SPACE space, const unsigned char* rgb, long n, double* out);

}  // namespace rvprep::colour
