# Unity builds: a target of several sources compiles them in batches, one
# compiler run per batch of up to TOOLS_UNITY_BATCH files, so that the headers
# they share are read, and their inline and template code generated, once per
# batch instead of once per file (docs/building.md, "Unity builds").
#
#   tools_unity_builds()
#       Called once at the end of the top level: turns UNITY_BUILD on for
#       every library, program and object library of the tree with two
#       sources or more (one batch each, or batches of TOOLS_UNITY_BATCH),
#       except those of TOOLS_UNITY_OFF, and compiles the
#       files of TOOLS_UNITY_APART on their own. A file goes apart when it does
#       not compile beside the others of its batch: a file-local helper or
#       type of the same name as another file's (unnamed namespaces and static
#       functions of one batch are one), a header without a guard, a macro
#       of one file that breaks another's header, or a file-local type that
#       the compiler, seeing the file as included, then takes for a header's.
#       Files with compile properties of their own stay out of the batches
#       anyway (CMake leaves them alone).

# On in gcc's builds (the default and the CI's), whose batches are checked;
# clang's (the fuzz build) build file by file unless asked.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(TOOLS_UNITY_BUILD_DEFAULT ON)
else()
  set(TOOLS_UNITY_BUILD_DEFAULT OFF)
endif()
option(TOOLS_UNITY_BUILD "Compile the sources of a target in batches (unity builds)" ${TOOLS_UNITY_BUILD_DEFAULT})
# Batches of eight: one batch of a whole target would read its shared headers
# once, but then every file of the target sees every other's file-local names
# (a test of the truck shell's dialog failed so built and passes in batches of
# eight), and a change to one file compiles the whole target again.
set(TOOLS_UNITY_BATCH 8 CACHE STRING "Sources per unity batch (0: every source of a target in one)")

# Targets built file by file: most of their files clash, or they were not yet
# built in batches.
set(TOOLS_UNITY_OFF dux_console_peer_test)

