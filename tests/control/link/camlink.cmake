# Tests of the picture and command components.
if(TARGET pixwell_link)
  skyloom_add_test(test_camimage SOURCES ${CMAKE_CURRENT_LIST_DIR}/CamImageTest.cpp LIBS pixwell_link)
  skyloom_add_test(test_camctrl SOURCES ${CMAKE_CURRENT_LIST_DIR}/CamCtrlTest.cpp LIBS pixwell_link)
endif()
