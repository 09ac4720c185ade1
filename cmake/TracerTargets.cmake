# Helpers that give every area and test the same shape.

# tracer_library(<area> <sources...>): static library tracer_<area>, alias tracer::<area>,
# headers included as "<area>/<file>.h" from src/.
function(tracer_library area)
  add_library(tracer_${area} STATIC ${ARGN})
  add_library(tracer::${area} ALIAS tracer_${area})
  target_include_directories(tracer_${area} PUBLIC "${CMAKE_SOURCE_DIR}/src")
endfunction()

# tracer_test(<name> SOURCES <files...> LIBS <targets...> [PROPERTIES <ctest properties...>]):
# a GoogleTest executable run by ctest. Tests live in build/tests and find the program
# directory's libraries through their RUNPATH.
function(tracer_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  set_target_properties(${name} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests"
    BUILD_RPATH "${TRACER_DIST}")
  target_compile_definitions(${name} PRIVATE
    TRACER_DIST_DIR="${TRACER_DIST}"
    TRACER_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    TRACER_TESTDATA_DIR="${CMAKE_SOURCE_DIR}/tests/data")
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "FIREBIRD=${TRACER_DIST}/firebird" ${T_PROPERTIES})
endfunction()
