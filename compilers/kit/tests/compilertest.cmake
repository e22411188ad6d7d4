# A configuration compiler's tests on a private node's platform database (compilernode.h), with
# DbCreate and the schema built first and the generated source compiled as a plug-in is: they know
# the source tree and the C compiler, and read the kit's test headers.
#   zev_compiler_test(<name> SOURCES ... DEPENDS <compiler>... [LINKS lib...])
function(zev_compiler_test name)
  cmake_parse_arguments(A "" "" "SOURCES;LINKS;DEPENDS" ${ARGN})
  find_package(SQLite3 REQUIRED)
  zev_gtest(${name} SOURCES ${A_SOURCES} LINKS zevtestnode SQLite::SQLite3 ${A_LINKS}
            DEPENDS ${A_DEPENDS} DbCreate dbschema TIMEOUT 300)
  if(TARGET ${name})
    target_compile_definitions(${name} PRIVATE ZEV_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                               ZEV_C_COMPILER="${CMAKE_C_COMPILER}")
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/compilers/kit/tests)
  endif()
endfunction()
