# The WebView2 SDK for the Windows shell: its headers, and the loader DLL that
# ships beside the launcher. Fetched by scripts/install-deps.sh into
# .cache/webview2-sdk; on Windows, point TARNWICK_WEBVIEW2_SDK at that folder or
# at an unpacked Microsoft.Web.WebView2 package.
#
# Defines tarnwick::webview2 (include folders, the interface IDs) and
# TARNWICK_WEBVIEW2_LOADER_DLL (the x64 loader's path).
set(TARNWICK_WEBVIEW2_SDK "${PROJECT_SOURCE_DIR}/.cache/webview2-sdk" CACHE PATH
  "The WebView2 SDK: a folder with include/WebView2.h and x64/WebView2Loader.dll, or an unpacked NuGet package")

if(EXISTS "${TARNWICK_WEBVIEW2_SDK}/build/native/include/WebView2.h")
  set(_wv2_include "${TARNWICK_WEBVIEW2_SDK}/build/native/include")
  set(_wv2_dll "${TARNWICK_WEBVIEW2_SDK}/build/native/x64/WebView2Loader.dll")
else()
  set(_wv2_include "${TARNWICK_WEBVIEW2_SDK}/include")
  set(_wv2_dll "${TARNWICK_WEBVIEW2_SDK}/x64/WebView2Loader.dll")
endif()
if(NOT EXISTS "${_wv2_include}/WebView2.h" OR NOT EXISTS "${_wv2_dll}")
  message(FATAL_ERROR
    "The WebView2 SDK is missing: ${_wv2_include}/WebView2.h or ${_wv2_dll} not found.\n"
    "Run scripts/install-deps.sh, or configure with -DTARNWICK_WEBVIEW2_SDK=<unpacked Microsoft.Web.WebView2 package>.")
endif()
set(TARNWICK_WEBVIEW2_LOADER_DLL "${_wv2_dll}" CACHE INTERNAL "The x64 WebView2 loader shipped beside the launcher")

# The header only declares its interface IDs (MIDL leaves the definitions to a
# separate _i.c file that the package does not carry); define every one of
# them from the uuid each interface is declared with.
set(_wv2_iids "${CMAKE_BINARY_DIR}/webview2_iids.cpp")
file(STRINGS "${_wv2_include}/WebView2.h" _wv2_lines REGEX "MIDL_INTERFACE\\(\"|^    I[A-Za-z0-9_]+ : public ")
set(_wv2_out "// Generated from WebView2.h by cmake/webview2.cmake.\n#include <windows.h>\n\n")
set(_wv2_uuid "")
foreach(_line IN LISTS _wv2_lines)
  if(_line MATCHES "MIDL_INTERFACE\\(\"([0-9a-fA-F-]+)\"\\)")
    set(_wv2_uuid "${CMAKE_MATCH_1}")
  elseif(_wv2_uuid AND _line MATCHES "^    (I[A-Za-z0-9_]+) : public ")
    string(REPLACE "-" "" _hex "${_wv2_uuid}")
    string(SUBSTRING "${_hex}" 0 8 _d1)
    string(SUBSTRING "${_hex}" 8 4 _d2)
    string(SUBSTRING "${_hex}" 12 4 _d3)
    set(_d4 "")
    foreach(_i RANGE 16 30 2)
      string(SUBSTRING "${_hex}" ${_i} 2 _b)
      list(APPEND _d4 "0x${_b}")
    endforeach()
    list(JOIN _d4 "," _d4)
    string(APPEND _wv2_out "extern \"C\" const IID IID_${CMAKE_MATCH_1} = {0x${_d1}, 0x${_d2}, 0x${_d3}, {${_d4}}};\n")
    set(_wv2_uuid "")
  endif()
endforeach()
file(CONFIGURE OUTPUT "${_wv2_iids}" CONTENT "${_wv2_out}" @ONLY)

add_library(tarnwick_webview2 STATIC "${_wv2_iids}")
target_include_directories(tarnwick_webview2 SYSTEM PUBLIC "${PROJECT_SOURCE_DIR}/platform/windows/compat" "${_wv2_include}")
target_link_libraries(tarnwick_webview2 PUBLIC ole32 uuid)
add_library(tarnwick::webview2 ALIAS tarnwick_webview2)
