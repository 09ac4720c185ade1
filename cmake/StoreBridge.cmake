# TEMPORARY: the store and its tests still read settings globals and record metrics through free
# functions (platform/store_settings_bridge.h, metrics/store_metrics_bridge.h). Only the targets
# named here see those names; everything else gets its settings and its metrics registry handed
# in. This file goes with the two headers when the store takes a configuration object and a
# registry.
foreach(target tracer_store store_test_support store_test tracer_schema_test store_bench)
  if(TARGET ${target})
    target_compile_definitions(${target} PRIVATE TRACER_STORE_BRIDGE)
  endif()
endforeach()
