# XML operator and the ADO data wrapper.
target_sources(tuvolib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/XMLOperator.h ${CMAKE_CURRENT_LIST_DIR}/XMLOperator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kwADOData.h ${CMAKE_CURRENT_LIST_DIR}/kwADOData.cpp)
