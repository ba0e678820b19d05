# Runs at install time (from cmake_install.cmake), where CMAKE_INSTALL_PREFIX
# is the prefix of this install, also when given with "cmake --install --prefix".

# An install folder: relative ones lie below the prefix.
function(skyloom_install_dir out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

# A relative symbolic link <link_dir>/<name> -> <target_dir>/<target>, so the
# installed tree still works when it is moved or staged with DESTDIR.
function(skyloom_install_link link_dir name target_dir target)
  skyloom_install_dir(from "${link_dir}")
  skyloom_install_dir(to "${target_dir}")
  file(RELATIVE_PATH rel "${from}" "${to}/${target}")
  set(link "$ENV{DESTDIR}${from}/${name}")
  file(MAKE_DIRECTORY "$ENV{DESTDIR}${from}")
  if(IS_SYMLINK "${link}" OR EXISTS "${link}")
    file(REMOVE "${link}")
  endif()
  message(STATUS "Installing: ${link} -> ${rel}")
  file(CREATE_LINK "${rel}" "${link}" SYMBOLIC)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${from}/${name}")
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()

# The desktop entry, with the launcher's absolute path in this prefix.
function(skyloom_install_desktop_entry template apps_dir bin_dir)
  skyloom_install_dir(apps "${apps_dir}")
  skyloom_install_dir(bin "${bin_dir}")
  set(launcher "${bin}/SkyloomInstall")
  # Characters an Exec line would need escaped twice over are refused.
  if(launcher MATCHES "[\"`$\\\\%\n]")
    message(FATAL_ERROR "The install prefix \"${CMAKE_INSTALL_PREFIX}\" holds a character that a desktop entry cannot carry")
  endif()
  set(exec "${launcher}")
  if(launcher MATCHES "[ \t'<>~|&;*?#()]")
    set(exec "\"${launcher}\"")
  endif()
  file(READ "${template}" text)
  string(REPLACE "@SKYLOOM_EXEC@" "${exec}" text "${text}")
  string(REPLACE "@SKYLOOM_TRYEXEC@" "${launcher}" text "${text}")
  set(entry "$ENV{DESTDIR}${apps}/skyloom.desktop")
  message(STATUS "Installing: ${entry}")
  file(MAKE_DIRECTORY "$ENV{DESTDIR}${apps}")
  file(WRITE "${entry}" "${text}")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${apps}/skyloom.desktop")
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()
