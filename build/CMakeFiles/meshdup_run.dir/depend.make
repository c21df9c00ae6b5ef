# Empty dependencies file for meshdup_run.
# This may be replaced when dependencies are built.
