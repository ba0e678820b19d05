# The main window and the control host binding, with the real control module
# registered in a temporary class registry and camsim behind a port slot.
if(TARGET skyloom_app)
  set(_app_test_deps)
  foreach(t pixwellcontrol camsim)
    if(TARGET ${t})
      list(APPEND _app_test_deps ${t})
    endif()
  endforeach()

  skyloom_add_test(test_view SOURCES ViewFixture.h UrlRecorder.h ViewTest.cpp LIBS skyloom_app)
  skyloom_add_test(test_view_e2e SOURCES ViewFixture.h ViewEndToEndTest.cpp LIBS skyloom_app LABELS e2e)
  skyloom_add_test(test_hostbinding SOURCES HostBindingTest.cpp LIBS skyloom_app)
  foreach(t test_view test_view_e2e test_hostbinding)
    if(_app_test_deps)
      add_dependencies(${t} ${_app_test_deps})
    endif()
  endforeach()
endif()

# Not a test: takes the screenshots of docs/screenshots under a real display.
if(TARGET skyloom_app)
  add_executable(app_screenshots ViewFixture.h Screenshots.cpp)
  target_link_libraries(app_screenshots PRIVATE skyloom_app skyloom_testsupport GTest::gtest)
  set_target_properties(app_screenshots PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
endif()
add_executable(app_screengrab ScreenGrab.cpp)
target_link_libraries(app_screengrab PRIVATE Qt6::Gui)
set_target_properties(app_screengrab PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
