# Sourced by the scripts that make a new Debian root with mmdebstrap.

# The Debian archives this machine's apt uses for its own release, one "deb URI SUITE
# COMPONENT" line each, so that a new root comes from the same mirror and the same
# snapshot; other vendors' archives are left out.
debian_sources() {
  local codename
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' 'Created-By: Packages' |
    awk -v codename="$codename" '$2 ~ "^" codename "(-[a-z]+)?$" { print "deb " $0 }' | sort -u
}

# Installs mmdebstrap where it is missing.
need_mmdebstrap() {
  command -v mmdebstrap >/dev/null && return
  as_root apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends mmdebstrap
}
