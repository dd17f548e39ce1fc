# Makes one file the package ships compressed: cmake -DINPUT=... -DOUTPUT=....gz
# [-DSCDOC=scdoc] -P compress.cmake. With SCDOC, INPUT is a manual page's source and its
# roff is kept beside OUTPUT too (OUTPUT without .gz), where the tests read it.
# gzip -n leaves out the file name and time stamp, as Debian packages ship their files.
cmake_minimum_required(VERSION 3.25)
string(REGEX REPLACE "\\.gz$" "" plain "${OUTPUT}")
get_filename_component(dir "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${dir}")
if(SCDOC)
  execute_process(COMMAND "${SCDOC}" INPUT_FILE "${INPUT}" OUTPUT_FILE "${plain}"
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "scdoc failed on ${INPUT}")
  endif()
  # The dashes of an option and of the program's name become roff's minus sign: a line
  # is never broken inside "--out-dir", and they copy from the page as typed.
  file(READ "${plain}" roff)
  string(REGEX MATCHALL "--[a-z][a-z0-9-]*|quorvane-cli" options "${roff}")
  list(REMOVE_DUPLICATES options)
  list(SORT options COMPARE STRING ORDER DESCENDING) # "--out-dir" before "--out"
  foreach(option ${options})
    string(REPLACE "-" "\\-" escaped "${option}")
    string(REPLACE "${option}" "${escaped}" roff "${roff}")
  endforeach()
  file(WRITE "${plain}" "${roff}")
  set(INPUT "${plain}")
endif()
execute_process(COMMAND gzip -9 -n -c INPUT_FILE "${INPUT}" OUTPUT_FILE "${OUTPUT}"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip failed on ${INPUT}")
endif()
