# Library loading by name and POSIX shared memory.
target_sources(cfdata PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/libloader.h
  ${CMAKE_CURRENT_LIST_DIR}/libloader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sharedmem.h
  ${CMAKE_CURRENT_LIST_DIR}/sharedmem.cpp)
target_include_directories(cfdata PUBLIC ${CMAKE_CURRENT_LIST_DIR})
# The data-layer headers are included by their bare names across the project.
target_include_directories(cfdata PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../data)
