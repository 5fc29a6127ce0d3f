# Transfers, smoothing, the user-interface binding and the progress window of the data source.
# Included by twain_source/CMakeLists.txt.
set(PX_DS_TRANSFER_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/src/image_transfer.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/transfer_core.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/smoothing.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/ui_binding.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/progress_window.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/texts_transfer_cp936.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/progress.rc)

if(PX_WINDOWS)
  px_cp936_sources(${CMAKE_CURRENT_SOURCE_DIR}/src/texts_transfer_cp936.cpp)
else()
  # The transfer logic and the smoothing filter are portable and tested natively.
  add_library(px_ds_transfer_core STATIC ${CMAKE_CURRENT_SOURCE_DIR}/src/transfer_core.cpp
                                         ${CMAKE_CURRENT_SOURCE_DIR}/src/smoothing.cpp)
  target_include_directories(px_ds_transfer_core PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(px_ds_transfer_core PUBLIC px_common)
  px_add_test(transfer_core_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/transfer_core_test.cpp
              LIBS px_ds_transfer_core)
endif()
