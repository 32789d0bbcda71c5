# The Windows executable's resources: an icon cut from the project's logo (the
# first letter, squared up, at the sizes Explorer and the taskbar ask for), the
# manifest and the version information.
#
# tarnwick_add_windows_resources(<target>) adds them to an executable.
find_program(TARNWICK_CONVERT convert)
if(NOT TARNWICK_CONVERT)
  message(FATAL_ERROR "ImageMagick's convert is needed for the launcher's icon: run scripts/install-deps.sh")
endif()

function(tarnwick_add_windows_resources target)
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/${target}-resources")
  set(logo "${PROJECT_SOURCE_DIR}/frontend/src/assets/logo.png")
  set(TARNWICK_ICON "${dir}/launcher.ico")
  set(TARNWICK_MANIFEST "${dir}/launcher.manifest")
  set(TARNWICK_VERSION4 "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
  set(TARNWICK_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  # The "T" of the wordmark with its shadow, on a transparent square; the
  # slanted cut keeps the next letter out.
  add_custom_command(
    OUTPUT "${TARNWICK_ICON}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${dir}"
    COMMAND ${TARNWICK_CONVERT} "${logo}" -crop 140x130+15+50 +repage
            ( -size 140x130 xc:none -fill white -draw "polygon 0,0 136,0 136,30 106,40 78,130 0,130" )
            -compose DstIn -composite -compose Over -trim +repage
            -background none -gravity center -extent 150x150 -resize 256x256
            -define icon:auto-resize=256,64,48,32,16 "${TARNWICK_ICON}"
    DEPENDS "${logo}"
    COMMENT "Making the launcher's icon from the logo"
    VERBATIM)
  configure_file("${PROJECT_SOURCE_DIR}/host/windows/launcher.manifest.in" "${TARNWICK_MANIFEST}" @ONLY)
  configure_file("${PROJECT_SOURCE_DIR}/host/windows/launcher.rc.in" "${dir}/launcher.rc" @ONLY)
  target_sources(${target} PRIVATE "${dir}/launcher.rc" "${TARNWICK_ICON}")
  set_source_files_properties("${dir}/launcher.rc" PROPERTIES OBJECT_DEPENDS "${TARNWICK_ICON};${TARNWICK_MANIFEST}")
endfunction()
