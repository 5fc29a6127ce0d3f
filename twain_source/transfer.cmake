# Transfers, smoothing, the user-interface binding and the progress window of the data source.
# Included by twain_source/CMakeLists.txt.
set(PX_DS_TRANSFER_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/src/image_transfer.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/ui_binding.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/progress_window.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/texts_transfer_cp936.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/progress.rc)

if(PX_WINDOWS)
  px_cp936_sources(${CMAKE_CURRENT_SOURCE_DIR}/src/texts_transfer_cp936.cpp)
endif()
