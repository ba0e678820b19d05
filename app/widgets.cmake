# The console terminal and the help bubble, widgets of the desktop program.
add_library(skyloom_widgets STATIC
  Console.h Console.cpp
  Bubble.h Bubble.cpp
)
target_link_libraries(skyloom_widgets PUBLIC skyloom_platform Qt6::Widgets)
