# cmake -DGZIP=gzip -DIN=file -DOUT=file.gz -P gzip_file.cmake: level 6, no name and no
# time stamp in the header; written aside and renamed, so a failed run leaves no output.
execute_process(COMMAND ${GZIP} -6 -n -c ${IN} OUTPUT_FILE ${OUT}.tmp RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUT}.tmp)
  message(FATAL_ERROR "gzip ${IN} failed: ${status}")
endif()
file(RENAME ${OUT}.tmp ${OUT})
