# capture-sim: traffic generator, replay files, options, and the running simulator.
tracer_test(capture_sim_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/capture_sim_generator_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/capture_sim_input_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/capture_sim_process_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/capture_sim_decode_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tracer_decode_golden_test.cpp
  LIBS capture_sim_core capture_sim_process)
add_dependencies(capture_sim_tests capture-sim)
if(TARGET tracer-decode)
  add_dependencies(capture_sim_tests tracer-decode)
endif()
