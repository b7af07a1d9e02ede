target_sources(vqlib PRIVATE vqMsgBox.h vqMsgBox.cpp)
