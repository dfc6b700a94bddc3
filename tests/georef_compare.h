// Comparisons of what two images carry besides their cells, shared by the
// tests of files written in strips and of streamed operations.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "rvxbase.h"

namespace rvprep::testing {

// Checks field by field that two images agree in georeference and in file layout, with a separate
// gtest expectation for each field so that one run reports the differences together. The caller's
// text in what is added to each message, to tell which pair of images failed.
inline void expect_same_georeference(const rvprep::store::Georeference& a, const rvprep::store::Georeference& b,
                                     const std::string& what) {
    EXPECT_EQ(a.has_geotransform, b.has_geotransform) << what;
    for (int k = 0; k < 6; ++k) EXPECT_EQ(a.geotransform[k], b.geotransform[k]) << what;
    EXPECT_EQ(a.crs_wkt, b.crs_wkt) << what;
    EXPECT_EQ(a.epsg, b.epsg) << what;
    EXPECT_EQ(a.table_file_entries, b.table_file_entries) << what;
    EXPECT_EQ(a.metadata, b.metadata) << what;
    // This one is an ASSERT because the loop indexes both lists by the size of a: with unequal
    // sizes it returns before b.bands is read past its end. It leaves only this helper, so the
    // calling test carries on.
    ASSERT_EQ(a.bands.size(), b.bands.size()) << what;
    for (size_t k = 0; k < a.bands.size(); ++k) {
        EXPECT_EQ(a.bands[k].has_nodata, b.bands[k].has_nodata) << what << ": band " << k;
        EXPECT_EQ(a.bands[k].nodata, b.bands[k].nodata) << what << ": band " << k;
        EXPECT_EQ(a.bands[k].description, b.bands[k].description) << what << ": band " << k;
        EXPECT_EQ(a.bands[k].colour_interp, b.bands[k].colour_interp) << what << ": band " << k;
    }
}

inline void expect_same_layout(const rvprep::store::FileLayout& a, const rvprep::store::FileLayout& b,
                               const std::string& what) {
    EXPECT_EQ(a.compression, b.compression) << what;
    EXPECT_EQ(a.tiled, b.tiled) << what;
    EXPECT_EQ(a.block_lines, b.block_lines) << what;
    EXPECT_EQ(a.block_cells, b.block_cells) << what;
}

}  // namespace rvprep::testing
