# Fails unless the library's dynamic symbol table defines exactly the names
# of the host interface, each in the version node FCSFILTER_1.0 (the base a
# later version grows from). Run with -DLIBRARY=path -DNM=nm.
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
set(unversioned)
foreach(line ${lines})
  string(REGEX REPLACE "^.* ([^ ]+)$" "\\1" name "${line}")
  # The node's own name, defined as an absolute symbol, is no interface name.
  if(name MATCHES "^FCSFILTER_1\\.0(@@FCSFILTER_1\\.0)?$")
    continue()
  endif()
  if(NOT name MATCHES "@@FCSFILTER_1\\.0$")
    list(APPEND unversioned ${name})
  endif()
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
if(unversioned)
  message(FATAL_ERROR "names outside the version node FCSFILTER_1.0: ${unversioned}")
endif()
message(STATUS "exactly the ${count} names of the interface")
