# Build helpers shared by every module folder.
#
#   zev_library(<name> SOURCES ... [USES lib...] [LINKS lib...])
#     A shared library named exactly <name>.so (libzevsys30.so, ...). USES lists the libraries whose
#     symbols it calls but does not name: they resolve in the program that loads it, so they are
#     handed on to whoever links <name>. LINKS lists libraries it names itself (DT_NEEDED).
#   zev_program(<name> SOURCES ... [LINKS lib...])
#     A program that exports its symbols to the plug-ins and layers it loads.
#   zev_gtest(<name> SOURCES ... [LINKS lib...] [DEPENDS target...] [LABELS ...] [TIMEOUT s]
#             [RESOURCE_LOCK name] [WHOLE])
#     A GoogleTest binary registered case by case with CTest (TIMEOUT: the CTest limit of each case,
#     120 s unless given, for a 2-CPU machine under load; see zev_test_limit); DEPENDS names programs and plug-ins the
#     tests run or load, built before it. RESOURCE_LOCK names a machine-wide object its cases use (a
#     fixed IPC key): CTest runs no two cases that name the same lock at once. WHOLE registers the
#     binary as one test instead, for tests that share something costly to start once per program
#     (a PostgreSQL server).
#   zev_plugin(<name> FILE <libfoo> SOURCES ... [INCLUDES dir...])
#     A plug-in (layout, route, security, flow): C only (gnu17), a loadable module named <libfoo>.so
#     that names no library (everything it calls resolves in the process that loads it), bound to its
#     own functions first, with implicit declarations and int/pointer mix-ups as errors.
#   zev_source_unit(<name>)
#     A source unit that every platform program carries (through mboxunits): the *.cpp of the calling
#     folder as an object library <name>, and its tests/ folder when there is one.
#   zev_bench(<name> SOURCES ... [LINKS lib...])
#     A Google Benchmark binary (Release build only).
#
# Layer targets: a program, tool or test names the highest layer it uses instead of every library
# in it. Each is an INTERFACE target over the shared libraries (which stay shared) and the next
# layer down:
#   zevbase     the debug log and the text, time, process, code and message helpers
#   zevmailbox  the mailbox layer with the mailbox units and pack memory it calls, and zevbase
#   zevruntime  the platform segment and step engine, the field accessors and the tagged-field
#               library, and zevmailbox
# The database layer (libdbaccess) is not in them: only programs that open a database name it.

# Every program (and test and benchmark) is linked with --no-as-needed: each library on its link line
# becomes a library it loads, whether or not the program's own objects, or a library ahead of it on the
# line, call it. The shared libraries name none of theirs (their calls resolve in the program), so a
# library that only a library behind it, a plug-in or a user-function library calls must still be
# loaded: with the toolchain's default --as-needed (which it drops for a sanitizer build) the linker
# would leave it out, and the program would fail to link or, worse, to load a plug-in. So the link
# resolves every library's calls whatever order a program names them in, and the Release and
# sanitizer builds link alike.
add_link_options("$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-Wl,--no-as-needed>")

function(zev_library name)
  cmake_parse_arguments(A "" "" "SOURCES;USES;LINKS" ${ARGN})
  add_library(${name} SHARED ${A_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "" OUTPUT_NAME ${name})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/include)
  if(A_USES)
    target_link_libraries(${name} INTERFACE ${A_USES})
  endif()
  if(A_LINKS)
    target_link_libraries(${name} PUBLIC ${A_LINKS})
  endif()
endfunction()

function(zev_program name)
  cmake_parse_arguments(A "" "" "SOURCES;LINKS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  set_target_properties(${name} PROPERTIES ENABLE_EXPORTS ON)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/include)
  target_link_libraries(${name} PRIVATE ${A_LINKS} ${CMAKE_DL_LIBS})
endfunction()

# The tests' time factor (tests/support/zevtest.h: every deadline of a test is an idle machine's figure
# times the factor, 3 unless set). Set it with -DZEV_TEST_TIME_SCALE=<n> or in the environment of the
# first configure; the test kit is built with it as its default (tests/support/CMakeLists.txt), and the
# CTest time limits, written for a 2-CPU machine under load at the default factor, grow with a larger
# one (never shrink).
set(ZEV_TEST_TIME_SCALE "$ENV{ZEV_TEST_TIME_SCALE}" CACHE STRING "Factor of every test deadline (default 3)")

# zev_test_limit(<var> <seconds>): the CTest time limit of a test written as <seconds> for the
# default factor, under this tree's factor.
function(zev_test_limit var seconds)
  set(limit ${seconds})
  if(ZEV_TEST_TIME_SCALE MATCHES "^([0-9]+)(\\.([0-9]))?[0-9]*$")
    set(tenths "${CMAKE_MATCH_1}0")
    if(CMAKE_MATCH_3)
      math(EXPR tenths "${tenths} + ${CMAKE_MATCH_3}")
    endif()
    if(tenths GREATER 30)
      math(EXPR limit "(${seconds} * ${tenths} + 29) / 30")
    endif()
  elseif(NOT ZEV_TEST_TIME_SCALE STREQUAL "")
    message(FATAL_ERROR "ZEV_TEST_TIME_SCALE=${ZEV_TEST_TIME_SCALE} is no number")
  endif()
  set(${var} ${limit} PARENT_SCOPE)
endfunction()

function(zev_gtest name)
  cmake_parse_arguments(A "WHOLE" "TIMEOUT;RESOURCE_LOCK" "SOURCES;LINKS;LABELS;DEPENDS" ${ARGN})
  if(NOT ZEV_TESTS)
    return()
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  add_executable(${name} ${A_SOURCES})
  set_target_properties(${name} PROPERTIES ENABLE_EXPORTS ON)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/tests/support)
  target_link_libraries(${name} PRIVATE ${A_LINKS} zevtestsupport GTest::gtest_main ${CMAKE_DL_LIBS})
  if(A_DEPENDS)
    add_dependencies(${name} ${A_DEPENDS})
  endif()
  zev_test_limit(limit ${A_TIMEOUT})
  set(props TIMEOUT ${limit}
            ENVIRONMENT "ZEV_BUILD_DIR=${CMAKE_BINARY_DIR}")
  if(A_LABELS)
    list(APPEND props LABELS "${A_LABELS}")
  endif()
  if(A_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK ${A_RESOURCE_LOCK})
  endif()
  if(A_WHOLE)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ${props})
  else()
    # The listing of a sanitizer binary's cases takes more than CMake's 5 s on a busy machine, and a
    # listing that times out stops the whole CTest run.
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 PROPERTIES ${props})
  endif()
