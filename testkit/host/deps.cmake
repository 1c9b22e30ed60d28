# The host double: the key exchange in the host role, sealed channels and the
# control record, over our transport interface; the built-in end-to-end key
# comes from the same build setting as the viewer's.
# The file double's case-blind look-ups fold letter case as Unicode does.
target_link_libraries(testkit PUBLIC e2e wire vtransport ucd fmt::fmt)
if(NOT DEFINED VYR_BUILTIN_E2E_KEY)
  set(VYR_BUILTIN_E2E_KEY "738261")
endif()
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/host_key.cpp PROPERTIES
  COMPILE_DEFINITIONS "VYR_BUILTIN_E2E_KEY=\"${VYR_BUILTIN_E2E_KEY}\"")
