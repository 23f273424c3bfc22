tools_add_test(NAME dux_disk_vmdk_peer_test SOURCES vmdk_peer_test.cpp LIBS dux_disk LABELS peer TIMEOUT 900)
find_package(OpenSSL REQUIRED)
tools_add_test(NAME dux_disk_vmdk_test SOURCES vmdk_test.cpp LIBS dux_disk w32 OpenSSL::Crypto)
tools_add_test(NAME dux_disk_vmdk_corrupt_test SOURCES vmdk_corrupt_test.cpp LIBS dux_disk vddk_engine
               ENV DUX_DISK_SEEDS=${CMAKE_CURRENT_SOURCE_DIR}/seeds)
tools_add_fuzz(NAME dux_disk_vmdk_fuzz SOURCES vmdk_fuzz.cpp LIBS dux_disk vddk_engine
               CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/vmdk)
