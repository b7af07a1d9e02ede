target_sources(tuvolib PRIVATE placeholder_tuvolib.cpp)
