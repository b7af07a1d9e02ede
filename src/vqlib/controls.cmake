# Sources of this part: target_sources(vqlib PRIVATE ...)
target_sources(vqlib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/vqComboBoxValue.h ${CMAKE_CURRENT_LIST_DIR}/vqComboBoxValue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vqDateTime.h ${CMAKE_CURRENT_LIST_DIR}/vqDateTime.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CurrencyEdit.h ${CMAKE_CURRENT_LIST_DIR}/CurrencyEdit.cpp)
