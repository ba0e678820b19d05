# Tests of the picture and command components, and of the whole link on the simulator.
if(TARGET pixwell_link)
  skyloom_add_test(test_camimage SOURCES ${CMAKE_CURRENT_LIST_DIR}/CamImageTest.cpp LIBS pixwell_link)
  skyloom_add_test(test_camctrl SOURCES ${CMAKE_CURRENT_LIST_DIR}/CamCtrlTest.cpp LIBS pixwell_link)
  if(TARGET camsim)
    skyloom_add_test(test_camlink_e2e SOURCES ${CMAKE_CURRENT_LIST_DIR}/CamLinkE2ETest.cpp
                     LIBS pixwell_link LABELS e2e)
  endif()
endif()
