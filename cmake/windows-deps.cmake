# Dependencies of the Windows build. Only header-only libraries come from the
# build machine's Debian packages; their folders are linked into a staging
# include folder so the cross compiler never sees the Linux system headers.
set(_stage ${CMAKE_BINARY_DIR}/deps-include)
file(MAKE_DIRECTORY ${_stage})
foreach(_entry nlohmann rapidjson fmt)
  if(NOT EXISTS /usr/include/${_entry})
    message(FATAL_ERROR "/usr/include/${_entry} is missing: run scripts/install-deps.sh")
  endif()
  file(CREATE_LINK /usr/include/${_entry} ${_stage}/${_entry} SYMBOLIC)
endforeach()

add_library(tarnwick_json INTERFACE)
target_include_directories(tarnwick_json SYSTEM INTERFACE ${_stage})
add_library(nlohmann_json::nlohmann_json ALIAS tarnwick_json)
add_library(RapidJSON::RapidJSON ALIAS tarnwick_json)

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

  # Debian ships cpp-httplib as a header and a Linux shared library, so the
  # Windows test programs get the part of its server they use, built here on
  # Winsock: <httplib.h> resolves to platform/windows/testing/httplib/ for
  # them. No TLS there (no OpenSSL in this build).
  set(_testing ${PROJECT_SOURCE_DIR}/platform/windows/testing)
  add_library(tarnwick_test_http_server STATIC ${_testing}/loopback_server.cpp ${_testing}/httplib.cpp
    ${_testing}/wine.cpp)
  tarnwick_set_options(tarnwick_test_http_server)
  target_include_directories(tarnwick_test_http_server PUBLIC ${_testing}/httplib)
  target_link_libraries(tarnwick_test_http_server PUBLIC ws2_32)
  add_library(tarnwick::httplib ALIAS tarnwick_test_http_server)
  set(TARNWICK_TEST_SERVER_LIBS tarnwick::httplib)
endif()
