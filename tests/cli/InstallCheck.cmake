# Installs the build into a scratch prefix, then checks what landed there: the manual pages (lint-free, when
# groff is at hand) and the bash completion.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX} RESULT_VARIABLE failed
                OUTPUT_QUIET)
if(failed)
    message(FATAL_ERROR "cmake --install failed")
endif()

foreach(file bin/tolvane-cli share/man/man1/tolvane-cli.1 share/man/man1/tolvane.1
             share/bash-completion/completions/tolvane-cli)
    if(NOT EXISTS ${PREFIX}/${file})
        message(FATAL_ERROR "not installed: ${file}")
    endif()
endforeach()

find_program(GROFF groff)
if(GROFF)
    foreach(page tolvane-cli tolvane)
        execute_process(COMMAND ${GROFF} -man -ww -z ${PREFIX}/share/man/man1/${page}.1 ERROR_VARIABLE warnings)
        if(warnings)
            message(FATAL_ERROR "${page}.1: ${warnings}")
        endif()
        execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou ${PREFIX}/share/man/man1/${page}.1 OUTPUT_VARIABLE text)
        if(NOT text MATCHES "SEE ALSO")
            message(FATAL_ERROR "${page}.1 does not render")
        endif()
    endforeach()
endif()

execute_process(COMMAND bash -n ${PREFIX}/share/bash-completion/completions/tolvane-cli RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "the bash completion does not parse")
endif()
