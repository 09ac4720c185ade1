# Run with cmake -P: lays out an embedded Firebird root at TARGET from the system root SOURCE.
# intl/ and the configuration files are real copies; the engine's plugins, UDF and lib folders
# are symbolic links into the system root.

if(NOT SOURCE OR NOT TARGET)
  message(FATAL_ERROR "SOURCE and TARGET are required")
endif()

file(MAKE_DIRECTORY "${TARGET}/intl")
file(GLOB _intl "${SOURCE}/intl/*")
foreach(f ${_intl})
  get_filename_component(name "${f}" NAME)
  file(REAL_PATH "${f}" real)
  configure_file("${real}" "${TARGET}/intl/${name}" COPYONLY)
endforeach()

foreach(name firebird.msg plugins.conf)
  if(EXISTS "${SOURCE}/${name}")
    file(REAL_PATH "${SOURCE}/${name}" real)
    configure_file("${real}" "${TARGET}/${name}" COPYONLY)
  endif()
endforeach()

foreach(dir plugins UDF lib)
  if(EXISTS "${SOURCE}/${dir}" AND NOT EXISTS "${TARGET}/${dir}")
    file(CREATE_LINK "${SOURCE}/${dir}" "${TARGET}/${dir}" SYMBOLIC)
  endif()
endforeach()

set(_conf "")
if(EXISTS "${SOURCE}/firebird.conf")
  file(REAL_PATH "${SOURCE}/firebird.conf" real)
  file(READ "${real}" _conf)
endif()
string(APPEND _conf "\n# Added for tracer: several processes may open one database file.\nServerMode = SuperClassic\n")
file(WRITE "${TARGET}/firebird.conf.new" "${_conf}")
configure_file("${TARGET}/firebird.conf.new" "${TARGET}/firebird.conf" COPYONLY)
file(REMOVE "${TARGET}/firebird.conf.new")
