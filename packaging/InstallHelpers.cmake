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
  skyloom_install_text("${apps}" skyloom.desktop "${text}")
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()

# The configuration folder of this prefix, as GNUInstallDirs has it: /etc
# for /usr, else <prefix>/etc.
function(skyloom_install_sysconf_dir out)
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(${out} "/etc" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/etc" PARENT_SCOPE)
  endif()
endfunction()

# Writes text to <dir>/<name> below DESTDIR and records it as installed.
function(skyloom_install_text dir name text)
  set(file "$ENV{DESTDIR}${dir}/${name}")
  message(STATUS "Installing: ${file}")
  file(MAKE_DIRECTORY "$ENV{DESTDIR}${dir}")
  file(WRITE "${file}" "${text}")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${dir}/${name}")
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()

# Registers the installed control for every user: the installed regsvr32
# writes <registry_dir>/classes.ini (and the type library beside it), the
# machine-wide file that the class registry reads after a user's own.
# Staged below DESTDIR, the entry is made to name the control where it will
# finally lie.
function(skyloom_install_machine_registration program_dir registry_dir)
  skyloom_install_dir(programs "${program_dir}")
  skyloom_install_dir(registry "${registry_dir}")
  set(staged "$ENV{DESTDIR}${programs}")
  set(file "$ENV{DESTDIR}${registry}/classes.ini")
  message(STATUS "Installing: ${file}")
  file(REMOVE "${file}")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env QT_QPA_PLATFORM=offscreen "SKYLOOM_CLASS_REGISTRY=${file}"
            "${staged}/regsvr32" /s "${staged}/pixwellcontrol.ocx"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0 OR NOT EXISTS "${file}")
    message(FATAL_ERROR "Registering ${staged}/pixwellcontrol.ocx in ${file} failed (${rc}): ${out}")
  endif()
  # The module registers resolved paths: its own, and those of the files
  # it writes beside the registry (type library, toolbox bitmap).
  file(REAL_PATH "${staged}" resolved_programs)
  file(REAL_PATH "$ENV{DESTDIR}${registry}" resolved_registry)
  file(READ "${file}" text)
  string(REPLACE "=${resolved_programs}/" "=${programs}/" text "${text}")
  string(REPLACE "=${resolved_registry}/" "=${registry}/" text "${text}")
  file(WRITE "${file}" "${text}")
  file(GLOB_RECURSE written RELATIVE "$ENV{DESTDIR}${registry}" "$ENV{DESTDIR}${registry}/*")
  foreach(f ${written})
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${registry}/${f}")
  endforeach()
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()

# The system service of pixwell-serve: its unit, with this prefix's paths,
# the template unit pixwell-serve@.service whose instance names its own
# options file (pixwell-serve-<instance>.conf, one transceiver each), and the
# options in <sysconfdir>/skyloom/pixwell-serve.conf.
function(skyloom_install_service template config unit_dir program_dir)
  skyloom_install_dir(units "${unit_dir}")
  skyloom_install_dir(programs "${program_dir}")
  skyloom_install_sysconf_dir(sysconf)
  file(READ "${template}" text)
  string(REPLACE "@SKYLOOM_SERVE_PROGRAM@" "${programs}/pixwell-serve" text "${text}")
  foreach(kind single instance)
    set(unit "${text}")
    if(kind STREQUAL single)
      set(name pixwell-serve.service)
      set(started pixwell-serve)
      set(options "${sysconf}/skyloom/pixwell-serve.conf")
      set(title "")
      set(runtime skyloom)
    else()
      set(name pixwell-serve@.service)
      set(started "pixwell-serve@NAME (NAME: any word of yours)")
      set(options "${sysconf}/skyloom/pixwell-serve-%i.conf")
      set(title " %i")
      set(runtime "skyloom/%i")
    endif()
    string(REPLACE "@SKYLOOM_SERVE_UNIT@" "${started}" unit "${unit}")
    string(REPLACE "@SKYLOOM_SERVE_CONFIG@" "${options}" unit "${unit}")
    string(REPLACE "@SKYLOOM_SERVE_TITLE@" "${title}" unit "${unit}")
    string(REPLACE "@SKYLOOM_SERVE_RUNTIME@" "${runtime}" unit "${unit}")
    skyloom_install_text("${units}" ${name} "${unit}")
  endforeach()
  # A reinstall keeps the administrator's settings (the package's dpkg
  # handles its conffile itself).
  if(EXISTS "$ENV{DESTDIR}${sysconf}/skyloom/pixwell-serve.conf")
    message(STATUS "Kept: $ENV{DESTDIR}${sysconf}/skyloom/pixwell-serve.conf")
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${sysconf}/skyloom/pixwell-serve.conf")
  else()
    file(READ "${config}" text)
    skyloom_install_text("${sysconf}/skyloom" pixwell-serve.conf "${text}")
  endif()
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()

# The doc-base entry of the manual, naming it where this prefix has it.
function(skyloom_install_doc_base template doc_base_dir doc_dir)
  skyloom_install_dir(to "${doc_base_dir}")
  skyloom_install_dir(docs "${doc_dir}")
  file(READ "${template}" text)
  string(REPLACE "@SKYLOOM_MANUAL@" "${docs}/SkyloomDoc.pdf" text "${text}")
  skyloom_install_text("${to}" skyloom-manual "${text}")
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()

# <dir>/<name>.gz from source, compressed the way Debian wants changelogs
# and manual pages (best, no name or time in the header).
function(skyloom_install_gzip source dir name)
  skyloom_install_dir(to "${dir}")
  set(file "$ENV{DESTDIR}${to}/${name}.gz")
  message(STATUS "Installing: ${file}")
  file(MAKE_DIRECTORY "$ENV{DESTDIR}${to}")
  execute_process(COMMAND gzip -9nc "${source}" OUTPUT_FILE "${file}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip ${source} failed")
  endif()
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${to}/${name}.gz")
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()
