# The report of a task (quarn_run --report): one self-contained HTML page
# from the records, the processes and the manifest. Portable, built and
# tested in every tree; the page itself is tested in a real browser
# (tests/report/, host tree). Included from CMakeLists.txt.
add_library(quarn_runner_report STATIC src/report/report.cpp)
target_include_directories(quarn_runner_report PUBLIC include PRIVATE src)
target_link_libraries(quarn_runner_report PUBLIC quarn_runner_manifest PRIVATE quarn_runner_listing quarn_shared)

if(NOT QUARN_WIN64)
  quarn_test(quarn_runner_report_test SOURCES tests/report/report_test.cpp tests/json_check.cpp
             LIBS quarn_runner_report quarn_test_support)
  if(TARGET quarn_runner_report_test)
    target_include_directories(quarn_runner_report_test PRIVATE tests)
  endif()
  # A generated task's page (hostile names, many processes, any number of
  # records), for the browser test and for measuring the page's size and
  # load time: quarn_report_sample OUT.html RECORDS.
  add_executable(quarn_report_sample tests/report/report_sample.cpp)
  target_link_libraries(quarn_report_sample PRIVATE quarn_runner_report quarn_runner_listing)
endif()

# The page in a real browser (Debian's chromium, headless, through npm's
# playwright-core): a generated task of 10,000 and one of 1,000,000 records,
# each printing the page's size and load time. Skipped, saying so, where no
# chromium is on PATH.
find_program(QUARN_NODE node)
if(NOT QUARN_WINDOWS AND BUILD_TESTING AND QUARN_NODE AND NOT QUARN_TEST_LABEL)
  foreach(records 10000 1000000)
    add_test(NAME quarn_runner_report_browser_${records}
             COMMAND ${QUARN_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/tests/report/report_browser_test.mjs
                     --sample $<TARGET_FILE:quarn_report_sample> ${records} ${CMAKE_CURRENT_BINARY_DIR}/report_browser)
    set_tests_properties(quarn_runner_report_browser_${records} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
  endforeach()
endif()

quarn_fuzzer(fuzz_report SOURCES fuzz/fuzz_report.cpp tests/json_check.cpp LIBS quarn_runner_report)
if(TARGET fuzz_report)
  target_include_directories(fuzz_report PRIVATE tests)
endif()
