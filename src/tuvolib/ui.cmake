target_sources(tuvolib PRIVATE WaitForm.h WaitForm.cpp RepActions.h RepActions.cpp)
