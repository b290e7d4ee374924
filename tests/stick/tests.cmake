# The stick maker (make stick): its disk image read back, without booting
# (label stick). Booting it is tests/e2e's.
add_test(NAME stick.layout
         COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/stick/stick_layout_test.py)
set_tests_properties(stick.layout PROPERTIES LABELS stick)
