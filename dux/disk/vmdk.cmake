# VMDK images over the virtual disk library (platform/vddk), which is loaded
# at run time; building the disk library builds the two kit libraries too.
find_package(OpenSSL REQUIRED)
target_sources(dux_disk PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/DescriptorFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VmwareFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VmwareCancel.cpp
)
target_link_libraries(dux_disk PUBLIC vddk_headers PRIVATE OpenSSL::SSL OpenSSL::Crypto w32 ${CMAKE_DL_LIBS})
add_dependencies(dux_disk vixDiskLib vixMntapi)
