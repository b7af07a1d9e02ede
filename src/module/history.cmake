# The rules' change history window and its models.
target_sources(vqacf_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/RuleHistoryModel.h
  ${CMAKE_CURRENT_LIST_DIR}/RuleHistoryModel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RuleHistoryForm.h
  ${CMAKE_CURRENT_LIST_DIR}/RuleHistoryForm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RuleHistoryForm.ui)
