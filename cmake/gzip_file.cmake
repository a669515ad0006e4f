# cmake -DZOPFLI=zopfli -DIN=file -DOUT=file.gz -P gzip_file.cmake: gzip format, no name
# and no time stamp in the header; written aside and renamed, so a failed run leaves no output.
execute_process(COMMAND ${ZOPFLI} -c ${IN} OUTPUT_FILE ${OUT}.tmp RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUT}.tmp)
  message(FATAL_ERROR "zopfli ${IN} failed: ${status}")
endif()
file(RENAME ${OUT}.tmp ${OUT})
