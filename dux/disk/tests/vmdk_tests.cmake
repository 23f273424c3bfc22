tools_add_test(NAME dux_disk_vmdk_peer_test SOURCES vmdk_peer_test.cpp LIBS dux_disk LABELS peer TIMEOUT 900)
find_package(OpenSSL REQUIRED)
tools_add_test(NAME dux_disk_vmdk_test SOURCES vmdk_test.cpp LIBS dux_disk w32 OpenSSL::Crypto)
