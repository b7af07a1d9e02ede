target_sources(cfserver PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ServerApi.h
  ${CMAKE_CURRENT_LIST_DIR}/Database.h
  ${CMAKE_CURRENT_LIST_DIR}/Database.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RowsetWriter.h
  ${CMAKE_CURRENT_LIST_DIR}/RowsetWriter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RowSource.h
  ${CMAKE_CURRENT_LIST_DIR}/RowSource.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TextCheck.h
  ${CMAKE_CURRENT_LIST_DIR}/TextCheck.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CallContext.h
  ${CMAKE_CURRENT_LIST_DIR}/CallContext.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Handlers.h
  ${CMAKE_CURRENT_LIST_DIR}/Registry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RuleHandlers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CopyHandlers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SubjectHandlers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HostHandlers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CopyCheckHandlers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ImportHandlers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DemoData.cpp
  ${CMAKE_CURRENT_LIST_DIR}/History.h
  ${CMAKE_CURRENT_LIST_DIR}/History.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HistoryHandlers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Accounts.h
  ${CMAKE_CURRENT_LIST_DIR}/Accounts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Books.h
  ${CMAKE_CURRENT_LIST_DIR}/Books.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Charts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MethodCatalogue.h
  ${CMAKE_CURRENT_LIST_DIR}/MethodCatalogue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RuleSheet.h
  ${CMAKE_CURRENT_LIST_DIR}/RuleSheet.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RuleCodes.h
  ${CMAKE_CURRENT_LIST_DIR}/RuleCodes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Schedule.h
  ${CMAKE_CURRENT_LIST_DIR}/Schedule.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Calendar.h
  ${CMAKE_CURRENT_LIST_DIR}/Calendar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CalendarHandlers.cpp)

add_executable(cfbiz ${CMAKE_CURRENT_LIST_DIR}/cfbiz/main.cpp ${CMAKE_CURRENT_LIST_DIR}/cfbiz/Command.h
  ${CMAKE_CURRENT_LIST_DIR}/cfbiz/HistoryCommand.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cfbiz/Caller.h ${CMAKE_CURRENT_LIST_DIR}/cfbiz/Caller.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cfbiz/ImportCommand.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cfbiz/UserCommand.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cfbiz/CheckCommand.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cfbiz/CalendarCommand.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cfbiz/BookCommand.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cfbiz/SubjectsCommand.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cfbiz/MethodsCommand.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cfbiz/TableFile.h ${CMAKE_CURRENT_LIST_DIR}/cfbiz/TableFile.cpp)
target_include_directories(cfbiz PRIVATE ${CMAKE_CURRENT_LIST_DIR}/cfbiz)
target_link_libraries(cfbiz PRIVATE cfserver cfbizclient Qt6::Core)
