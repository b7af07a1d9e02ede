# Business-method service (embedded server and network transports), sign-in dialog, GBK conversion, library entries.
target_sources(tuvolib PRIVATE ${CMAKE_CURRENT_LIST_DIR}/BusinessService.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RowsetLoader.h ${CMAKE_CURRENT_LIST_DIR}/RowsetLoader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NetworkTransport.h ${CMAKE_CURRENT_LIST_DIR}/NetworkTransport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SignInDialog.h ${CMAKE_CURRENT_LIST_DIR}/SignInDialog.cpp)
