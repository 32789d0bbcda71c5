# Dependencies of the Windows build. Only header-only libraries come from the
# build machine's Debian packages; their folders are linked into a staging
# include folder so the cross compiler never sees the Linux system headers.
set(_stage ${CMAKE_BINARY_DIR}/deps-include)
file(MAKE_DIRECTORY ${_stage})
foreach(_entry nlohmann fmt)
  if(NOT EXISTS /usr/include/${_entry})
    message(FATAL_ERROR "/usr/include/${_entry} is missing: run scripts/install-deps.sh")
  endif()
  file(CREATE_LINK /usr/include/${_entry} ${_stage}/${_entry} SYMBOLIC)
endforeach()

add_library(tarnwick_json INTERFACE)
target_include_directories(tarnwick_json SYSTEM INTERFACE ${_stage})
add_library(nlohmann_json::nlohmann_json ALIAS tarnwick_json)

# fmt's compiled part is not packaged for MinGW; its header-only mode needs none.
add_library(tarnwick_fmt INTERFACE)
target_include_directories(tarnwick_fmt SYSTEM INTERFACE ${_stage})
target_compile_definitions(tarnwick_fmt INTERFACE FMT_HEADER_ONLY)
add_library(fmt::fmt ALIAS tarnwick_fmt)

find_package(Threads REQUIRED)

if(TARNWICK_BUILD_TESTS)
  # GoogleTest from Debian's source package, built with this toolchain.
  set(_gtest_src /usr/src/googletest)
  if(NOT EXISTS ${_gtest_src}/CMakeLists.txt)
    message(FATAL_ERROR "${_gtest_src} is missing: run scripts/install-deps.sh (package googletest)")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${_gtest_src} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

  # No tarnwick::httplib: Debian ships cpp-httplib split into a header and a
  # Linux shared library, so the tests built on its in-process servers are
  # Linux-only. The Windows HTTP client is tested against nginx instead.
endif()
