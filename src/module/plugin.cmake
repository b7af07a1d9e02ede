# The plug-in's exports: target_sources(vqAutoCarryForward PRIVATE ...); it links vqacf_core.
target_sources(vqAutoCarryForward PRIVATE placeholder_vqacf_core.cpp)
target_link_libraries(vqAutoCarryForward PRIVATE vqacf_core)
