# Fails unless the library's dynamic symbol table defines exactly the names
# of the host interface. Run with -DLIBRARY=path -DNM=nm.
set(expected
  FcsInit SUAlloc VwAllocProc VwBlockClose VwBlockOpen VwBlockRead VwBlockSeek
  VwBlockTell VwBlockToChar VwCharBlockClose VwCharBlockOpen VwCharSeek
  VwCharTell VwCharToBlock VwDoSpecial VwFcsOverlayId VwFreeProc VwGetData
  VwGetInfo VwGetRtns VwGetSectionData VwLocalDown VwLocalUp VwSetData
  VwSetSectionData VwSetSoRtn VwSetUser VwStreamClose VwStreamOpen
  VwStreamRead VwStreamReadRecord VwStreamSeek VwStreamSection VwStreamTell
  vxfilbuf)
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
                OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${out}")
set(names)
foreach(line ${lines})
  string(REGEX REPLACE "^.* ([^ ]+)$" "\\1" name "${line}")
  string(REGEX REPLACE "@.*$" "" name "${name}")
  list(APPEND names ${name})
endforeach()
list(SORT names)
list(SORT expected)
list(LENGTH expected count)
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "exported names differ from the ${count} of the interface.\n"
                      "expected: ${expected}\nfound:    ${names}")
endif()
message(STATUS "exactly the ${count} names of the interface")
