# The duplicate-symbol check on its fixtures: it must fail on the planted pair (two files of
# one name in two folders) and name the clashing constructor, and pass on the library that
# keeps the two classes apart.
execute_process(COMMAND sh ${CHECK} ${NM} ${PLANTED} RESULT_VARIABLE planted_result ERROR_VARIABLE planted_output)
if(planted_result EQUAL 0)
  message(FATAL_ERROR "the planted pair passed the check")
endif()
foreach(expected "_ZN7fixture4TwinC2Ev" "[first.cpp.o]")
  string(FIND "${planted_output}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the check's report lacks ${expected}:\n${planted_output}")
  endif()
endforeach()
execute_process(COMMAND sh ${CHECK} ${NM} ${APART} RESULT_VARIABLE apart_result ERROR_VARIABLE apart_output)
if(NOT apart_result EQUAL 0)
  message(FATAL_ERROR "the check refused a library without a clash:\n${apart_output}")
endif()
