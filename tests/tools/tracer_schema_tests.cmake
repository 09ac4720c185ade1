if(TARGET tracer_schema_lib AND TARGET store_test_support)
  tracer_test(tracer_schema_test
    SOURCES "${CMAKE_CURRENT_LIST_DIR}/tracer_schema_test.cpp"
    LIBS tracer_schema_lib tracer::decode store_test_support
    # The leak check's stop-the-world crashes under a thread that the engine leaves behind after
    # creating a database with indices in this process; leaks stay checked in the store tests.
    PROPERTIES ENVIRONMENT_MODIFICATION "ASAN_OPTIONS=string_append::detect_leaks=0")
  add_dependencies(tracer_schema_test tracer-schema)
endif()
if(TARGET tracer_schema_lib AND TARGET pg_test_support)
  tracer_test(tracer_schema_pg_test
    SOURCES "${CMAKE_CURRENT_LIST_DIR}/tracer_schema_pg_test.cpp"
    LIBS tracer_schema_lib pg_test_support store_test_support)
  add_dependencies(tracer_schema_pg_test tracer-schema)
endif()
