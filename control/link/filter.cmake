# Receive-stream framing (ComFilter).
add_library(pixwell_filter STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ComFilter.h
  ${CMAKE_CURRENT_LIST_DIR}/ComFilter.cpp
)
target_link_libraries(pixwell_filter PUBLIC pixwell_port)