endfunction()

function(zev_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;LINKS" ${ARGN})
  if(NOT ZEV_BENCH)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  set_target_properties(${name} PROPERTIES ENABLE_EXPORTS ON)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/tests/support)
  target_link_libraries(${name} PRIVATE ${A_LINKS} benchmark::benchmark ${CMAKE_DL_LIBS})
endfunction()

function(zev_plugin name)
  cmake_parse_arguments(A "" "FILE" "SOURCES;INCLUDES" ${ARGN})
  add_library(${name} MODULE ${A_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "" OUTPUT_NAME ${A_FILE} LINKER_LANGUAGE C)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/include ${A_INCLUDES})
  target_compile_options(${name} PRIVATE -std=gnu17
                         -Werror=implicit-function-declaration -Werror=int-conversion)
  target_link_options(${name} PRIVATE -Wl,-Bsymbolic-functions)
endfunction()

# Plug-ins that one of the configuration compilers writes from rows of the platform schema:
# <binary dir>/<name>/<PREFIX><queue>.c for each of QUEUES, made by the shared generation script over a
# private database, each built as lib<PREFIX><queue>.so (target <name><queue>).
function(zev_generated_plugins name)
  cmake_parse_arguments(G "" "COMPILER;ROWS;HEADER;PREFIX;WHAT" "QUEUES" ${ARGN})
  set(work ${CMAKE_BINARY_DIR}/${name})
  set(sources)
  foreach(q IN LISTS G_QUEUES)
    list(APPEND sources ${work}/${G_PREFIX}${q}.c)
  endforeach()
  file(GLOB schema_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/db/schema/platform/*.sql)
  set(generator ${CMAKE_SOURCE_DIR}/plugins/route/routegen/generate.cmake)
  add_custom_command(
    OUTPUT ${sources}
    COMMAND ${CMAKE_COMMAND} -D SOURCE_DIR=${CMAKE_SOURCE_DIR} -D WORK=${work} "-D QUEUES=${G_QUEUES}"
            -D COMPILER=$<TARGET_FILE:${G_COMPILER}> -D DBCREATE=$<TARGET_FILE:DbCreate>
            -D DBENCIPHER=$<TARGET_FILE:DbEncipher> -D ROWS=${G_ROWS}
            -D HEADER=${G_HEADER} -D PREFIX=${G_PREFIX} -P ${generator}
    DEPENDS ${G_COMPILER} DbCreate DbEncipher ${generator} ${G_ROWS} ${schema_files}
    COMMENT "Generating the ${G_WHAT} plug-ins of ${G_QUEUES} from their configuration rows"
    VERBATIM)
  foreach(q IN LISTS G_QUEUES)
    zev_plugin(${name}${q} FILE lib${G_PREFIX}${q} SOURCES ${work}/${G_PREFIX}${q}.c)
  endforeach()
endfunction()

function(zev_source_unit name)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${name} OBJECT ${sources})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/include)
  endif()
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests/CMakeLists.txt)
    add_subdirectory(tests)
  endif()
endfunction()

add_library(zevbase INTERFACE)
target_link_libraries(zevbase INTERFACE libkolsys30 libstr libsys libdatetime libcode libmsg)
add_library(zevmailbox INTERFACE)
target_link_libraries(zevmailbox INTERFACE libwynapi30 libwyn mboxunits libkolmem30 libkolstr30 zevbase)
add_library(zevruntime INTERFACE)
target_link_libraries(zevruntime INTERFACE libzevsys30 libkolpack30 libzevfml zevmailbox)
