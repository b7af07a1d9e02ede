# Business-method service (embedded server transport), GBK conversion, library entries.
target_sources(tuvolib PRIVATE ${CMAKE_CURRENT_LIST_DIR}/BusinessService.cpp)
