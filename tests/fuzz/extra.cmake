# The corpus replay is an ordinary program, built with whatever compiler builds the rest, so that every test run
# (the sanitizer build included) runs the fuzzing corpus and the kept crashers once.
add_executable(tolvane_fuzz_replay ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/ReplayCorpus.cpp
               ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/ReversalCheck.cpp ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/UndoFileCheck.cpp
               ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/DeltaCheck.cpp ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/ChdCheck.cpp
               ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/EcmCheck.cpp ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/DatCheck.cpp
               ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/Workspace.cpp)
target_link_libraries(tolvane_fuzz_replay PRIVATE tolvane_test_support tolvane_engine)
add_test(NAME FuzzCorpusReplay
         COMMAND tolvane_fuzz_replay ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/regressions
                 --undo-file ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/undo-corpus ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/undo-regressions)
foreach(format ips ups bps)
    set(inputs ${format}=${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus-${format})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/${format}-regressions)
        list(APPEND inputs ${format}=${CMAKE_CURRENT_SOURCE_DIR}/fuzz/${format}-regressions)
    endif()
    add_test(NAME FuzzCorpusReplay_${format} COMMAND tolvane_fuzz_replay ${inputs})
endforeach()

add_executable(tolvane_fuzz_replay_vcdiff ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/VcdiffReplay.cpp
               ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/ReplayInputs.cpp ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/VcdiffCheck.cpp
               ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/Workspace.cpp)
target_link_libraries(tolvane_fuzz_replay_vcdiff PRIVATE tolvane_test_support tolvane_engine)
add_test(NAME FuzzVcdiffCorpusReplay
         COMMAND tolvane_fuzz_replay_vcdiff ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/vcdiff-corpus
                 ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/vcdiff-regressions)
add_test(NAME FuzzChdCorpusReplay
         COMMAND tolvane_fuzz_replay chd=${CMAKE_CURRENT_SOURCE_DIR}/fuzz/chd-corpus
                 chd=${CMAKE_CURRENT_SOURCE_DIR}/fuzz/chd-regressions)
add_test(NAME FuzzEcmCorpusReplay
         COMMAND tolvane_fuzz_replay ecm=${CMAKE_CURRENT_SOURCE_DIR}/fuzz/ecm-corpus)
add_test(NAME FuzzDatCorpusReplay
         COMMAND tolvane_fuzz_replay dat=${CMAKE_CURRENT_SOURCE_DIR}/fuzz/dat-corpus)
