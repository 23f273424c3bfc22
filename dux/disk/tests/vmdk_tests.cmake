tools_add_test(NAME dux_disk_vmdk_peer_test SOURCES vmdk_peer_test.cpp LIBS dux_disk LABELS peer TIMEOUT 900)
