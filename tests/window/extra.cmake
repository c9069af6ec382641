# The window tests drive real widgets with QTest.
find_package(Qt6 REQUIRED COMPONENTS Test)
target_link_libraries(tolvane_window_tests PRIVATE Qt6::Test)

# What `cmake --install` puts in place: both programs, the desktop entry and its pictures.
add_test(NAME window.install
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/window/check-install.sh ${CMAKE_BINARY_DIR})
