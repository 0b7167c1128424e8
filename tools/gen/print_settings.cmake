# Writes every TOVREL_ setting of cmake/settings.cmake as NAME=VALUE lines,
# so the release scripts read the settings the build sees, and no copy of them.
#   cmake [-DTOVREL_VERSION=...] -DCMAKE_BUILD_TYPE=Release -DOUT=FILE -P print_settings.cmake
if(NOT OUT)
  message(FATAL_ERROR "print_settings: give -DOUT=FILE")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/settings.cmake)
get_cmake_property(_names VARIABLES)
set(_text "")
foreach(_name IN LISTS _names)
  if(_name MATCHES "^TOVREL_")
    string(APPEND _text "${_name}=${${_name}}\n")
  endif()
endforeach()
file(WRITE ${OUT} "${_text}")
