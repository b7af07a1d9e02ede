target_sources(cfui PRIVATE ui/placeholder_cfui.cpp)
