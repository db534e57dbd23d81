# Sourced by the scripts that need Debian packages: install_packages names
# the packages a check found missing and installs them, quietly unless
# VERBOSE is set; with no names it does nothing.
install_packages() {
  [ $# -gt 0 ] || return 0
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  echo "installing $*" >&2
  if [ -n "${VERBOSE:-}" ]; then
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "$@"
  else
    $sudo apt-get update -qq >/dev/null
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "$@" >/dev/null
  fi
}

# The other ORB's IDL compiler, programs and library, which the
# interoperation tests and benchmarks run beside ours.
install_omniorb_peers() {
  local need=()
  command -v omniidl >/dev/null || need+=(omniidl)
  command -v catior >/dev/null || need+=(omniorb)
  [ -f /usr/include/omniORB4/CORBA.h ] || need+=(libomniorb4-dev)
  install_packages "${need[@]}"
}
