# Transfers, smoothing, the user-interface binding and the progress window of the data source.
# Included by twain_source/CMakeLists.txt.
set(PX_DS_TRANSFER_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/src/image_transfer.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/transfer_core.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/transfer_msgs.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/smoothing.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/ui_binding.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/progress_window.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/texts_transfer_cp936.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/progress.rc)

if(PX_WINDOWS)
  px_cp936_sources(${CMAKE_CURRENT_SOURCE_DIR}/src/texts_transfer_cp936.cpp)
else()
  # The transfer logic and the smoothing filter are portable and tested natively.
  # transfer_msgs.cpp holds the DS_Entry handlers over the core; it needs the control logic
  # (px_ds_control), which a program using it links as well.
  add_library(px_ds_transfer_core STATIC ${CMAKE_CURRENT_SOURCE_DIR}/src/transfer_core.cpp
                                         ${CMAKE_CURRENT_SOURCE_DIR}/src/transfer_msgs.cpp
                                         ${CMAKE_CURRENT_SOURCE_DIR}/src/smoothing.cpp)
  target_include_directories(px_ds_transfer_core PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(px_ds_transfer_core PUBLIC px_common)
  px_add_test(transfer_core_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/transfer_core_test.cpp
              LIBS px_ds_transfer_core)
endif()

if(PX_WINDOWS)
  # A UI4470R.dll lacking two exports, beside a copy of the source in bin/xfer_ui_partial/.
  px_add_windows_dll(transfer_ui_partial OUTPUT_NAME UI4470R SUFFIX .dll
                     DEF ${CMAKE_CURRENT_SOURCE_DIR}/tests/transfer_ui_partial/partial_ui.def
                     SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/transfer_ui_partial/partial_ui.cpp)
  set_target_properties(transfer_ui_partial PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/xfer_ui_partial)
  px_add_test(transfer_ui_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/transfer_ui_test.cpp LIBS px_common
              DEPENDS twain_source_ds transfer_ui_partial)
endif()
