# `cmake --install` puts both programs' manual pages and the bash completion where man and bash look for them.
add_test(NAME cli_install_man_pages_and_completion
         COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR} -DPREFIX=${CMAKE_CURRENT_BINARY_DIR}/install-check
                 -P ${CMAKE_CURRENT_SOURCE_DIR}/cli/InstallCheck.cmake)
