# TBHEX_SANITIZER_PRELOAD: in a sanitizer build, the runtimes that a program
# not built with the sanitizers (the Python interpreter) must preload before
# it can load the instrumented library; empty otherwise.
set(TBHEX_SANITIZER_PRELOAD "")
if(TBHEX_SANITIZE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
    OUTPUT_VARIABLE _tbhex_asan OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libubsan.so
    OUTPUT_VARIABLE _tbhex_ubsan OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(TBHEX_SANITIZER_PRELOAD "${_tbhex_asan}:${_tbhex_ubsan}")
endif()

# TBHEX_PYTHON_HOST_ENV: the environment entries of an interpreter that loads
# the library itself: in a sanitizer build the runtimes preloaded and the
# interpreter's own allocations not checked for leaks; empty otherwise.
set(TBHEX_PYTHON_HOST_ENV "")
if(TBHEX_SANITIZER_PRELOAD)
  set(TBHEX_PYTHON_HOST_ENV "LD_PRELOAD=${TBHEX_SANITIZER_PRELOAD}" "ASAN_OPTIONS=detect_leaks=0")
endif()
