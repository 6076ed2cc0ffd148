# cmake -DPROGRAM=<core_lsan_leaks> -P check_leaks.cmake, with LSAN_OPTIONS
# naming the tests' suppressions (as every test runs). Passes only when the
# program's own checks pass and LeakSanitizer reports each of its four
# leaks, by its size and the frame of ours that made it, with Qt's frames
# under it, and nothing else: a leak of Qt's own that the suppressions no
# longer cover shows up here as well as in the tests.
execute_process(COMMAND ${PROGRAM} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out
                TIMEOUT 240)
message("${out}")
set(faults "")
if(NOT out MATCHES "Totals: [0-9]+ passed, 0 failed")
  list(APPEND faults "the program's own checks did not all pass (exit: ${rc})")
endif()
# <size> <frame of ours> <where the leak was made>
set(leaks
  "1111|fromTestFunction|a test function"
  "2222|leakInSlot|a slot"
  "3333|leakInTimerCallback|a QTimer::singleShot callback"
  "4444|leakInIconEngine|a function that Qt Gui calls")
foreach(l ${leaks})
  string(REPLACE "|" ";" l "${l}")
  list(GET l 0 size)
  list(GET l 1 frame)
  list(GET l 2 where)
  # The report of one leak: from its heading to the blank line after its stack.
  string(FIND "${out}" "Direct leak of ${size} byte(s)" at)
  if(at EQUAL -1)
    list(APPEND faults "the leak from ${where} (${size} bytes, ${frame}) was not reported")
    continue()
  endif()
  string(SUBSTRING "${out}" ${at} -1 report)
  string(FIND "${report}" "\n\n" end)
  string(SUBSTRING "${report}" 0 ${end} report)
  if(NOT report MATCHES "${frame}")
    list(APPEND faults "the report of ${size} bytes does not name ${frame}")
  endif()
  if(NOT report MATCHES "libQt5")
    list(APPEND faults "the leak from ${where} was not made under Qt's frames")
  endif()
endforeach()
if(NOT out MATCHES "SUMMARY: AddressSanitizer: 11110 byte\\(s\\) leaked in 4 allocation\\(s\\)")
  list(APPEND faults "the summary is not the four leaks alone (11110 bytes in 4 allocations)")
endif()
if(faults)
  string(REPLACE ";" "\n  " faults "${faults}")
  message(FATAL_ERROR "core_lsan_leaks under the tests' leak suppressions:\n  ${faults}")
endif()
