# Generates the C source of plug-ins from configuration rows with a configuration compiler (cmake -P):
# route plug-ins with RouteCompiler by default; flow, security and layout plug-ins with ROWS, HEADER,
# PREFIX and OPTIONS.
#
#   -D SOURCE_DIR=<repository> -D WORK=<folder> -D QUEUES="810;806;800" -D COMPILER=<RouteCompiler>
#   -D DBCREATE=<DbCreate> -D DBENCIPHER=<DbEncipher>
#   [-D ROWS=<rows files, db/config/route.sql>] [-D HEADER=<-i header, zevroute.h>] [-D PREFIX=<route>]
#   [-D OPTIONS=<more compiler options, e.g. "-t;1">]
#
# WORK becomes a private home: a database key and enciphered credentials of their own, and the
# platform database made by DbCreate from the schema files of db/schema/platform followed by the
# configuration rows of ROWS (given to DbCreate as the set's last files, in their order). RouteCompiler
# then writes WORK/route<queue>.c for each queue, each run in a working folder of its own, one after
# the other (the body file under ZEV_DIR has a fixed name). Any failure stops the build.
foreach(v SOURCE_DIR WORK QUEUES COMPILER DBCREATE DBENCIPHER)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "generate.cmake: ${v} is not set")
  endif()
endforeach()

if(NOT DEFINED ROWS)
  set(ROWS ${SOURCE_DIR}/db/config/route.sql)
endif()
if(NOT DEFINED HEADER)
  set(HEADER zevroute.h)
endif()
if(NOT DEFINED PREFIX)
  set(PREFIX route)
endif()

file(REMOVE_RECURSE ${WORK}/home ${WORK}/schema)
file(MAKE_DIRECTORY ${WORK}/home/etc ${WORK}/home/obj ${WORK}/home/data ${WORK}/schema/platform)
set(ENV{ZEV_DIR} ${WORK}/home)
set(ENV{HOME} ${WORK}/home)
set(ENV{BASESERV} routecfg)
unset(ENV{BASESERVBUSI})
unset(ENV{ZEV_DBKEY_FILE})
unset(ENV{LIBLEVEL})
# Programs of a sanitizer build report leaks at exit; the generator's runs are not the place for it.
set(ENV{ASAN_OPTIONS} detect_leaks=0)

string(RANDOM LENGTH 32 ALPHABET 0123456789ABCDEF key)
file(WRITE ${WORK}/home/etc/dbkey "${key}\n")
file(CHMOD ${WORK}/home/etc/dbkey PERMISSIONS OWNER_READ OWNER_WRITE)
set(ini "[CONFIG]\n")
foreach(item username password)
  string(RANDOM LENGTH 12 ALPHABET 0123456789abcdef clear)
  file(WRITE ${WORK}/home/etc/clear "${clear}\n")
  execute_process(COMMAND ${DBENCIPHER} INPUT_FILE ${WORK}/home/etc/clear OUTPUT_VARIABLE cipher
                  RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
  file(REMOVE ${WORK}/home/etc/clear)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "DbEncipher failed (${rc})")
  endif()
  string(APPEND ini "${item} = ${cipher}\n")
endforeach()
file(WRITE ${WORK}/home/etc/dbconfig.ini "${ini}")
file(CHMOD ${WORK}/home/etc/dbconfig.ini PERMISSIONS OWNER_READ OWNER_WRITE)

file(GLOB schema ${SOURCE_DIR}/db/schema/platform/*.sql)
file(COPY ${schema} DESTINATION ${WORK}/schema/platform)
set(n 9900)
foreach(rows IN LISTS ROWS)
  math(EXPR n "${n} + 1")
  file(COPY_FILE ${rows} ${WORK}/schema/platform/${n}_config_rows.sql)
endforeach()
# What DbCreate says of the private database is shown only when it fails: the build's line of this
# step says what it does.
execute_process(COMMAND ${DBCREATE} -s ${WORK}/schema RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "DbCreate failed (${rc}):\n${out}${err}")
endif()

foreach(queue IN LISTS QUEUES)
  file(REMOVE_RECURSE ${WORK}/run${queue})
  file(MAKE_DIRECTORY ${WORK}/run${queue})
  execute_process(COMMAND ${COMPILER} ${OPTIONS} -m ${queue} -i ${HEADER} -o ${WORK}/${PREFIX}${queue}.c
                  WORKING_DIRECTORY ${WORK}/run${queue} RESULT_VARIABLE rc
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    file(REMOVE ${WORK}/${PREFIX}${queue}.c)
    message(FATAL_ERROR "${COMPILER} -m ${queue} failed (${rc}):\n${out}${err}")
  endif()
endforeach()
