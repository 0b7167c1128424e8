# Every compiled-in setting of the program. A maker changes them here, once:
# the program's code takes them from the header made of this file
# (<tovrel/settings.h>) and the release tools read them through CMake. The
# launcher page (ui/launcher.js, its HOMES) names the two hosts too, and its
# test checks them against this file; tests, the GTK demo and fuzz inputs
# name these hosts and identifiers as test data.

set(TOVREL_PRODUCT_NAME      "Tovrel")
set(TOVREL_VERSION           "0.1.4" CACHE STRING "release version (semantic version)")
set(TOVREL_APP_HOST          "app.tovrel.example")
set(TOVREL_SECOND_HOST       "tovrel.example")
set(TOVREL_SITE_URL          "https://tovrel.example")
set(TOVREL_DOWNLOAD_PAGE_URL "https://tovrel.example/download")
set(TOVREL_UPDATE_ENDPOINT   "https://tovrel.example/download/latest.json")
set(TOVREL_BUNDLE_ID         "example.tovrel.desktop")
# The name a desktop knows the program by: the desktop entry's file name
# (<id>.desktop), the badge's application URI, the window's WM_CLASS and the
# entry's StartupWMClass. A reverse-DNS desktop-file id, so the bundle
# identifier; each dot-separated part starts with a letter or "_".
set(TOVREL_DESKTOP_ID "${TOVREL_BUNDLE_ID}")
if(NOT TOVREL_DESKTOP_ID MATCHES "^[A-Za-z_][A-Za-z0-9_-]*(\\.[A-Za-z_][A-Za-z0-9_-]*)+$")
  message(FATAL_ERROR "TOVREL_DESKTOP_ID \"${TOVREL_DESKTOP_ID}\" is not a reverse-DNS desktop-file id")
endif()
# The maker's Apple developer team identifier (10 characters), named by the
# release build's entitlements; a placeholder until the maker sets theirs.
set(TOVREL_TEAM_ID           "EXAMPLE000")
set(TOVREL_FIRM_NAME         "Tovrel")
set(TOVREL_DEEP_LINK_SCHEME  "tovrel")
set(TOVREL_PACKAGE_NAME      "tovrel-desktop")
set(TOVREL_DESCRIPTION       "Tovrel for desktop: a thin native shell around the operator app")
set(TOVREL_UPDATE_TARGET     "linux-x86_64")
# The public half of the maker's minisign key pair (Base64 of the two-line key
# file). Its secret half is not in this repository; tests build with a key of
# their own by setting this cache entry.
set(TOVREL_UPDATE_PUBKEY
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQUExNDE1MkRBQjc1QzdFMApSV1RneDNXckxSVVVxaEo1Z0pZbFhwdUs3emNCNmMxQTl6VVNHV1pQREVjVklwdkNyVGJOQUEvQQo="
  CACHE STRING "Base64 of the minisign public key file that verifies updates")

# The page bridge's sources for connect-src, and the shell's local origin.
set(TOVREL_IPC_SCHEME        "ipc")
set(TOVREL_IPC_LOCAL_ORIGIN  "http://ipc.localhost")
set(TOVREL_LOCAL_PAGE_SCHEME "shell")
set(TOVREL_LOCAL_PAGE_HOST   "shell.localhost")

# Release builds check for updates on a schedule; debug builds do not.
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(TOVREL_UPDATE_SCHEDULE 0)
else()
  set(TOVREL_UPDATE_SCHEDULE 1)
endif()
option(TOVREL_FORCE_UPDATE_SCHEDULE "keep the update schedule in any build type" OFF)
if(TOVREL_FORCE_UPDATE_SCHEDULE)
  set(TOVREL_UPDATE_SCHEDULE 1)
endif()

# The version must be a semantic version (major.minor.patch, optional
# pre-release and build parts, no leading zeros).
# CMake's regular expressions allow only a few groups, so the pre-release and
# build identifiers are checked one by one after the overall shape.
set(_num "(0|[1-9][0-9]*)")
set(_semver_ok FALSE)
if(TOVREL_VERSION MATCHES "^${_num}\\.${_num}\\.${_num}(-[0-9A-Za-z.-]+)?(\\+[0-9A-Za-z.-]+)?$")
  set(_semver_ok TRUE)
  set(_pre "${CMAKE_MATCH_4}")
  set(_build "${CMAKE_MATCH_5}")
  if(NOT _pre STREQUAL "")
    string(SUBSTRING "${_pre}" 1 -1 _pre)
    string(REPLACE "." ";" _ids "${_pre}")
    foreach(_id IN LISTS _ids)
      if(NOT _id MATCHES "^(0|[1-9][0-9]*|[0-9]*[A-Za-z-][0-9A-Za-z-]*)$")
        set(_semver_ok FALSE)
      endif()
    endforeach()
    if(_pre MATCHES "(^\\.|\\.$|\\.\\.)")
      set(_semver_ok FALSE)
    endif()
  endif()
  if(NOT _build STREQUAL "")
    string(SUBSTRING "${_build}" 1 -1 _build)
    if(_build MATCHES "(^\\.|\\.$|\\.\\.)")
      set(_semver_ok FALSE)
    endif()
  endif()
endif()
if(NOT _semver_ok)
  message(FATAL_ERROR "TOVREL_VERSION \"${TOVREL_VERSION}\" is not a semantic version")
endif()
