skyloom_add_test(test_console SOURCES ConsoleTest.cpp LIBS skyloom_widgets)
