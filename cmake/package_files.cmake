# Run by CPack after it has installed a package's tree into its staging folder: writes the list of
# the package's files, one path below the install folder a line, to share/quelt-qc/package-files.txt.
# When the next release is installed over this one, the updater reads the list to tell this
# program's files from other programs' (app/src/updater/package.hpp).
string(REGEX REPLACE "/+$" "" tree "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${tree}" "${tree}/*")
list(REMOVE_ITEM files share/quelt-qc/package-files.txt)
list(SORT files)
list(JOIN files "\n" text)
file(WRITE "${tree}/share/quelt-qc/package-files.txt" "${text}\n")
