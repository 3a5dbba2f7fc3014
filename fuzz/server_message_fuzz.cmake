# Server frames into the protocol reader and the session state machine.
zelko_add_fuzzer(server_message_fuzz SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/server_message_fuzz.cpp
  ${PROJECT_SOURCE_DIR}/app/protocol/value.cpp
  ${PROJECT_SOURCE_DIR}/app/protocol/jsonreader.cpp
  ${PROJECT_SOURCE_DIR}/app/protocol/messages.cpp
  ${PROJECT_SOURCE_DIR}/app/protocol/backoff.cpp
  ${PROJECT_SOURCE_DIR}/app/protocol/syncsession.cpp
  LIBS zelko_fuzz_decoding)
