if(TARGET tracer_schema_lib AND TARGET store_test_support AND TARGET tracer_capture)
  tracer_test(tracer_schema_test
    SOURCES "${CMAKE_CURRENT_LIST_DIR}/tracer_schema_test.cpp"
    LIBS tracer_schema_lib tracer::capture store_test_support)
  add_dependencies(tracer_schema_test tracer-schema)
endif()
