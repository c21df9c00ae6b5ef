# Empty dependencies file for meshdup.
# This may be replaced when dependencies are built.
