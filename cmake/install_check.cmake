# Installs the build into a fresh prefix and checks that an installed program finds what
# it needs there rather than in the build tree: dbsvr loads its database plug-in from the
# prefix's library folder (it then stops only because the address cannot be bound, exit 2;
# a plug-in it cannot load would be exit 1), and the message files lie under share/kelora.
#
#   cmake -DBUILD=<build folder> -DPREFIX=<empty folder> -P install_check.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
  RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
foreach(file bin/kelsvr bin/dbsvr bin/KelSlave lib/libvarnel.so lib/libkelapi.so
             lib/libdbsisam.so share/kelora/res/en/ApiMsgDB)
  if(NOT EXISTS ${PREFIX}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
if(EXISTS ${PREFIX}/bin/kelora_rc)
  message(FATAL_ERROR "the build tool kelora_rc was installed")
endif()
file(MAKE_DIRECTORY ${PREFIX}/data)
# 192.0.2.1 is a documentation address: binding it fails at once, and nothing is sent.
execute_process(COMMAND ${PREFIX}/bin/dbsvr --root ${PREFIX}/data --address 192.0.2.1 --port 9
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 2)
  message(FATAL_ERROR "installed dbsvr: exit ${result}, expected 2 (plug-in loaded, address "
    "refused)\n${out}${err}")
endif()
file(REMOVE_RECURSE ${PREFIX})
