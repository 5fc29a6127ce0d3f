# Shared build rules of the package.

set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  set(PX_WINDOWS ON)
else()
  set(PX_WINDOWS OFF)
endif()

# The x86-64 Windows build (cmake/toolchain-x86_64-mingw32.cmake); its tests run in a 64-bit
# Wine prefix of the build directory's own.
if(PX_WINDOWS AND CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(PX_X64 ON)
  set(PX_WINE_ENV "PX_WINEARCH=win64")
else()
  set(PX_X64 OFF)
  set(PX_WINE_ENV "PX_WINEARCH=win32")
endif()

add_compile_options(-Wall -Wextra -Wno-unused-parameter)

if(PX_WINDOWS)
  enable_language(RC)
  # Every binary lands in one folder, so tests find the DLLs beside them.
  set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601 WINVER=0x0601)
  # The runtime is linked statically: the package needs no DLL beyond the system's.
  add_link_options(-static -static-libgcc -static-libstdc++)
  set(CMAKE_RC_FLAGS "${CMAKE_RC_FLAGS} -c 65001")
else()
  option(PX_SANITIZE "Build native code with AddressSanitizer and UBSan" OFF)
  if(PX_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
  endif()
  option(PX_FUZZ "Build the libFuzzer targets (clang; scripts/fuzz)" OFF)
endif()

# A libFuzzer target <name>_fuzz (clang, native builds with PX_FUZZ only).
#   px_add_fuzz_target(name SOURCES ... LIBS ...)
function(px_add_fuzz_target name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name}_fuzz ${A_SOURCES})
  target_link_libraries(${name}_fuzz PRIVATE ${A_LIBS})
  target_include_directories(${name}_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/tests/fuzz)
  target_compile_options(${name}_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name}_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
endfunction()

set(PX_WINE_RUN ${CMAKE_SOURCE_DIR}/scripts/wine-run)

# A deliverable DLL with the exact file name and the exports of its .def file.
#   px_add_windows_dll(target OUTPUT_NAME name SUFFIX .dll DEF file.def SOURCES ...)
function(px_add_windows_dll target)
  cmake_parse_arguments(A "" "OUTPUT_NAME;SUFFIX;DEF" "SOURCES" ${ARGN})
  if(PX_X64 AND A_DEF)
    # x86-64 has one calling convention and no @n decoration: "Name = Name@20" becomes "Name".
    get_filename_component(def_name ${A_DEF} NAME)
    file(READ ${A_DEF} def_text)
    string(REGEX REPLACE "[ \t]*=[ \t]*[A-Za-z_0-9]+@[0-9]+" "" def_text "${def_text}")
    set(x64_def ${CMAKE_CURRENT_BINARY_DIR}/x64-${target}-${def_name})
    file(GENERATE OUTPUT ${x64_def} CONTENT "${def_text}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${A_DEF})
    set(A_DEF ${x64_def})
  endif()
  add_library(${target} SHARED ${A_SOURCES} ${A_DEF})
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${A_OUTPUT_NAME} SUFFIX ${A_SUFFIX})
  # No lib<name>.dll.a clutter next to the binaries; import libraries go to lib/.
  set_target_properties(${target} PROPERTIES ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
  target_link_options(${target} PRIVATE -Wl,--enable-stdcall-fixup)
endfunction()

# Code-page-936 text files: the file's string literals become CP936 bytes.
# clang (the fuzz builds) has no CP936 execution charset; there the texts stay UTF-8.
function(px_cp936_sources)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    return()
  endif()
  set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS "-finput-charset=UTF-8;-fexec-charset=CP936")
endfunction()

# One test program = one CTest test (a Wine process start is costly).
#   px_add_test(target SOURCES ... LIBS ... [LABELS ...] [DEPENDS targets] [NO_GTEST_MAIN] [NEEDS_PACKAGE])
# NEEDS_PACKAGE (Windows build): the package's binaries are copied into the prefix's driver
# directory C:\windows\twain_32\PX-4470R\ before the test runs (fixture px_package_in_prefix).
function(px_add_test target)
  cmake_parse_arguments(A "NO_GTEST_MAIN;NEEDS_PACKAGE" "" "SOURCES;LIBS;LABELS;DEPENDS" ${ARGN})
  add_executable(${target} ${A_SOURCES})
  if(A_NO_GTEST_MAIN)
    target_link_libraries(${target} PRIVATE GTest::gtest ${A_LIBS})
  else()
    target_link_libraries(${target} PRIVATE GTest::gtest_main ${A_LIBS})
  endif()
  if(A_DEPENDS)
    add_dependencies(${target} ${A_DEPENDS})
  endif()
  if(PX_WINDOWS)
    add_test(NAME ${target} COMMAND ${PX_WINE_RUN} $<TARGET_FILE:${target}> --gtest_color=no
             WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
    # Wine tests share the build's prefix (and its settings file), so they run one at a time.
    set_tests_properties(${target} PROPERTIES LABELS "wine;${A_LABELS}" RUN_SERIAL ON
                         ENVIRONMENT "PX_WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix;${PX_WINE_ENV}")
    if(A_NEEDS_PACKAGE)
      set_tests_properties(${target} PROPERTIES FIXTURES_REQUIRED px_package_in_prefix)
    endif()
  else()
    add_test(NAME ${target} COMMAND ${target} --gtest_color=no)
    set_tests_properties(${target} PROPERTIES LABELS "native;${A_LABELS}")
  endif()
endfunction()

# The fixture behind NEEDS_PACKAGE.
if(PX_WINDOWS)
  add_test(NAME px_package_in_prefix
           COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-install-package ${CMAKE_BINARY_DIR}/bin)
  set_tests_properties(px_package_in_prefix PROPERTIES FIXTURES_SETUP px_package_in_prefix RUN_SERIAL ON
                       ENVIRONMENT "PX_WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix;${PX_WINE_ENV}")
endif()
