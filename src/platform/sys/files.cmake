# Sources of this part: target_sources(<target> PRIVATE ...)
