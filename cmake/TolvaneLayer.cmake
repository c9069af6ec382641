# tolvane_layer(TARGET LAYER PUBLIC_HEADERS header...)
#
# Code includes a layer's headers as "LAYER/Header.h". The layer's own sources see all of its headers; whatever links
# the target sees only PUBLIC_HEADERS, from a folder of links that the build makes for this layer alone. So a layer
# cannot include a header that the layer below keeps to itself, nor any header of a layer it does not link.
function(tolvane_layer target layer)
    cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "PUBLIC_HEADERS")
    set(base ${CMAKE_BINARY_DIR}/layers/${layer})
    file(GLOB stale ${base}/public/${layer}/*)
    if(stale)
        file(REMOVE ${stale})
    endif()
    # A room inside a layer ("engine/io") is named by its path, so the link's parent folder has to exist first.
    get_filename_component(own_parent ${base}/own/${layer} DIRECTORY)
    file(MAKE_DIRECTORY ${base}/public/${layer} ${own_parent})
    foreach(header IN LISTS arg_PUBLIC_HEADERS)
        if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${header})
            message(FATAL_ERROR "${layer}: public header ${header} does not exist")
        endif()
        file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${header} ${base}/public/${layer}/${header} SYMBOLIC)
    endforeach()
    if(NOT IS_SYMLINK ${base}/own/${layer})
        file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${base}/own/${layer} SYMBOLIC)
    endif()
    target_include_directories(${target} PUBLIC ${base}/public PRIVATE ${base}/own)
endfunction()
