target_sources(vqlib PRIVATE placeholder_vqlib.cpp)
