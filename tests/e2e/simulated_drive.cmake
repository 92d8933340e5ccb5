# The real velunor program on simulated CD drives (the preloaded
# libvelunor-simdrive.so), worked through the windows on a virtual display:
# one CTest test per case of simulated_drive_test.sh.
foreach(case rip mixed watch no_disc open)
  add_test(NAME e2e_simulated_drive_${case}
    COMMAND ${PROJECT_SOURCE_DIR}/tests/app/run_under_xvfb.sh
            ${CMAKE_CURRENT_LIST_DIR}/simulated_drive_test.sh ${case}
            $<TARGET_FILE:velunor> $<TARGET_FILE:velunor-disc-image>
            $<TARGET_FILE:velunor-simdrive>)
  set_tests_properties(e2e_simulated_drive_${case} PROPERTIES
    SKIP_RETURN_CODE 77
    TIMEOUT 600
    LABELS e2e
    # The cases read velunor's standard error, where LeakSanitizer would
    # list the suppressions it used.
    ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan_suppressions.txt:print_suppressions=0")
endforeach()
