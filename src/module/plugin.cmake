# The plug-in: the export unit over the static core. Only the two exports leave it: everything is
# hidden by default, the exports carry default visibility, and the version script keeps the rest local.
target_sources(vqAutoCarryForward PRIVATE ${CMAKE_CURRENT_LIST_DIR}/vqAutoCarryForward.cpp
                                          ${CMAKE_CURRENT_LIST_DIR}/vqAutoCarryForward.h)
target_compile_definitions(vqAutoCarryForward PRIVATE VQACF_BUILDING_PLUGIN)
target_link_libraries(vqAutoCarryForward PRIVATE vqacf_core)
set(VQACF_VERSION_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/vqAutoCarryForward.map)
target_link_options(vqAutoCarryForward PRIVATE "LINKER:--version-script=${VQACF_VERSION_SCRIPT}")
set_property(TARGET vqAutoCarryForward APPEND PROPERTY LINK_DEPENDS ${VQACF_VERSION_SCRIPT})
