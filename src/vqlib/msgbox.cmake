# Sources of this part: target_sources(vqlib PRIVATE ...)
