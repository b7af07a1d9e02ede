# Sources of this part: target_sources(vqacf_core PRIVATE ...)
target_sources(vqacf_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/vqComboBoxValueEn.h ${CMAKE_CURRENT_LIST_DIR}/vqComboBoxValueEn.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Base_DlgForm.h ${CMAKE_CURRENT_LIST_DIR}/Base_DlgForm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Base_DlgForm.ui ${CMAKE_CURRENT_LIST_DIR}/Base_DlgForm.qrc)
