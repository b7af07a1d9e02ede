target_sources(cfserver PRIVATE placeholder_cfserver.cpp)
