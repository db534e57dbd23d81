# The core's request receiver (a class library of the core stand-in that
# needs the communications) and the stand-ins for the core's outside
# programs: the location agent veqdagent and the default server program
# veqdsvr. Deferred after the communications library.
function(veqd_programs)
  if(NOT TARGET veqdcomm)
    return()
  endif()
  set(veqd ${CMAKE_SOURCE_DIR}/platform/veqd)
  veq_class_library(veqdsrv IDL ${veqd}/idl/veqdrcvr.idl SOURCES ${veqd}/src/rcvr.cpp
                    LIBS veqdcomm veqdem veqestrm vequ veqd veq)
  if(NOT TARGET veqdsrv)
    return()
  endif()
  add_dependencies(veqdsrv_bindings veqdcomm_bindings)

  set(dir ${veqd}/programs)
  add_library(veqdserve STATIC ${dir}/serve.cpp)
  target_include_directories(veqdserve PUBLIC ${VEQ_INCLUDE_DIR} ${dir})
  target_link_libraries(veqdserve PUBLIC veqdsrv veqdcomm veqdem veqestrm vequ veqd veq)
  add_dependencies(veqdserve veqdsrv_bindings)
  veq_warnings(veqdserve)
  # The C++ usage bindings leave some parameters unused.
  target_compile_options(veqdserve PRIVATE -Wno-unused-parameter)
  veq_program(veqdagent SOURCES ${dir}/veqdagent.cpp LIBS veqdserve)
  veq_program(veqdsvr SOURCES ${dir}/veqdsvr.cpp LIBS veqdserve veqsec veqnmf veqos)
  foreach(program veqdagent veqdsvr)
    target_compile_options(${program} PRIVATE -Wno-unused-parameter)
    add_dependencies(${program} veqsec_bindings veqnmf_bindings)
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL veqd_programs)
