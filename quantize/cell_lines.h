// Line-at-a-time writing of the quantizer's output: the palette indices of a
// line, straight into 8-bit rows, through the cell function otherwise.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "raster.h"
#include "raster/rows.h"

namespace rvprep::quantize {

// Writes a line of palette indices into band 0 of the output, as rvSetCell
// would: cells outside the output are skipped.
class IndexLines {
public:
    // Lines of `cells` indices.
    IndexLines(rvx* out, long cells) : out_(out), cells_(cells), rows_(out, 0L, CLRect(0, 0, fitting(out, cells), 0)) {}

    void write(long line, const unsigned char* index) const {
        if (rows_.unit_bytes()) {
            const long n = rows_.rect().right;
            if (!rows_.band(0) || !rows_.reaches(line) || n <= 0) return;
            std::memcpy(rows_.row(0, line), index, static_cast<size_t>(n));
            return;
        }
        for (long x = 0; x < cells_; ++x) rvSetCell(out_, 0, 0, line, x, static_cast<double>(index[x]));
    }

    // Whether write() sets the change flag itself; otherwise the caller
    // marks it once (changed()) before its lines.
    void changed() const {
        if (rows_.unit_bytes() && rows_.band(0) && rows_.reaches(0) && rows_.rect().right > 0) rows_.changed();
    }

private:
    static long fitting(rvx* out, long cells) {
        long out_cells = 0;
        rvGetLineCells(out, &out_cells);
        return std::max(0L, std::min(cells, out_cells));
    }
    rvx* out_;
    long cells_;
    RowAccess rows_;
};

}  // namespace rvprep::quantize
