# Sourced by the build scripts: ccache finds the objects of this tree's sources in any clone of it
# on this machine (paths below the source folder are hashed relative to it).
export CCACHE_BASEDIR=$PWD
export CCACHE_NOHASHDIR=true
