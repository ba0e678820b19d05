# The desktop program: everything but main() in skyloom_app, so tests link it.
# It reaches the camera control only through the component layer, by class
# identifier; it never links camera code. About.cpp is the control's own
# About form, compiled into the program as well.
if(TARGET skyloom_com AND TARGET skyloom_widgets)
  add_library(skyloom_app STATIC
    ${CMAKE_CURRENT_SOURCE_DIR}/View.h ${CMAKE_CURRENT_SOURCE_DIR}/View.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/OleControl.h ${CMAKE_CURRENT_SOURCE_DIR}/OleControl.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/PixwellControl_TLB.h ${CMAKE_CURRENT_SOURCE_DIR}/PixwellControl_TLB.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Resources.h ${CMAKE_CURRENT_SOURCE_DIR}/Resources.cpp
    ${PROJECT_SOURCE_DIR}/control/About.h ${PROJECT_SOURCE_DIR}/control/About.cpp
  )
  target_include_directories(skyloom_app PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_definitions(skyloom_app PRIVATE SKYLOOM_DOCDIR="${CMAKE_INSTALL_FULL_DOCDIR}")
  target_link_libraries(skyloom_app PUBLIC skyloom_platform skyloom_com skyloom_widgets Qt6::Widgets)

  add_executable(skyloom ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
  target_link_libraries(skyloom PRIVATE skyloom_app)
  set_target_properties(skyloom PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
else()
  message(STATUS "skyloom waits for the component layer (skyloom_com) and the widgets")
endif()
