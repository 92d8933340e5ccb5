# One warning list for every target of ours; CI turns them into errors.
function(velunor_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow)
  if(VELUNOR_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(VELUNOR_SANITIZE)
    # GCC 12 reports uninitialised members inside libstdc++ (std::regex's
    # std::function) once ASan instruments the code; the normal build keeps
    # the warning.
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
  target_compile_features(${target} PUBLIC cxx_std_20)
endfunction()
