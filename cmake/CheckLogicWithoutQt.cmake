# Fails when a file under a Logic folder of app/Common, app/UI or app/main includes a Qt
# header: those folders build into the headless core library.
file(GLOB_RECURSE logic_files ${APP_DIR}/Common/*Logic/*.h ${APP_DIR}/Common/*Logic/*.cpp
  ${APP_DIR}/UI/*Logic/*.h ${APP_DIR}/UI/*Logic/*.cpp ${APP_DIR}/main/*Logic/*.h ${APP_DIR}/main/*Logic/*.cpp)
set(offenders "")
foreach(file IN LISTS logic_files)
  if(NOT file MATCHES "/Logic/")
    continue()
  endif()
  file(STRINGS ${file} hits REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"](Q[A-Za-z]+|Qt[A-Za-z]*/)")
  if(hits)
    list(APPEND offenders "${file}: ${hits}")
  endif()
endforeach()
if(offenders)
  list(JOIN offenders "\n" text)
  message(FATAL_ERROR "Logic folders must not include Qt:\n${text}")
endif()
