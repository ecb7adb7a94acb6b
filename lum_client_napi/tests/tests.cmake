# Tests of the addon in the win64 tree (placeholder while the pieces land).
