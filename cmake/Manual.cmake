# tessera_backend(1), from its scdoc source, when scdoc is there; without it
# the build goes on without the man page.
find_program(TESSERA_SCDOC scdoc)
if(TESSERA_SCDOC)
  set(TESSERA_MAN_PAGE "${PROJECT_BINARY_DIR}/doc/tessera_backend.1")
  set(source "${PROJECT_SOURCE_DIR}/doc/tessera_backend.1.scd")
  add_custom_command(OUTPUT "${TESSERA_MAN_PAGE}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${PROJECT_BINARY_DIR}/doc"
    COMMAND ${CMAKE_COMMAND} -DINPUT=${source} -DOUTPUT=${TESSERA_MAN_PAGE}
            -P "${PROJECT_SOURCE_DIR}/cmake/RunToFile.cmake" -- "${TESSERA_SCDOC}"
    DEPENDS "${source}" "${PROJECT_SOURCE_DIR}/cmake/RunToFile.cmake"
    COMMENT "Writing the man page tessera_backend.1"
    VERBATIM)
  add_custom_target(man_page ALL DEPENDS "${TESSERA_MAN_PAGE}")
  install(FILES "${TESSERA_MAN_PAGE}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
else()
  message(STATUS "scdoc not found: the man page is neither built nor installed")
endif()
