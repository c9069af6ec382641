# `cmake --install` puts both programs' manual pages and the bash completion where man and bash look for them.
add_test(NAME cli_install_man_pages_and_completion
         COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR} -DPREFIX=${CMAKE_CURRENT_BINARY_DIR}/install-check
                 -P ${CMAKE_CURRENT_SOURCE_DIR}/cli/InstallCheck.cmake)

# tolvane-cli that holds a run at a chosen point until a signal comes, for the tests of stopped and killed runs. A
# build of its own, so that the shipped program reads no test-only setting.
add_executable(tolvane-cli-stalling ${CMAKE_CURRENT_SOURCE_DIR}/cli/stalling/StallingCli.cpp)
target_link_libraries(tolvane-cli-stalling PRIVATE tolvane_cli)
add_dependencies(tolvane_cli_tests tolvane-cli-stalling)
