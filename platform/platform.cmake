# Foreign image files (GeoTIFF, PNG, JPEG) come through GDAL.
find_package(GDAL CONFIG REQUIRED)
list(APPEND RVPREP_PLATFORM_LIBS GDAL::GDAL)
