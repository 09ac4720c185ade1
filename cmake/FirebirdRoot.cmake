# Finds the Firebird 3 client and lays out the embedded engine's root in the program directory.
#
# The root is <dist>/firebird: the system's Firebird 3 root with its intl/ folder copied (a
# linked intl/ loses the WIN1251 character set) and a firebird.conf that adds
# ServerMode = SuperClassic, so several processes can open one database file. Programs, tools and
# tests point the FIREBIRD environment variable at it.

find_path(FIREBIRD_INCLUDE_DIR firebird/Interface.h REQUIRED)
find_library(FIREBIRD_CLIENT_LIBRARY fbclient REQUIRED)

if(NOT TARGET Firebird::fbclient)
  add_library(Firebird::fbclient UNKNOWN IMPORTED)
  set_target_properties(Firebird::fbclient PROPERTIES
    IMPORTED_LOCATION "${FIREBIRD_CLIENT_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${FIREBIRD_INCLUDE_DIR}")
endif()

set(_fb_root_hints)
find_program(FIREBIRD_FB_CONFIG fb_config)
if(FIREBIRD_FB_CONFIG)
  execute_process(COMMAND "${FIREBIRD_FB_CONFIG}" --msgdir
    OUTPUT_VARIABLE _fb_msgdir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  list(APPEND _fb_root_hints "${_fb_msgdir}")
endif()
find_path(FIREBIRD_SYSTEM_ROOT firebird.msg
  HINTS ${_fb_root_hints}
  PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/firebird/3.0 /usr/lib/firebird/3.0 /opt/firebird
  NO_DEFAULT_PATH)
if(NOT FIREBIRD_SYSTEM_ROOT OR NOT EXISTS "${FIREBIRD_SYSTEM_ROOT}/plugins")
  message(FATAL_ERROR "Firebird 3 root not found (install firebird3.0-server-core)")
endif()

set(TRACER_FIREBIRD_ROOT "${TRACER_DIST}/firebird" CACHE INTERNAL "embedded Firebird root")

if(NOT TARGET firebird_root)
  add_custom_target(firebird_root ALL
    COMMAND "${CMAKE_COMMAND}"
      -DSOURCE=${FIREBIRD_SYSTEM_ROOT}
      -DTARGET=${TRACER_FIREBIRD_ROOT}
      -P "${CMAKE_SOURCE_DIR}/cmake/FirebirdRootLayout.cmake"
    COMMENT "Laying out the embedded Firebird root in ${TRACER_FIREBIRD_ROOT}"
    VERBATIM)
endif()
