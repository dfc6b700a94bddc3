# Foreign image files (GeoTIFF, PNG, JPEG) come through GDAL.
find_package(GDAL CONFIG REQUIRED)
list(APPEND RVPREP_PLATFORM_LIBS GDAL::GDAL)
# DEFLATE blocks of GeoTIFF outputs are compressed by the store itself on
# several threads, with the library GDAL's TIFF driver compresses with.
find_library(RVPREP_LIBDEFLATE deflate REQUIRED)
list(APPEND RVPREP_PLATFORM_LIBS ${RVPREP_LIBDEFLATE})
