# The generic list frame and its filter dialog.
target_sources(vqacf_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Base_ListFrame.h
  ${CMAKE_CURRENT_LIST_DIR}/Base_ListFrame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Base_ListFrame.ui
  ${CMAKE_CURRENT_LIST_DIR}/BaseListFrame_Select.h
  ${CMAKE_CURRENT_LIST_DIR}/BaseListFrame_Select.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BaseListFrame_Select.ui)
