# Tests of the disk endpoints.
tools_add_test(NAME dux_disk_endpoint_local_test SOURCES endpoint_local_test.cpp LIBS dux_disk)
tools_add_test(NAME dux_disk_endpoint_physical_test SOURCES endpoint_physical_test.cpp LIBS dux_disk)
tools_add_test(NAME dux_disk_endpoint_p2v_test SOURCES endpoint_p2v_test.cpp LIBS dux_disk vss)