# Sources, from the repository root, compiled on their own.
set(TOOLS_UNITY_APART
  confeditor/tests/window_test.cpp
  dux/app/HostTree.cpp
  dux/app/OptionPages.cpp
  dux/app/tests/aws_vbox_test.cpp
  dux/app/tests/azure_proxmox_test.cpp
  dux/console/ConvertCommand.cpp
  dux/endpoints/LocalDisk.cpp
  dux/formats/Qcow2File.cpp
  dux/platforms/WrapperESXICreate.cpp
  dux/platforms/WrapperESXIInventory.cpp
  dux/platforms/WrapperHyperVConfig.cpp
  dux/platforms/WrapperHyperVInventory.cpp
  dux/platforms/WrapperS3.cpp
  dux/platforms/tests/ovirt_client_test.cpp
  dux/platforms/tests/ovirt_virtio_test.cpp
  dux/texts/tests/language_test.cpp
  library/src/kvx_usb.c
  library/src/kvx_virtual.c
  platform/azure_storage/tests/storage_test.cpp
  platform/kmdf/src/pci.c
  platform/mfc/src/devicechange.cpp
  platform/mfc/src/file.cpp
  platform/treelist/src/TreeListCtrl.cpp
  platform/treelist/tests/treelist_test.cpp
  platform/win32/src/device_server.cpp
  platform/win32/src/process.cpp
  platform/win32/src/profile.cpp
  platform/win32/src/registry.cpp
  platform/win32/src/sync.cpp
  platform/winhttp/src/wininet.cpp
  platform/wmi/src/object.cpp
  sim/canbus/src/bus.cpp
  sim/canbus/tests/bus_test.cpp
  sim/httpfake/src/raw.cpp
  sim/httpfake/tests/httpfake_test.cpp
  sim/pcicard/src/card.cpp
  sim/tkmd/src/daemon.cpp
  sim/truck/src/brand_boot.cpp
  sim/truck/src/pallet_families.cpp
  sim/truck/src/pty_line.cpp
  suite/shell/src/ExtendedSettings_dlg.cpp
  suite/shell/src/Filter_frame.cpp
  suite/shell/src/LogFrame.cpp
  suite/shell/src/Main_frame.cpp
  suite/shell/src/OpenChan_dlg.cpp
  suite/shell/src/SendMessage_frame.cpp
  suite/shell/src/SignalEditorLink.cpp
  suite/shell/tests/signal_editor_probe.cpp
  suite/signals/layouter/SignalLayouter_dialog.cpp
  suite/signals/layouter/tests/lists_test.cpp
  suite/trace/TracePlayer.cpp
  suite/views/tests/view_test.cpp
  truck/brand/src/DurnakService.cpp
  truck/brand/tests/change_dialogs_test.cpp
  truck/brand/tests/diag_dialogs_test.cpp
  truck/brand/tests/durnak_cb_test.cpp
  truck/brand/tests/software_test.cpp
  truck/link/src/ErgIf.cpp
  truck/link/src/MailboxImage.cpp
  truck/link/src/UsbLink.cpp
  truck/link/tests/bootsize_test.cpp
  truck/link/tests/package_test.cpp
  truck/modules/src/Apm01Dlg.cpp
  truck/modules/src/BsmResources.cpp
  truck/modules/src/LithBattery.cpp
  truck/modules/src/Moskin.cpp
  truck/modules/src/Pelvane3Dlg.cpp
  truck/modules/src/Upm.cpp
  truck/modules/src/UpmEditorResources.cpp
  truck/modules/src/UpmResources.cpp
  truck/pallet/src/Pallet3700.cpp
  truck/pallet/src/Pallet3710Dlg.cpp
  truck/pallet/src/PalletAdaptrunDiag.cpp
  truck/pallet/src/PalletDiag.cpp
  truck/pallet/src/PalletDlg.cpp
  truck/pallet/src/PalletLrnWeight.cpp
  truck/pallet/src/PalletSevcon.cpp
  truck/pallet/src/PalletSoftware.cpp
  truck/pallet/src/PalletSubDialogs.cpp
  truck/pallet/src/PalletVmLoader.cpp
  truck/pallet/tests/pallet_library_test.cpp
  truck/shell/src/Diagnostics.cpp
  truck/shell/src/LearnDlg.cpp
  truck/shell/src/MainFrm.cpp
  truck/shell/src/Opr2600ErrLog.cpp
  truck/shell/src/SideLoaderSoftware.cpp
  truck/shell/src/TruckLists.cpp
  truck/shell/src/TruckServices.cpp
  truck/shell/src/WeightHeightLimit.cpp
  truck/shell/tests/brand_read.cpp
  truck/shell/tests/brandlph_test.cpp
  truck/shell/tests/linkstate_brand.cpp
  truck/shell/tests/linkstate_test.cpp
  truck/shell/tests/numericfields_test.cpp
  truck/shell/tests/sideloader_test.cpp
  truck/tables/tests/brand_test.cpp
  truck/ui/src/Upload.cpp
)

function(tools_unity_builds)
  if(NOT TOOLS_UNITY_BUILD)
    return()
  endif()
  set(apart)
  foreach(file IN LISTS TOOLS_UNITY_APART)
    list(APPEND apart ${CMAKE_SOURCE_DIR}/${file})
  endforeach()
  _tools_collect_targets(${CMAKE_SOURCE_DIR} targets imported)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$"
       OR target IN_LIST TOOLS_UNITY_OFF)
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(dir ${target} SOURCE_DIR)
    set(batched 0)
    foreach(source IN LISTS sources)
      if(source MATCHES "^\\$<" OR NOT source MATCHES "\\.(c|cc|cpp|cxx)$")
        continue()
      endif()
      get_filename_component(path ${source} ABSOLUTE BASE_DIR ${dir})
      if(path IN_LIST apart)
        set_source_files_properties(${path} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      else()
        math(EXPR batched "${batched} + 1")
      endif()
    endforeach()
    if(batched GREATER 1)
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TOOLS_UNITY_BATCH})
    endif()
  endforeach()
endfunction()
