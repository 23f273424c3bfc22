# Tests of the disk endpoints.
tools_add_test(NAME dux_disk_endpoint_local_test SOURCES endpoint_local_test.cpp LIBS dux_disk)
tools_add_test(NAME dux_disk_endpoint_physical_test SOURCES endpoint_physical_test.cpp LIBS dux_disk)
tools_add_test(NAME dux_disk_endpoint_p2v_test SOURCES endpoint_p2v_test.cpp LIBS dux_disk vss)
# Two stand-ins of the virtual disk service for the attach tests: one that
# attaches, one that lacks an entry point.
add_library(endpoint_virtdisk_fake SHARED endpoint_virtdisk_fake.cpp)
target_link_libraries(endpoint_virtdisk_fake PRIVATE virtdisk_headers)
add_library(endpoint_virtdisk_partial SHARED endpoint_virtdisk_fake.cpp)
target_link_libraries(endpoint_virtdisk_partial PRIVATE virtdisk_headers)
target_compile_definitions(endpoint_virtdisk_partial PRIVATE VIRTDISK_FAKE_PARTIAL)
set_target_properties(endpoint_virtdisk_fake endpoint_virtdisk_partial PROPERTIES CXX_VISIBILITY_PRESET hidden)
tools_add_test(NAME dux_disk_endpoint_attach_test SOURCES endpoint_attach_test.cpp LIBS dux_disk)
add_dependencies(dux_disk_endpoint_attach_test endpoint_virtdisk_fake endpoint_virtdisk_partial virtdisk)
tools_add_test(NAME dux_disk_endpoint_matrix_test SOURCES endpoint_matrix_test.cpp LIBS dux_disk LABELS peer
               TIMEOUT 900)
tools_add_fuzz(NAME dux_disk_endpoint_volume_fuzz SOURCES endpoint_volume_fuzz.cpp LIBS dux_disk
               CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/endpoint_volume)
tools_add_bench(NAME dux_disk_endpoint_p2v_bench SOURCES endpoint_p2v_bench.cpp LIBS dux_disk)
