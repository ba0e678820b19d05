# Receive-stream framing, driven directly and through a port on a pseudo-terminal.
skyloom_add_test(test_comfilter SOURCES ${CMAKE_CURRENT_LIST_DIR}/ComFilterTest.cpp LIBS pixwell_filter LABELS unit link)
