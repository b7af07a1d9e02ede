# Sources of this part: target_sources(tuvolib PRIVATE ...)
