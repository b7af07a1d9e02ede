target_sources(cfdata PRIVATE data/placeholder_cfdata.cpp)
