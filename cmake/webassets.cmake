# The page's file set, carried inside the executable.
#
# tarnwick_add_webassets(<target> DIST <folder>) makes a static library whose
# one source, generated from every file under <folder>, defines
# tarnwick::webassets::files() (platform/webassets.hpp). It is regenerated
# whenever a file of the set changes, and a file added or removed makes the
# build re-read the folder.

if(CMAKE_CROSSCOMPILING)
  # The generator runs on the build machine, so it is built with the build
  # machine's own compiler, outside the cross toolchain.
  if(NOT TARGET tarnwick_embed_files_host)
    find_program(TARNWICK_HOST_CXX NAMES g++ c++ REQUIRED NO_CMAKE_FIND_ROOT_PATH)
    set(TARNWICK_EMBED_FILES_EXE ${CMAKE_BINARY_DIR}/host-tools/tarnwick_embed_files)
    add_custom_command(
      OUTPUT ${TARNWICK_EMBED_FILES_EXE}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/host-tools
      COMMAND ${TARNWICK_HOST_CXX} -std=c++23 -O1 -Wall -Wextra -Wpedantic
        ${CMAKE_CURRENT_LIST_DIR}/embed_files.cpp -o ${TARNWICK_EMBED_FILES_EXE}
      DEPENDS ${CMAKE_CURRENT_LIST_DIR}/embed_files.cpp
      COMMENT "Building the file-set generator for the build machine"
      VERBATIM)
    add_custom_target(tarnwick_embed_files_host DEPENDS ${TARNWICK_EMBED_FILES_EXE})
  endif()
  set(_tarnwick_embed_command ${TARNWICK_EMBED_FILES_EXE})
  set(_tarnwick_embed_depends tarnwick_embed_files_host ${TARNWICK_EMBED_FILES_EXE})
else()
  if(NOT TARGET tarnwick_embed_files)
    add_executable(tarnwick_embed_files ${CMAKE_CURRENT_LIST_DIR}/embed_files.cpp)
    target_compile_features(tarnwick_embed_files PRIVATE cxx_std_23)
    target_compile_options(tarnwick_embed_files PRIVATE -Wall -Wextra -Wpedantic)
  endif()
  set(_tarnwick_embed_command tarnwick_embed_files)
  set(_tarnwick_embed_depends tarnwick_embed_files)
endif()

function(tarnwick_add_webassets target)
  cmake_parse_arguments(W "" "DIST" "" ${ARGN})
  get_filename_component(dist "${W_DIST}" ABSOLUTE)
  if(NOT IS_DIRECTORY "${dist}" OR NOT EXISTS "${dist}/index.html")
    message(FATAL_ERROR
      "The page's file set is missing: ${dist}/index.html not found.\n"
      "Build the page first (cd frontend && npm ci && npm run build), or configure with "
      "-DTARNWICK_FRONTEND_DIST=<folder holding index.html and assets/>.")
  endif()
  file(GLOB_RECURSE files LIST_DIRECTORIES false CONFIGURE_DEPENDS "${dist}/*")
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_files.cpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND ${_tarnwick_embed_command} "${dist}" "${out}"
    DEPENDS ${_tarnwick_embed_depends} ${files}
    COMMENT "Embedding the page's file set from ${dist}"
    VERBATIM)
  add_library(${target} STATIC "${out}")
  target_link_libraries(${target} PUBLIC tarnwick::platform)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()
