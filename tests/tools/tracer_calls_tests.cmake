# tracer-calls: the program run against a real database.
if(TARGET store_test_support)
  tracer_test(tracer_calls_test
    SOURCES "${CMAKE_CURRENT_LIST_DIR}/tracer_calls_test.cpp"
    LIBS store_test_support)
  target_include_directories(tracer_calls_test PRIVATE "${CMAKE_SOURCE_DIR}/tests")
  add_dependencies(tracer_calls_test tracer-calls)
  if(TARGET dist_db)
    add_dependencies(tracer_calls_test dist_db)
  endif()

  # export: its files read back by tshark (skipped without it).
  tracer_test(tracer_calls_export_test
    SOURCES "${CMAKE_CURRENT_LIST_DIR}/tracer_calls_export_test.cpp"
    LIBS store_test_support capture_sim_core)
  target_include_directories(tracer_calls_export_test PRIVATE "${CMAKE_SOURCE_DIR}/tests")
  add_dependencies(tracer_calls_export_test tracer-calls)
endif()
