# Debian libraries the groups use, found through pkg-config. Each group adds its own here.
