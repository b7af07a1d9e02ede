target_sources(cfserver PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ServerApi.h
  ${CMAKE_CURRENT_LIST_DIR}/Database.h
  ${CMAKE_CURRENT_LIST_DIR}/Database.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RowsetWriter.h
  ${CMAKE_CURRENT_LIST_DIR}/RowsetWriter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DemoData.cpp)

add_executable(cfbiz ${CMAKE_CURRENT_LIST_DIR}/cfbiz_main.cpp)
target_link_libraries(cfbiz PRIVATE cfserver Qt6::Core)
