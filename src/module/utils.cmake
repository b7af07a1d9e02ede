# Module utilities: dictionaries, dates, account-set parameters, selection window, skin, shared settings.
target_sources(vqacf_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/vqPubUtils.cpp)
