# tracer-decode: the program run on frame files, standard input and broken catalogues, and on
# the frames of the call scenario table (--calls).
tracer_test(tracer_decode_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tracer_decode_test.cpp ${CMAKE_CURRENT_LIST_DIR}/tracer_decode_capture_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tracer_decode_calls_test.cpp
  LIBS tracer::common tracer::pcapin call_scenario_frames)
target_include_directories(tracer_decode_test PRIVATE "${CMAKE_SOURCE_DIR}/tests")
add_dependencies(tracer_decode_test tracer-decode)
if(TARGET dist_CFG)
  add_dependencies(tracer_decode_test dist_CFG)
endif()
