# The disk endpoints: the endpoint interface, the local endpoint, the physical
# disks of this machine, the used-cluster maps and the physical disk source.
find_package(PkgConfig REQUIRED)
pkg_check_modules(EXT2FS REQUIRED IMPORTED_TARGET ext2fs com_err)
target_sources(dux_disk PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/IDisk.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LocalDisk.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PhysicalInfo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PhysicalDiskSource.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VolumeBitmap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VirtDiskWrapper.cpp
)
target_link_libraries(dux_disk PUBLIC w32 PRIVATE vss virtdisk_headers PkgConfig::EXT2FS)
# Programs that attach images load the service library from their folder.
add_dependencies(dux_disk virtdisk)
