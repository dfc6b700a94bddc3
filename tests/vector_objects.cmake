# The objects compiled for AVX2 define no weak symbol: an inline function
# or template they instantiated could otherwise be the copy the linker keeps
# for every caller, and run AVX2 code on a processor without it.
if(CMAKE_NM AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  add_test(NAME VectorObjects.DefineNoWeakSymbols
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} "-DOBJECTS=$<JOIN:$<TARGET_OBJECTS:rvprep_objects>,|>"
            -P ${CMAKE_SOURCE_DIR}/cmake/vector_objects_check.cmake)
endif()
