# write_if_changed(PATH TEXT): writes TEXT to PATH only when the file's text differs, so a
# configure that makes the same file again leaves its time alone and rebuilds nothing.
function(write_if_changed path text)
  set(old "")
  if(EXISTS ${path})
    file(READ ${path} old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE ${path} "${text}")
  endif()
endfunction()
