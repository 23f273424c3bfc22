# What the simulated peers share with the product.
#
#   tools_check_peer_layouts()
#       A peer (a target of sim/) keeps decoders of its own, so that a mistake
#       in the product cannot hide in both ends of a test. Where a peer links a
#       target of the product (one outside sim/ and platform/), that target
#       holds a layout that both ends must speak alike (the gateway text, the
#       byte order of fields, the truck's device contract, the service's
#       interface description), and a test of the product pins that layout
#       with golden bytes written out in the test. TOOLS_PEER_LAYOUTS names,
#       for each such target, the test file and the test that holds them. The
#       configure stops on a peer that links a product target not in the
#       table, and on an entry whose file or test is not there. Call it at the
#       end of the top level.

# "target=test file:Suite, Test" (the file from the repository root).
set(TOOLS_PEER_LAYOUTS
  "kvxframe=library/tests/frame_test.cpp:GatewayFrame, PrintsTheRecordAsLowerCaseHex"
  "tools_support=support/tests/support_test.cpp:ByteOrder, LoadsAndStoresEachWidth"
  "trucklink_contract=truck/link/tests/usblink_test.cpp:OnAdapter, ShortConnectFrameAndTheNextSequence"
  "vboxbridge_soap=vboxbridge/tests/bridge_sim_test.cpp:BridgeSim, RequestBytesOfLogonCreateMediumAndWrite")

include(${CMAKE_CURRENT_LIST_DIR}/LinkCheck.cmake)

function(tools_check_peer_layouts)
  _tools_collect_targets(${CMAKE_SOURCE_DIR} targets imported)
  set(problems "")
  foreach(entry IN LISTS TOOLS_PEER_LAYOUTS)
    if(NOT entry MATCHES "^([^=]+)=([^:]+):(.+)$")
      string(APPEND problems "\n  \"${entry}\": not target=file:Suite, Test")
      continue()
    endif()
    set(shared ${CMAKE_MATCH_1})
    set(file ${CMAKE_MATCH_2})
    set(test ${CMAKE_MATCH_3})
    list(APPEND pinned ${shared})
    if(NOT EXISTS ${CMAKE_SOURCE_DIR}/${file})
      string(APPEND problems "\n  ${shared}: its golden test ${file} is not there")
      continue()
    endif()
    string(REPLACE ", " ",[ \t\r\n]*" test_pattern "${test}")
    file(READ ${CMAKE_SOURCE_DIR}/${file} text)
    if(NOT text MATCHES "TEST(_F|_P)?\\([ \t\r\n]*${test_pattern}[ \t\r\n]*\\)")
      string(APPEND problems "\n  ${shared}: ${file} has no test ${test}")
    endif()
  endforeach()
  foreach(target IN LISTS targets)
    get_target_property(dir ${target} SOURCE_DIR)
    file(RELATIVE_PATH dir ${CMAKE_SOURCE_DIR} ${dir})
    if(NOT dir MATCHES "^sim(/|$)" OR dir MATCHES "/tests$")
      continue()
    endif()
    _tools_link_edges(${target} edges)
    foreach(to IN LISTS edges)
      get_target_property(to_dir ${to} SOURCE_DIR)
      file(RELATIVE_PATH to_dir ${CMAKE_SOURCE_DIR} ${to_dir})
      if(to_dir MATCHES "^(sim|platform)(/|$)" OR to IN_LIST pinned)
        continue()
      endif()
      string(APPEND problems "\n  ${target} (${dir}) links ${to} of ${to_dir}, which no golden test pins")
    endforeach()
  endforeach()
  if(problems)
    message(FATAL_ERROR "The simulated peers share layouts with the product that nothing pins:${problems}\n"
                        "A peer keeps decoders of its own; a layout it shares has golden bytes in a test "
                        "(TOOLS_PEER_LAYOUTS, cmake/PeerLayouts.cmake).")
  endif()
endfunction()
