# The disk endpoints: the endpoint interface, the local endpoint, the physical
# disks of this machine and the physical disk source.
target_sources(dux_disk PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/IDisk.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LocalDisk.cpp
)
target_link_libraries(dux_disk PUBLIC w32)
