# libstdc++ 12 declares std::expected only to compilers that announce C++20
# concepts in full (__cpp_concepts >= 202002L); clang 16 implements what it
# needs but announces less. Only when <expected> does not work as it is, and
# works with the announcement raised, is the announcement raised, for every
# target: g++ and newer clang or libstdc++ are left as they are. The flags
# are in std_expected_flags, which the lint and fuzz scripts (clang) read too.
include(CheckCXXSourceCompiles)

set(TESSERA_EXPECTED_PROBE "
#include <expected>
int main() { std::expected<int, int> value{0}; return *value; }
")
check_cxx_source_compiles("${TESSERA_EXPECTED_PROBE}" TESSERA_STD_EXPECTED)
if(NOT TESSERA_STD_EXPECTED)
  file(READ "${CMAKE_CURRENT_LIST_DIR}/std_expected_flags" TESSERA_CONCEPTS_FLAGS)
  separate_arguments(TESSERA_CONCEPTS_FLAGS UNIX_COMMAND "${TESSERA_CONCEPTS_FLAGS}")
  list(JOIN TESSERA_CONCEPTS_FLAGS " " CMAKE_REQUIRED_FLAGS)
  check_cxx_source_compiles("${TESSERA_EXPECTED_PROBE}" TESSERA_STD_EXPECTED_WITH_CONCEPTS)
  unset(CMAKE_REQUIRED_FLAGS)
  if(NOT TESSERA_STD_EXPECTED_WITH_CONCEPTS)
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} offers no usable std::expected (C++23)")
  endif()
  message(STATUS "std::expected needs __cpp_concepts=202002L with this compiler: set")
  add_compile_options(${TESSERA_CONCEPTS_FLAGS})
endif()
