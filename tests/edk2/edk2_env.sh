# edk2_env.sh: sourced by the EDK II runners here. Sets up an EDK II build
# environment over the fetched tree (fetch_edk2.sh) without touching it:
#
#   edk2_env CACHE WORKSPACE [PACKAGE_ROOT...]
#
# WORKSPACE is private to the caller (its own Conf/ and Build/), so builds in
# different workspaces over one cache never share a file. The package roots
# (folders holding packages, e.g. build/dist) are searched after the
# workspace and the EDK II tree.
edk2_env() {
  local cache=$1 workspace=$2
  shift 2
  if [ ! -f "$cache/ready" ]; then
    echo "edk2_env: no complete EDK II tree in $cache (run tests/edk2/fetch_edk2.sh $cache)" >&2
    return 1
  fi
  local tree=$cache/edk2 roots=$cache/edk2 root
  for root in "$@"; do roots=$roots:$(cd "$root" && pwd); done
  mkdir -p "$workspace/Conf"
  export WORKSPACE=$(cd "$workspace" && pwd)
  export PACKAGES_PATH=$roots
  export EDK_TOOLS_PATH=$tree/BaseTools
  export CONF_PATH=$WORKSPACE/Conf
  local conf
  for conf in build_rule tools_def target; do
    [ -f "$CONF_PATH/$conf.txt" ] || cp "$EDK_TOOLS_PATH/Conf/$conf.template" "$CONF_PATH/$conf.txt"
  done
  # The system's Python, not a user's shim: BaseTools needs only its library.
  export PYTHON_COMMAND=/usr/bin/python3
  export PYTHONPATH=$EDK_TOOLS_PATH/Source/Python
  # BaseTools writes some makefile rules in set order: a fixed string hash
  # makes two builds of the same modules write the same makefiles, so a
  # build after another in one workspace recompiles only what differs.
  export PYTHONHASHSEED=0
  export PATH=$EDK_TOOLS_PATH/BinWrappers/PosixLike:$EDK_TOOLS_PATH/Source/C/bin:$PATH
  unset EDK_TOOLS_BIN
}
