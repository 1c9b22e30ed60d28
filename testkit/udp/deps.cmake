# The host-side punch counterpart runs reliable-UDP connections.
target_link_libraries(testkit PUBLIC rudp)
