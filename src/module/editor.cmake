# The rule editor.
target_sources(vqacf_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/AutoCarryForwardCfgSet.h
  ${CMAKE_CURRENT_LIST_DIR}/AutoCarryForwardCfgSet.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AutoCarryForwardCfgSet.ui)
