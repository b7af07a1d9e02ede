# Utilities of the control library.
target_sources(vqlib PRIVATE ${CMAKE_CURRENT_LIST_DIR}/vqUtils.h ${CMAKE_CURRENT_LIST_DIR}/vqUtils.cpp)
