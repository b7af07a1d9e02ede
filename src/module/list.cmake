# The rule list, the container window and their form layouts.
target_sources(vqacf_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/vqCarryForward_List.h
  ${CMAKE_CURRENT_LIST_DIR}/vqCarryForward_List.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vqCarryForward_List.ui
  ${CMAKE_CURRENT_LIST_DIR}/vqCarryForward_Import.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RuleImportForm.h
  ${CMAKE_CURRENT_LIST_DIR}/RuleImportForm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RuleImportForm.ui
  ${CMAKE_CURRENT_LIST_DIR}/CopyPrecheckForm.h
  ${CMAKE_CURRENT_LIST_DIR}/CopyPrecheckForm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CopyPrecheckForm.ui
  ${CMAKE_CURRENT_LIST_DIR}/vqCarryForward_Container.h
  ${CMAKE_CURRENT_LIST_DIR}/vqCarryForward_Container.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vqCarryForward_Container.ui
  ${CMAKE_CURRENT_LIST_DIR}/ListStatusLine.h
  ${CMAKE_CURRENT_LIST_DIR}/ListLoadProgress.h
  ${CMAKE_CURRENT_LIST_DIR}/ListLoadProgress.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ListStatusLine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vqAutoCarryForward.h
  ${CMAKE_CURRENT_LIST_DIR}/vqAutoCarryForward.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RuleScheduleForm.h
  ${CMAKE_CURRENT_LIST_DIR}/RuleScheduleForm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RuleScheduleForm.ui
  ${CMAKE_CURRENT_LIST_DIR}/CalendarWarningBar.h
  ${CMAKE_CURRENT_LIST_DIR}/CalendarWarningBar.cpp)
