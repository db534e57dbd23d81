# The method-description tests: VEQDesc through its C++ usage binding over
# a repository that the repository's test builder fills. Included by vequ's
# deferred configuration when the repository's classes are built.
set(tests ${CMAKE_SOURCE_DIR}/util/tests)
set(sources ${tests}/desc_test.cpp ${tests}/descrepo.cpp)
target_sources(vequ_tests PRIVATE ${sources})
set_source_files_properties(${sources} DIRECTORY ${CMAKE_SOURCE_DIR}/util PROPERTIES
  COMPILE_OPTIONS "-Wno-unused-parameter;-Wno-unused-function;-Wno-unused-variable;-Wno-missing-field-initializers")
target_link_libraries(vequ_tests PRIVATE veqir_testbuild veqir)
