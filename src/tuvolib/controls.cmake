# Sources of this part: target_sources(tuvolib PRIVATE ...)
target_sources(tuvolib PRIVATE ${CMAKE_CURRENT_LIST_DIR}/vqComboBook.h ${CMAKE_CURRENT_LIST_DIR}/vqComboBook.cpp)
