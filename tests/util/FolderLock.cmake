# The lock file of a folder (one recorder per data folder and storage location).
qn_test(NAME util_folder_lock LABELS util SOURCES FolderLockTest.cpp LIBS qn_util)
