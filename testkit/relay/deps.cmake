# The relay double hands relayed sessions to a host as a session transport
# and speaks the signalling protocol's JSON.
target_link_libraries(testkit PUBLIC vtransport nlohmann_json::nlohmann_json OpenSSL::Crypto)
# Beast's parser trips a false maybe-uninitialized warning in sanitizer builds.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/server_ws.cpp PROPERTIES COMPILE_OPTIONS
                            $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)
