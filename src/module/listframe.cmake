# Sources of this part: target_sources(vqacf_core PRIVATE ...)
