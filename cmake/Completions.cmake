# The shells' completion scripts, written by the program itself from its
# command table (tessera_backend completions SHELL), and installed where
# each shell looks for them.
set(TESSERA_COMPLETIONS_DIR "${PROJECT_BINARY_DIR}/completions")
set(TESSERA_COMPLETIONS
  "bash|tessera_backend|${CMAKE_INSTALL_DATADIR}/bash-completion/completions"
  "zsh|_tessera_backend|${CMAKE_INSTALL_DATADIR}/zsh/site-functions"
  "fish|tessera_backend.fish|${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d")

set(outputs)
foreach(entry IN LISTS TESSERA_COMPLETIONS)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 shell)
  list(GET fields 1 name)
  list(GET fields 2 destination)
  set(output "${TESSERA_COMPLETIONS_DIR}/${name}")
  add_custom_command(OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${TESSERA_COMPLETIONS_DIR}"
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${output}
            -P "${PROJECT_SOURCE_DIR}/cmake/RunToFile.cmake" -- $<TARGET_FILE:tessera_backend>
            completions ${shell}
    DEPENDS tessera_backend "${PROJECT_SOURCE_DIR}/cmake/RunToFile.cmake"
    COMMENT "Writing the ${shell} completion script"
    VERBATIM)
  list(APPEND outputs "${output}")
  install(FILES "${output}" DESTINATION "${destination}")
endforeach()
add_custom_target(completions ALL DEPENDS ${outputs})
