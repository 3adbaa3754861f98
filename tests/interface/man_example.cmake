# Builds the EXAMPLE of the fcsfilter(3) page as a C programmer would copy
# it, runs it on a sample sheet and checks what it prints: the first lines
# against those the page shows, and cells of every kind.
# Run with -DPAGE=man/fcsfilter.3 -DCC=cc -DLINKER=cc -DLINK_FLAGS="..."
# -DINCLUDE_DIR=include -DLIBRARY=libfcsfilter.so.1 -DSAMPLE=budget.SS
# -DWORK_DIR=dir.
file(READ ${PAGE} page)

# The text of the .EX block that starts with `first`, unescaped from roff.
function(example_block first out)
  string(FIND "${page}" ".SH EXAMPLE" at)
  string(SUBSTRING "${page}" ${at} -1 rest)
  string(FIND "${rest}" ".EX\n${first}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "no example starting with '${first}' in ${PAGE}")
  endif()
  math(EXPR at "${at} + 4")
  string(SUBSTRING "${rest}" ${at} -1 rest)
  string(FIND "${rest}" "\n.EE" end)
  math(EXPR end "${end} + 1")
  string(SUBSTRING "${rest}" 0 ${end} text)
  string(REPLACE "\\(aq" "'" text "${text}")
  string(REPLACE "\\-" "-" text "${text}")
  string(REPLACE "\\&" "" text "${text}")
  string(REPLACE "\\e" "\\" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

example_block("/* fcsdump.c" source)
example_block("0,1\t" shown)
file(MAKE_DIRECTORY ${WORK_DIR})
file(WRITE ${WORK_DIR}/fcsdump.c "${source}")

execute_process(COMMAND ${CC} -std=c11 -Wall -Wextra -Wpedantic -Werror -I${INCLUDE_DIR}
                        -c ${WORK_DIR}/fcsdump.c -o ${WORK_DIR}/fcsdump.o
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the example does not compile:\n${err}")
endif()
separate_arguments(link_flags UNIX_COMMAND "${LINK_FLAGS}")
execute_process(COMMAND ${LINKER} ${WORK_DIR}/fcsdump.o -o ${WORK_DIR}/fcsdump -ldl ${link_flags}
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the example does not link:\n${err}")
endif()

execute_process(COMMAND ${WORK_DIR}/fcsdump ${SAMPLE} ${LIBRARY}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the example exits with ${rc}:\n${err}")
endif()
string(FIND "${out}" "${shown}" at)
if(NOT at EQUAL 0)
  message(FATAL_ERROR "the example's output does not begin as the page shows:\n"
                      "shown:\n${shown}\nprinted:\n${out}")
endif()
# A number, a date, a time, a row label, and a text of more than one piece.
foreach(line "2,2\t58.95" "8,1\t1995-01-03" "9,3\t14:15:00" "10,0\tPayments"
             "7,5\tfrom the bank's letter of 12 December 1994, which also says that the rate may change again in the spring and that the account keeps its number")
  string(FIND "${out}" "\n${line}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the example does not print '${line}':\n${out}")
  endif()
endforeach()
message(STATUS "the example of the page builds, runs and prints the sheet")
