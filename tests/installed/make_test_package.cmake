# Makes the Debian package of the build in BUILD_DIR into OUTPUT_DIR for
# package_test; without cpack or dpkg-deb it leaves only the reason there,
# and the test skips with it.
file(REMOVE_RECURSE ${OUTPUT_DIR})
file(MAKE_DIRECTORY ${OUTPUT_DIR})
find_program(DPKG_DEB dpkg-deb)
if(NOT EXISTS "${CPACK}")
  file(WRITE ${OUTPUT_DIR}/skip-reason "cpack is not installed")
  return()
elseif(NOT DPKG_DEB)
  file(WRITE ${OUTPUT_DIR}/skip-reason "dpkg-deb is not installed")
  return()
endif()
execute_process(COMMAND ${CPACK} -G DEB -B ${OUTPUT_DIR}
  WORKING_DIRECTORY ${BUILD_DIR} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cpack failed: ${status}")
endif()
