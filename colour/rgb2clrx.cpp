// Conversion of one RGB colour into a colour space.
//
// Plan:
//  1. The byte form widens R, G, B to doubles and hands them on.
//  2. The double form dispatches on the space to its formula (formulas.h);
//     a value outside the enumeration writes nothing.
#include "colour.h"

#include "formulas.h"

void _rvRGB2ClrX(CLR_SPACE space, unsigned char* rgb, double* out) {
    double c[3] = {static_cast<double>(rgb[0]), static_cast<double>(rgb[1]), static_cast<double>(rgb[2])};
    _rvRGB2ClrX(space, c, out);
}

void _rvRGB2ClrX(CLR_SPACE space, double* rgb, double* out) {
    rvprep::colour::convert(space, rgb[0], rgb[1], rgb[2], out);
}
