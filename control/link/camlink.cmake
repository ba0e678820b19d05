# Picture assembly and camera commands, on top of the filter and the port.
if(TARGET pixwell_filter AND TARGET pixwell_port)
  add_library(pixwell_link STATIC
    ${CMAKE_CURRENT_LIST_DIR}/CamImage.h ${CMAKE_CURRENT_LIST_DIR}/CamImage.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CamCtrl.h ${CMAKE_CURRENT_LIST_DIR}/CamCtrl.cpp
  )
  target_include_directories(pixwell_link PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(pixwell_link PUBLIC pixwell_filter pixwell_port skyloom_platform Qt6::Core Qt6::Gui)
endif()
