skyloom_add_test(test_console SOURCES ConsoleTest.cpp LIBS skyloom_widgets)
skyloom_add_test(test_bubble SOURCES BubbleTest.cpp LIBS skyloom_widgets)
