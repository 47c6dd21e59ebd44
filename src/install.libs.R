# Installs the shared library as R's default step would. The sources sit in subfolders of src/
# (one per subsystem), and R CMD check looks for sources only at the top of src/ unless this file
# or a Makefile is present.
files <- Sys.glob(paste0("*", SHLIB_EXT))
dest <- file.path(R_PACKAGE_DIR, paste0("libs", R_ARCH))
dir.create(dest, recursive = TRUE, showWarnings = FALSE)
file.copy(files, dest, overwrite = TRUE)
if (file.exists("symbols.rds")) file.copy("symbols.rds", dest, overwrite = TRUE)
