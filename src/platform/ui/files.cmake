target_sources(cfui PRIVATE
  ui/Handler.h
  ui/Action.h ui/Action.cpp
  ui/Menu.h ui/Menu.cpp
  ui/ToolBar.h ui/ToolBar.cpp
  ui/Images.h ui/Images.cpp
  ui/Grid.h ui/Grid.cpp
  ui/SearchKeys.h ui/SearchKeys.cpp
  ui/Translations.h ui/Translations.cpp)
# Users include the headers by name ("Grid.h", "Action.h").
target_include_directories(cfui PUBLIC ${CMAKE_CURRENT_LIST_DIR})
