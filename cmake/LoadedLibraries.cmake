# libalpm, libarchive, libcurl, libcrypto and ICU are loaded when first called
# (src/util/shared_library.hpp), not linked: the backend takes only their
# headers from here, and the name of each library to load, its SONAME, from
# the library the headers belong to.
add_library(tessera_loaded_libraries INTERFACE)
target_link_libraries(tessera_loaded_libraries INTERFACE ${CMAKE_DL_LIBS})

# Sets DEFINE (a compile definition of tessera_loaded_libraries) to the
# SONAME of the library TARGET links.
function(load_library_when_called target define)
  get_target_property(includes ${target} INTERFACE_INCLUDE_DIRECTORIES)
  get_target_property(options ${target} INTERFACE_COMPILE_OPTIONS)
  if(includes)
    target_include_directories(tessera_loaded_libraries INTERFACE ${includes})
  endif()
  if(options)
    target_compile_options(tessera_loaded_libraries INTERFACE ${options})
  endif()
  get_target_property(file ${target} INTERFACE_LINK_LIBRARIES)
  if(NOT file)
    get_target_property(file ${target} IMPORTED_LOCATION)
  endif()
  if(NOT file)
    get_target_property(file ${target} IMPORTED_LOCATION_RELEASE)
  endif()
  list(GET file 0 file)
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${file} OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
  string(REGEX MATCH "SONAME +([^\n ]+)" found "${dump}")
  if(failed OR NOT found)
    message(FATAL_ERROR "Cannot read the SONAME of ${file} (${target})")
  endif()
  message(STATUS "${target} is loaded when first called: ${CMAKE_MATCH_1}")
  target_compile_definitions(tessera_loaded_libraries INTERFACE ${define}="${CMAKE_MATCH_1}")
endfunction()

load_library_when_called(PkgConfig::ALPM TESSERA_ALPM_SONAME)
load_library_when_called(PkgConfig::ARCHIVE TESSERA_ARCHIVE_SONAME)
load_library_when_called(PkgConfig::CURL TESSERA_CURL_SONAME)
load_library_when_called(OpenSSL::Crypto TESSERA_CRYPTO_SONAME)
load_library_when_called(PkgConfig::ICU TESSERA_ICU_SONAME)

# What libalpm can do (signatures, downloads), which decides how pacman.conf
# reads: a property of the libalpm built against, asked of it once here.
try_run(capabilities_ran capabilities_built
  SOURCES ${PROJECT_SOURCE_DIR}/cmake/alpm_capabilities.cpp
  LINK_LIBRARIES PkgConfig::ALPM
  RUN_OUTPUT_VARIABLE capabilities)
if(NOT capabilities_built OR NOT capabilities_ran EQUAL 0 OR NOT capabilities MATCHES "^[0-9]+$")
  message(FATAL_ERROR "Cannot ask libalpm for its capabilities")
endif()
message(STATUS "libalpm's capabilities: ${capabilities}")
target_compile_definitions(tessera_loaded_libraries INTERFACE TESSERA_ALPM_CAPABILITIES=${capabilities})
